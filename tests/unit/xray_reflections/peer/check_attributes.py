"""Runs DO over reflections on every setting of gemmi's space-group table, in a
cell of the setting's crystal system: random indices to 3 A are read, reduced,
and MULT, EPSILON, TYPE and D stored into integer objects (D as two integers,
its first four decimals and the six after them) and written out. Per written
reflection, MULT must equal the size of its orbit under the rotations and
Friedel's law (the data are Hermitian), EPSILON gemmi's
epsilon_factor_without_centering, TYPE be negative exactly for gemmi's centric
reflections, and D agree with gemmi.UnitCell.calculate_d to 1e-9. Exits 77
when gemmi or numpy is not installed.
"""
import os
import random
import re
import sys
import tempfile

try:
    import gemmi
    import numpy  # noqa: F401 (the shared helpers need it)
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: attribute peer check skipped")
    sys.exit(77)

from check_reduction import indices, operations, own_cell, run

BATCH = 40
COUNT = 150
ITEM = re.compile(r"(\w+)=\s*(-?\d+)")


def script(n, c, ops, hkl):
    text = "XRAY RESEt END\nXRAY\n A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % c
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text += " REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END\n"
    text += "".join("  INDE %d %d %d F 1 0\n" % h for h in hkl)
    text += " END\n"
    for name in ("NM", "NE", "NT", "DA", "DB"):
        text += " DECLare NAME=%s DOMAin=RECI TYPE=INTE END\n" % name
    text += " DO (NM = MULT) (ALL) DO (NE = EPSILON) (ALL) DO (NT = TYPE) (ALL)\n"
    text += " DO (DA = INT(D*1e4)) (ALL) DO (DB = INT((D*1e4 - DA)*1e6)) (ALL)\n"
    text += " WRITe REFLection OUTPut=a%d.hkl NM NE NT DA DB END\nEND\n" % n
    return text


def records(path):
    """Each INDE record with its continuation lines."""
    recs = []
    for line in open(path):
        w = line.split()
        if w and w[0] == "INDE":
            recs.append([(int(w[1]), int(w[2]), int(w[3])), {}])
        elif not (recs and line.startswith(" " * 18)):
            continue
        recs[-1][1].update((k, int(v)) for k, v in ITEM.findall(line))
    return recs


def orbit_size(ops, h):
    images = set()
    for op in ops:
        r = tuple(op.apply_to_hkl(list(h)))
        images.add(r)
        images.add(tuple(-x for x in r))
    return len(images)


def compare(sg, c, ops, path, bad):
    """The number of reflections compared."""
    name = "%s (%s)" % (sg.xhm(), sg.hall)
    gops = sg.operations()
    cell = gemmi.UnitCell(*c)
    recs = records(path)
    if not recs:
        bad.append("%s: nothing written" % name)
    for h, v in recs:
        want = (orbit_size(ops, h), gops.epsilon_factor_without_centering(list(h)),
                gops.is_reflection_centric(list(h)))
        got = (v["NM"], v["NE"], v["NT"] < 0)
        d = (v["DA"] + v["DB"] * 1e-6) * 1e-4
        if got != want or abs(d - cell.calculate_d(list(h))) > 1e-9:
            bad.append("%s: %s MULT, EPSILON, centric %s D %.10f; gemmi %s %.10f" %
                       (name, h, got, d, want, cell.calculate_d(list(h))))
            break
    return len(recs)


def main():
    qvx = sys.argv[1]
    rnd = random.Random(66)
    settings = [(sg, own_cell(sg)) for sg in gemmi.spacegroup_table() if own_cell(sg)]
    bad, compared = [], 0
    with tempfile.TemporaryDirectory() as tmp:
        for start in range(0, len(settings), BATCH):
            batch = settings[start:start + BATCH]
            text = "SET MESSage=QUIEt END\n"
            for n, (sg, c) in enumerate(batch):
                text += script(n, c, operations(sg), indices(gemmi.UnitCell(*c), rnd, COUNT))
            out = run(qvx, text, tmp)
            if "-ERR" in out or "error encountered" in out:
                bad.append("batch %d: %s" % (start, [l for l in out.splitlines() if "ERR" in l or "error" in l][:3]))
            for n, (sg, c) in enumerate(batch):
                compared += compare(sg, c, operations(sg), os.path.join(tmp, "a%d.hkl" % n), bad)
    print("%d settings checked, %d reflections compared" % (len(settings), compared))
    for b in bad[:20]:
        print(b)
    sys.exit(1 if bad or len(settings) < 500 else 0)


main()
