"""Shared by the refinement peer checks: the reflections of an orthorhombic
P1 cell to a resolution, gemmi's structure factors of a list of atoms, and
running the engine on a script. Needs gemmi and numpy; the callers import it
after their own check for them."""
import subprocess
import sys

import gemmi
import numpy as np


def reflections(cell, dmin, anomalous=False):
    """Every h, k, l with 1/d <= 1/dmin except 000: a full sphere when
    anomalous, else one of each Friedel pair."""
    top = [int(c / dmin) + 1 for c in cell]
    out = []
    for h in range(-top[0], top[0] + 1):
        for k in range(-top[1], top[1] + 1):
            for l in range(-top[2], top[2] + 1):
                if (h, k, l) == (0, 0, 0):
                    continue
                if not anomalous and (l < 0 or (l == 0 and (k < 0 or (k == 0 and h < 0)))):
                    continue
                if (h / cell[0]) ** 2 + (k / cell[1]) ** 2 + (l / cell[2]) ** 2 <= 1 / dmin ** 2:
                    out.append((h, k, l))
    return np.array(out)


def gemmi_sf(cell, atoms, hkl):
    """atoms: (element, xyz, B, occupancy) per atom, one residue each; cell:
    the three lengths of an orthorhombic cell, or all six parameters."""
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*(list(cell) + [90, 90, 90])[:6])
    st.spacegroup_hm = "P 1"
    md = gemmi.Model("1")
    ch = gemmi.Chain("A")
    for i, (el, p, b, q) in enumerate(atoms):
        res = gemmi.Residue()
        res.name, res.seqid = "TST", gemmi.SeqId(i + 1, " ")
        at = gemmi.Atom()
        at.name, at.element, at.pos, at.b_iso, at.occ = el, gemmi.Element(el), gemmi.Position(*p), b, q
        res.add_atom(at)
        ch.add_residue(res)
    md.add_chain(ch)
    st.add_model(md)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    return np.array([calc.calculate_sf_from_model(st[0], [int(v) for v in h]) for h in hkl])


def run(qvx, text, folder):
    """The engine's standard output for a script; exits on a failed run."""
    res = subprocess.run([qvx], input=text, capture_output=True, text=True, cwd=folder)
    if res.returncode != 0:
        sys.exit("qvx failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout
