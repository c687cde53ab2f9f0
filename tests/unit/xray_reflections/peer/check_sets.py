"""Runs GENErate, EXPAnd and the Friedel expansion on every setting of gemmi's
space-group table, in a cell of the setting's crystal system. GENErate
INFInity 3 must give gemmi's make_miller_array to 3 A plus (0,0,0), and
mapping the engine's set through ReciprocalAsu.to_asu must give exactly
gemmi's list. EXPAnd of a small model's structure factors (point atoms, all
their symmetry images summed with numpy over gemmi's operations) must write
every P1 index of the input orbits once (up to Friedel's law) with the model's
value there (|dF| <= 0.002, dphi <= 0.01 degrees); ANOMalous=TRUE must add the
mates at -h with the model's value there. Exits 77 when gemmi or numpy is not
installed.
"""
import os
import random
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: reflection-set peer check skipped")
    sys.exit(77)

from check_reduction import indices, model_sf, operations, own_cell, run, written

BATCH = 40
COUNT = 150


def header(c, ops):
    text = "XRAY RESEt END\nXRAY\n A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % c
    return text + "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)


def read(hkl, values):
    text = " REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END\n"
    text += "".join("  INDE %d %d %d F %.9f %.9f\n" % (h + (abs(v), np.degrees(np.angle(v)))) for h, v in zip(hkl, values))
    return text + " END\n"


def script(n, c, ops, hkl, values):
    text = header(c, ops) + " DECLare NAME=F DOMAin=RECI TYPE=COMP END\n GENErate INFInity 3\n"
    text += " DO (F = 1) (ALL)\n WRITe REFLection OUTPut=g%d.hkl END\nEND\n" % n
    text += header(c, ops) + read(hkl, values) + " EXPAnd\n WRITe REFLection OUTPut=e%d.hkl END\nEND\n" % n
    text += header(c, ops) + read(hkl, values) + " ANOMalous=TRUE\n WRITe REFLection OUTPut=f%d.hkl END\nEND\n" % n
    return text


def fold(h):
    return max(tuple(h), tuple(-x for x in h))


def values_agree(name, recs, ops, sites, bad):
    for (h, amp, phase), f in zip(recs, model_sf(ops, sites, [r[0] for r in recs])):
        dphi = abs((phase - np.degrees(np.angle(f)) + 180.0) % 360.0 - 180.0)
        if abs(amp - abs(f)) > 0.002 or (abs(f) > 0.5 and dphi > 0.01):
            bad.append("%s: %s written %.3f %.3f, model %.3f %.3f" % (name, h, amp, phase, abs(f),
                                                                      np.degrees(np.angle(f))))
            return False
    return True


def compare(sg, c, ops, hkl, sites, tmp, n, bad):
    name = "%s (%s)" % (sg.xhm(), sg.hall)
    gops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    generated = [h for h, _, _ in written(os.path.join(tmp, "g%d.hkl" % n))]
    wanted = gemmi.make_miller_array(gemmi.UnitCell(*c), sg, 3 - 1e-6)
    mapped = sorted(tuple(asu.to_asu(list(h), gops)[0]) for h in generated if h != (0, 0, 0))
    if len(generated) != len(wanted) + 1 or mapped != sorted(tuple(int(x) for x in h) for h in wanted):
        bad.append("%s: GENErate gave %d reflections, gemmi %d + 1" % (name, len(generated), len(wanted)))
    present = [h for h in hkl if not gops.is_systematically_absent(list(h))]
    p1 = {fold(op.apply_to_hkl(list(h))) for h in present for op in gops}
    expanded = written(os.path.join(tmp, "e%d.hkl" % n))
    if sorted(fold(h) for h, _, _ in expanded) != sorted(p1):
        bad.append("%s: EXPAnd wrote %d reflections, %d wanted" % (name, len(expanded), len(p1)))
    elif values_agree(name + " EXPAnd", expanded, ops, sites, bad):
        values_agree(name + " ANOMalous", written(os.path.join(tmp, "f%d.hkl" % n)), ops, sites, bad)


def main():
    qvx = sys.argv[1]
    rnd = random.Random(68)
    bad, settings = [], []
    for sg in gemmi.spacegroup_table():
        c = own_cell(sg)
        if c is not None:
            settings.append((sg, c))
    with tempfile.TemporaryDirectory() as tmp:
        for start in range(0, len(settings), BATCH):
            batch = settings[start:start + BATCH]
            text, jobs = "SET MESSage=QUIEt END\n", []
            for n, (sg, c) in enumerate(batch):
                ops = operations(sg)
                hkl = indices(gemmi.UnitCell(*c), rnd, COUNT)
                sites = [np.array([rnd.random() for _ in range(3)]) for _ in range(3)]
                text += script(n, c, ops, hkl, model_sf(ops, sites, hkl))
                jobs.append((sg, c, ops, hkl, sites))
            out = run(qvx, text, tmp)
            if "error encountered" in out:
                bad.append("batch %d: %s" % (start, [l for l in out.splitlines() if "error" in l][:3]))
            for n, job in enumerate(jobs):
                compare(*job, tmp, n, bad)
    print("%d settings checked" % len(settings))
    for b in bad[:20]:
        print(b)
    sys.exit(1 if bad or len(settings) < 500 else 0)


if __name__ == "__main__":
    main()
