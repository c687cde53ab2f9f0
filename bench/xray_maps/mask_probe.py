#!/usr/bin/python3
"""MASK MODE=PROBe around a 5,000-atom model in a 50 A cubic P1 cell on a
1 A grid (50^3 points), against gemmi's solvent masker on the same grid with
the same constant radius and a vectorised numpy distance search (every atom
marks the grid points of its bounding cube nearer than the radius). The mask
time is the difference between a run with MASK and one without it (both build
the asymmetric unit and read the model), best of three each; the inside
fractions of the three are printed as a check.

usage: mask_probe.py [path/to/qvx]"""
import itertools
import os
import re
import subprocess
import sys
import time
import timeit

import numpy as np

try:
    import gemmi
except ImportError:
    gemmi = None

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
CELL, N, RADIUS, ATOMS = 50.0, 50, 1.4, 5000
rng = np.random.default_rng(5000)
xyz = np.round(rng.random((ATOMS, 3)) * CELL, 3)


def model():
    lines = ["SET MESSage=QUIEt END", "TOPOlogy MASS C 12.0 RESIdue CAR GROUp ATOM C1 TYPE=C CHARge=0 END END END",
             "SEGMent NAME A CHAIn SEQUence"]
    lines += [" ".join(["CAR"] * 20) for _ in range(ATOMS // 20)]
    lines += ["END END END", "COORdinate"]
    lines += ["ATOM  %5d C1   CAR  %4d    %8.3f%8.3f%8.3f  1.00  0.00      A" % (i % 100000, i % 10000, *x)
              for i, x in enumerate(xyz, 1)]
    lines += ["END", "XRAY A=%g B=%g C=%g MAPResolution=3 DECLare NAME=M DOMAin=REAL END" % (CELL, CELL, CELL),
              " DO (M = 1) (ALL)"]
    return "\n".join(lines) + "\n"


def engine(mask):
    text = model() + (" MASK MODE=PROBe SELEction=( all ) TO=M END\n" if mask else "") + \
        "END\nDISPLAY $NA $INSIDE\nSTOP\n"
    t0 = time.perf_counter()
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - t0, out


def best(mask):
    runs = [engine(mask) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


base, _ = best(False)
full, out = best(True)
na, inside = re.findall(r"^(\S+) (\S+)$", out, re.M)[-1]
assert int(float(na)) == N, "grid %s, expected %d" % (na, N)
t_qvx = max(full - base, 1e-9)

step = CELL / N
reach = int(RADIUS / step) + 1
offsets = np.array([o for o in itertools.product(range(-reach, reach + 1), repeat=3)])


def numpy_mask():
    mask = np.zeros((N, N, N), dtype=bool)
    g = xyz / step
    near = np.rint(g).astype(np.int64)
    pts = near[:, None, :] + offsets[None, :, :]
    d2 = (((pts - g[:, None, :]) * step) ** 2).sum(-1)
    hit = pts[d2 < RADIUS ** 2] % N
    mask[hit[:, 0], hit[:, 1], hit[:, 2]] = True
    return mask


t_np = min(timeit.repeat(numpy_mask, number=1, repeat=3))
print("qvx MASK PROBe      %8.4f s  inside %.6f" % (t_qvx, float(inside)))
print("numpy distances     %8.4f s  inside %.6f  ratio qvx/numpy %.2f" % (t_np, numpy_mask().mean(), t_qvx / t_np))
if gemmi is None:
    print("gemmi not installed: no solvent-masker timing")
    sys.exit(0)
st = gemmi.Structure()
st.cell = gemmi.UnitCell(CELL, CELL, CELL, 90, 90, 90)
st.spacegroup_hm = "P 1"
mdl, ch, res = gemmi.Model("1"), gemmi.Chain("A"), gemmi.Residue()
res.name = "CAR"
for x in xyz:
    a = gemmi.Atom()
    a.name, a.element, a.pos = "C1", gemmi.Element("C"), gemmi.Position(*x)
    res.add_atom(a)
ch.add_residue(res)
mdl.add_chain(ch)
st.add_model(mdl)
masker = gemmi.SolventMasker(gemmi.AtomicRadiiSet.Constant, RADIUS)
masker.rprobe, masker.rshrink = 0.0, 0.0
grid = gemmi.FloatGrid(N, N, N)
grid.set_unit_cell(st.cell)
grid.spacegroup = gemmi.SpaceGroup("P 1")
model_ = st[0]


def gemmi_mask():
    masker.put_mask_on_float_grid(grid, model_)


t_g = min(timeit.repeat(gemmi_mask, number=1, repeat=3))
print("gemmi SolventMasker %8.4f s  inside %.6f  ratio qvx/gemmi %.2f" %
      (t_g, 1.0 - np.array(grid, copy=False).mean(), t_qvx / t_g))
