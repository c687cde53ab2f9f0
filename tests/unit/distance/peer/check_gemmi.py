#!/usr/bin/python3
"""MINDistance against gemmi's NeighborSearch over the symmetry mates: on
P1, P21 and P212121 cells (the P21 one slightly oblique) the shortest
distance between any two atoms or an atom and its own mate equals gemmi's
shortest contact, and $RESULT turns from TRUE to FALSE as the limit passes it.

Exits 77 when numpy or gemmi is not installed for /usr/bin/python3.
"""
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import gemmi
except ImportError as e:
    print("skipped: numpy or gemmi not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = sys.argv[1]
CASES = [
    ("P 1", (21, 23, 25, 90, 90, 90)),
    ("P 1 21 1", (18, 24, 21, 90, 93, 90)),
    ("P 21 21 21", (19, 23, 27, 90, 90, 90)),
]


def engine(tmp, hm, cell, frac, limit, messages):
    st = gemmi.find_spacegroup_by_name(hm)
    ops = list(st.operations())
    uc = gemmi.UnitCell(*cell)
    with open(os.path.join(tmp, "crystal"), "w") as f:
        f.write(" ".join(map(str, cell)) + "\n%d\n" % len(ops))
        for op in ops:
            for r in range(3):
                f.write(" ".join(str(op.rot[r][c] // gemmi.Op.DEN) for c in range(3)))
                f.write(" %d\n" % (op.tran[r] * 24 // gemmi.Op.DEN))
        f.write("%d\n" % len(frac))
        for p in frac:
            q = uc.orthogonalize(gemmi.Fractional(*p))
            f.write("%.12f %.12f %.12f\n" % (q.x, q.y, q.z))
    with open(os.path.join(tmp, "cmd"), "w") as f:
        f.write("SET MESSage=%s END\nMINDistance SET1=( all ) SET2=( all ) MINDistance=%.6f END\n"
                "SET MESSage=NORMal END\nDISPlay RESULT=$RESULT\nSTOP\n" % (messages, limit))
    out = subprocess.run([driver, os.path.join(tmp, "crystal"), os.path.join(tmp, "cmd")], capture_output=True,
                         text=True).stdout
    d = [float(m.group(1)) for m in re.finditer(r"^ MinDistance +\d+ +\d+ +(\S+)$", out, re.M)]
    result = re.search(r"^ ?RESULT=(\S+)", out, re.M)
    return d, result.group(1) if result else None, out


def gemmi_shortest(hm, cell, frac):
    s = gemmi.Structure()
    s.cell = gemmi.UnitCell(*cell)
    s.spacegroup_hm = hm
    model, chain = gemmi.Model("1"), gemmi.Chain("A")
    for n, p in enumerate(frac):
        res = gemmi.Residue()
        res.name, res.seqid = "X", gemmi.SeqId(n + 1, " ")
        atom = gemmi.Atom()
        atom.name, atom.pos = "C", s.cell.orthogonalize(gemmi.Fractional(*p))
        res.add_atom(atom)
        chain.add_residue(res)
    model.add_chain(chain)
    s.add_model(model)
    s.setup_cell_images()  # the mates come from the space group set above
    ns = gemmi.NeighborSearch(s[0], s.cell, 6).populate()
    cs = gemmi.ContactSearch(8.0)
    cs.ignore = gemmi.ContactSearch.Ignore.Nothing
    return min(m.dist for m in cs.find_contacts(ns))


rng = np.random.default_rng(11)
ok = True
with tempfile.TemporaryDirectory() as tmp:
    for hm, cell in CASES:
        frac = rng.random((12, 3))
        want = gemmi_shortest(hm, cell, frac)
        d, result, out = engine(tmp, hm, cell, frac, 0.0, "ALL")
        if not d or abs(min(d) - want) > 0.006 or result != "TRUE":
            print("%s: engine shortest %s (%s), gemmi %.4f\n%s" % (hm, min(d) if d else None, result, want, out))
            ok = False
            continue
        for limit, expect in ((want - 0.05, "TRUE"), (want + 0.05, "FALSE")):
            _, result, out = engine(tmp, hm, cell, frac, limit, "NORMal")
            if result != expect:
                print("%s: limit %.3f gave %s, gemmi's shortest %.4f\n%s" % (hm, limit, result, want, out))
                ok = False
sys.exit(0 if ok else 1)
