"""Runs the engine's reflection reader, reduction and writer on every setting
of gemmi's space-group table, in a cell of the setting's crystal system:
2000 random indices to 3 A, each with the structure factor of a small model
(a few point atoms, all their symmetry images summed with numpy over gemmi's
operations). Every written index must lie in the orbit of an input index
(gemmi's ReciprocalAsu.to_asu agrees), none may be systematically absent, each
orbit is written once, and the written value equals the model's structure
factor at the written index (|dF| <= 0.002, dphi <= 0.01 degrees), which
checks the translation phase shift and the Friedel conjugation. The cell
check must pass the setting's own cell and refuse a perturbed one (gamma 90
for a hexagonal group, a != b for a tetragonal one). Exits 77 when gemmi or
numpy is not installed.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: reduction peer check skipped")
    sys.exit(77)

BATCH = 40
COUNT = 2000
DMIN = 3.0
CELLS = [(20, 20, 20, 90, 90, 90), (20, 20, 28, 90, 90, 90), (20, 24, 28, 90, 90, 90),
         (20, 20, 28, 90, 90, 120), (20, 20, 20, 80, 80, 80), (20, 24, 28, 90, 105, 90),
         (20, 24, 28, 90, 90, 105), (20, 24, 28, 105, 90, 90), (20, 24, 28, 80, 85, 95)]


def key(op):
    w = op.wrap()
    return (tuple(map(tuple, w.rot)), tuple(w.tran))


def operations(sg):
    ops = list(sg.operations())
    ident = key(gemmi.Op("x,y,z"))
    ops.sort(key=lambda o: key(o) != ident)
    return ops


def own_cell(sg):
    for c in CELLS:
        if gemmi.UnitCell(*c).is_compatible_with_spacegroup(sg):
            return c
    return None


def model_sf(ops, sites, hkl):
    """F(h) = sum over the images R x + t of every site of exp(2 pi i h.x)."""
    xs = []
    for op in ops:
        rot = np.array(op.rot, dtype=float) / gemmi.Op.DEN
        tran = np.array(op.tran, dtype=float) / gemmi.Op.DEN
        xs.extend(rot @ s + tran for s in sites)
    xs = np.array(xs)
    return np.exp(2j * np.pi * (np.array(hkl, dtype=float) @ xs.T)).sum(axis=1)


def indices(cell, rnd, count=COUNT):
    lim = [int(cell.parameters[i] / DMIN) + 2 for i in range(3)]
    out = []
    while len(out) < count:
        h = tuple(rnd.randint(-m, m) for m in lim)
        if h != (0, 0, 0) and cell.calculate_d(list(h)) >= DMIN:
            out.append(h)
    return out


def run(qvx, text, cwd):
    res = subprocess.run([qvx], input=text + "STOP\n", capture_output=True, text=True, cwd=cwd)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout


def as_two_integers(exprs, output):
    """XRAY lines that write each (name, expr) as the integer objects nameA
    and nameB (its first four decimals and the six after them), so that
    WRITe REFLection keeps 1e-10 of it, and then write them all to output."""
    text, names = "", []
    for name, expr in exprs:
        text += " DECLare NAME=%sA DOMAin=RECI TYPE=INTE END DECLare NAME=%sB DOMAin=RECI TYPE=INTE END\n" % (name, name)
        text += " DO (%sA = INT((%s)*1e4)) (ALL)\n DO (%sB = INT(((%s)*1e4 - %sA)*1e6)) (ALL)\n" % (
            name, expr, name, expr, name)
        names += [name + "A", name + "B"]
    return text + " WRITe REFLection OUTPut=%s %s END\n" % (output, " ".join(names))


def from_two_integers(record, name):
    """The value that as_two_integers wrote, from a record of integer fields."""
    return (record[name + "A"] + record[name + "B"] * 1e-6) * 1e-4


INTEGER_FIELD = re.compile(r"(\w+)=\s*(-?\d+)")


def integer_records(path):
    """The integer fields of each record of a written reflection file, by index."""
    recs = {}
    last = None
    for line in open(path):
        w = line.split()
        if w and w[0] == "INDE":
            last = (int(w[1]), int(w[2]), int(w[3]))
            recs[last] = {}
        elif last is None or not line.startswith(" " * 18):
            continue
        recs[last].update((k, int(v)) for k, v in INTEGER_FIELD.findall(line))
    return recs


def script(n, c, ops, hkl, values):
    text = "XRAY RESEt END\nXRAY\n A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % c
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text += " REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END\n"
    text += "".join("  INDE %d %d %d F %.9f %.9f\n" % (h + (abs(v), np.degrees(np.angle(v)))) for h, v in zip(hkl, values))
    text += " END\n WRITe REFLection OUTPut=s%d.hkl END\nEND\n" % n
    return text


def written(path):
    out = []
    for line in open(path):
        w = line.split()
        if w and w[0] == "INDE":
            out.append(((int(w[1]), int(w[2]), int(w[3])), float(w[5]), float(w[6])))
    return out


def compare(sg, ops, hkl, path, sites, bad):
    name = "%s (%s)" % (sg.xhm(), sg.hall)
    asu = gemmi.ReciprocalAsu(sg)
    gops = sg.operations()
    orbit = lambda h: asu.to_asu(list(h), gops)[0]
    wanted = {tuple(orbit(h)) for h in hkl if not gops.is_systematically_absent(list(h))}
    recs = written(path)
    got = [tuple(orbit(h)) for h, _, _ in recs]
    if sorted(got) != sorted(wanted):
        bad.append("%s: %d orbits written, %d wanted" % (name, len(got), len(wanted)))
        return
    for (h, amp, phase), f in zip(recs, model_sf(ops, sites, [r[0] for r in recs])):
        if gops.is_systematically_absent(list(h)):
            bad.append("%s: absent %s written" % (name, h))
        dphi = abs((phase - np.degrees(np.angle(f)) + 180.0) % 360.0 - 180.0)
        if abs(amp - abs(f)) > 0.002 or (abs(f) > 0.5 and dphi > 0.01):
            bad.append("%s: %s written %.3f %.3f, model %.3f %.3f" % (name, h, amp, phase, abs(f),
                                                                      np.degrees(np.angle(f))))
            return


def perturbed(sg, c):
    if sg.crystal_system_str() in ("hexagonal", "trigonal") and c[5] == 120:
        return c[:5] + (90,)
    if sg.crystal_system_str() == "tetragonal":
        return (c[0], c[1] + 3) + c[2:]
    return None


def main():
    qvx = sys.argv[1]
    rnd = random.Random(64)
    bad, skipped, checked = [], 0, 0
    settings = []
    for sg in gemmi.spacegroup_table():
        c = own_cell(sg)
        if c is None:
            skipped += 1
            continue
        settings.append((sg, c))
    with tempfile.TemporaryDirectory() as tmp:
        for start in range(0, len(settings), BATCH):
            batch = settings[start:start + BATCH]
            text, jobs = "SET MESSage=QUIEt END\n", []
            for n, (sg, c) in enumerate(batch):
                ops = operations(sg)
                cell = gemmi.UnitCell(*c)
                hkl = indices(cell, rnd)
                sites = [np.array([rnd.random() for _ in range(3)]) for _ in range(3)]
                text += script(n, c, ops, hkl, model_sf(ops, sites, hkl))
                jobs.append((sg, ops, hkl, sites))
            out = run(qvx, text, tmp)
            if "XSYMCEL-ERR" in out or "error encountered" in out:
                bad.append("batch %d: %s" % (start, [l for l in out.splitlines() if "ERR" in l or "error" in l][:3]))
            for n, (sg, ops, hkl, sites) in enumerate(jobs):
                compare(sg, ops, hkl, os.path.join(tmp, "s%d.hkl" % n), sites, bad)
                checked += 1
        # The cell check refuses cells that the group does not allow.
        text = "SET ABORT=OFF MESSage=QUIEt END\n"
        cases = [(sg, perturbed(sg, c)) for sg, c in settings if perturbed(sg, c)]
        for n, (sg, c) in enumerate(cases):
            text += "DISPLAY @@CASE %d\nXRAY RESEt END\nXRAY\n A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % ((n,) + c)
            text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in operations(sg))
            text += " REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE 1 2 3 F 1 0 END\n"
            text += " WRITe REFLection OUTPut=c.hkl END\nEND\n"
        sections = run(qvx, text, tmp).split("@@CASE")[1:]
        refused = sum(" %XSYMCEL-ERR: check spacegroup and  cell dimensions." in t for t in sections)
        if refused != len(cases):
            bad.append("perturbed cells: %d of %d refused" % (refused, len(cases)))
    print("%d settings checked, %d without a cell of the trial list, %d perturbed cells" %
          (checked, skipped, len(cases)))
    for b in bad[:20]:
        print(b)
    sys.exit(1 if bad or checked < 500 else 0)


if __name__ == "__main__":
    main()
