#!/usr/bin/python3
"""MASK MODE=PROBe around a 5,000-atom model in a 50 A cubic P1 cell on a
1 A grid (50^3 points), against gemmi's solvent masker on the same grid with
the same constant radius and a vectorised numpy distance search (every atom
marks the grid points of its bounding cube nearer than the radius). The mask
time is the engine's processor time around MASK statements repeated in one
run until they stand far above its noise (peerbench's engine_cpu, best of
three runs), over the repeats; the peers' is their processor time, best of
PEER_RUNS. The results agree when the fractions of the cell inside the mask
agree to INSIDE_TOLERANCE.

usage: mask_probe.py BUILD_DIR"""
import itertools
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.optional("gemmi")
CELL, N, RADIUS, ATOMS = 50.0, 50, 1.4, 5000
PEER_RUNS = 10
INSIDE_TOLERANCE = 1e-6  # a unit of the last of the six decimals the engine displays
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


def engine():
    """The seconds of one MASK statement and the output of the run they come from."""
    t = pb.engine_cpu(model(), " MASK MODE=PROBe SELEction=( all ) TO=M END\n", "END\nDISPLAY $NA $INSIDE\nSTOP\n")
    return t.per_pass, t.run.out


t_qvx, out = engine()
na, inside = re.findall(r"^(\S+) (\S+)$", out, re.M)[-1]
if int(float(na)) != N:
    pb.fail("grid %s, expected %d" % (na, N))
inside = float(inside)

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


def report(peer, seconds, peer_inside):
    pb.result("MASK PROBe, %d atoms on %d^3" % (ATOMS, N), t_qvx, peer, seconds,
              None if peer_inside is None else abs(inside - peer_inside) <= INSIDE_TOLERANCE,
              "" if peer_inside is None else "inside %.6f, %s %.6f" % (inside, peer, peer_inside))


report("numpy", pb.best(numpy_mask, PEER_RUNS, time.process_time), numpy_mask().mean())
if gemmi is None:
    report("gemmi", None, None)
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


t_g = pb.best(gemmi_mask, PEER_RUNS, time.process_time)
report("gemmi", t_g, 1.0 - np.array(grid, copy=False).mean())
