"""The ubiquitin fixture (hydrogens left out, per-atom B factors and
occupancies made here) in P2(1)2(1)2(1) and P6(1) for gemmi and the engine:
the model, the reflections of gemmi's asymmetric unit to DMIN and a script
that has the engine compute structure factors."""
import os
import re
import subprocess
import sys

import gemmi
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
UBQ = os.path.join(HERE, "..", "..", "..", "data", "ubiquitin")
GROUPS = {
    "P 21 21 21": ((50.84, 42.77, 28.95, 90, 90, 90),
                   ["(X,Y,Z)", "(-X+1/2,-Y,Z+1/2)", "(-X,Y+1/2,-Z+1/2)", "(X+1/2,-Y+1/2,-Z)"]),
    "P 61": ((62.0, 62.0, 83.0, 90, 90, 120),
             ["(X,Y,Z)", "(-Y,X-Y,Z+1/3)", "(-X+Y,-X,Z+2/3)", "(-X,-Y,Z+1/2)", "(Y,-X+Y,Z+5/6)",
              "(X-Y,X,Z+1/6)"]),
}
DMIN = 2.0


def atoms():
    rng = np.random.default_rng(73)
    out = []
    for line in open(os.path.join(UBQ, "ubiquitin.pdb")):
        if not line.startswith("ATOM"):
            continue
        name = line[12:16].strip()
        if name.startswith("H"):
            continue
        xyz = tuple(float(line[30 + 8 * k:38 + 8 * k]) for k in range(3))
        out.append((int(line[6:11]), name, name[0], xyz, round(8.0 + 20.0 * rng.random(), 2),
                    1.0 if rng.random() < 0.9 else 0.5))
    return out


def gemmi_structure(ats, cell, hm):
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = hm
    model, chain = gemmi.Model("1"), gemmi.Chain("A")
    for i, (_, name, el, xyz, b, q) in enumerate(ats):
        res = gemmi.Residue()
        res.name = "UNK"
        res.seqid = gemmi.SeqId(i + 1, " ")
        a = gemmi.Atom()
        a.name, a.element, a.pos, a.b_iso, a.occ = name, gemmi.Element(el), gemmi.Position(*xyz), b, q
        res.add_atom(a)
        chain.add_residue(res)
    model.add_chain(chain)
    st.add_model(model)
    st.setup_cell_images()
    return st


def hkl_list(cell, hm, dmin=DMIN):
    uc, sg = gemmi.UnitCell(*cell), gemmi.SpaceGroup(hm)
    asu = gemmi.ReciprocalAsu(sg)
    n = [int(c / dmin) + 1 for c in cell[:3]]
    return [(h, k, l) for h in range(-n[0], n[0] + 1) for k in range(-n[1], n[1] + 1) for l in range(-n[2], n[2] + 1)
            if (h, k, l) != (0, 0, 0) and asu.is_in([h, k, l]) and not sg.operations().is_systematically_absent([h, k, l])
            and uc.calculate_d([h, k, l]) >= dmin]


def engine_script(ats, cell, ops, hkl, method, statements, dmin=DMIN):
    """Writes model.pdb and returns the engine's input: the model, the cell,
    the reflections and the SCATter classes, then statements inside XRAY."""
    bq = {i: (b, q) for i, _, _, _, b, q in ats}
    pdb = []
    for line in open(os.path.join(UBQ, "ubiquitin.pdb")):
        if line.startswith("ATOM"):
            b, q = bq.get(int(line[6:11]), (10.0, 1.0))
            line = line[:54] + "%6.2f%6.2f" % (q, b) + line[66:]
        pdb.append(line)
    open("model.pdb", "w").write("".join(pdb))
    lines = ["STRUcture @%s END" % os.path.join(UBQ, "ubiquitin.psf"), "COORdinate @model.pdb",
             "SET MESSage=OFF ECHO=OFF END",
             "XRAY A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g" % cell]
    lines += [" SYMMetry=%s" % o for o in ops]
    lines += [" REFLection", "  DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END"]
    lines += ["  INDE %d %d %d" % m for m in hkl]
    lines += [" END"]
    for el in "CNOS":
        c = gemmi.Element(el).it92
        coef = " ".join("%.6f %.6f" % (c.a[j], c.b[j]) for j in range(4)) + " %.6f" % c.c
        lines.append(" SCATter ( name %s* and not hydrogen ) %s" % (el, coef))
    lines += [" METHod=%s MAPResolution=%g" % (method, dmin)] + statements + ["END", "STOP"]
    return "\n".join(lines) + "\n"


def run_qvx(ats, cell, ops, hkl, method, settings=(), selection="not hydrogen", dmin=DMIN):
    """The engine's structure factors of the selected atoms by PREDict, after
    the XRAY statements in settings (FFT parameters, LOOKup)."""
    text = engine_script(ats, cell, ops, hkl, method,
                         [" " + s for s in settings] +
                         [" PREDict MODE=RECI TO=FCALC ATOMselection=( %s ) END" % selection,
                          " WRITe REFLection OUTPut=fcalc.hkl FCALC END"], dmin)
    out = subprocess.run([os.path.join(os.environ["BIN"], "qvx")], input=text,
                         capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("qvx failed:\n" + out.stdout[-3000:])
    got = {}
    for line in open("fcalc.hkl"):
        m = re.match(r"\s*INDE\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)\s+FCALC=\s*(\S+)\s+(\S+)", line)
        if m:
            got[tuple(int(v) for v in m.groups()[:3])] = (float(m.group(4)), float(m.group(5)))
    return got


