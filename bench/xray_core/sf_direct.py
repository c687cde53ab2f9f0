#!/usr/bin/python3
"""PREDict METHod=DIREct against gemmi's direct summation
(StructureFactorCalculatorX) on the ubiquitin model of the structure-factor
peer check (hydrogens left out, its B factors and occupancies) in
P2(1)2(1)2(1), to 2 and to 1.5 A. Both sides use gemmi's IT92 coefficients.

Our time is the engine's processor time of PREDict repeated inside one run
(best of three runs); gemmi's is calculate_sf_from_model over the same
reflections, best of five on its processor time.
Agreed: every |F| within 0.002 of gemmi's (the amplitudes print with three
decimals) and every phase within 0.01 degree where |F| > 1.

usage: /usr/bin/python3 sf_direct.py BUILD_DIR"""
import math
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

gemmi = pb.peer("gemmi")
np = pb.peer("numpy")
sys.path.insert(0, os.path.join(pb.REPO, "tests", "e2e", "qvx", "xray-predict-gemmi-peer"))
import sf_ubiquitin as sf  # noqa: E402

REPEATS = 5
GROUP = "P 21 21 21"
PREDICT = [" PREDict MODE=RECI TO=FCALC ATOMselection=( not hydrogen ) END"]
WRITE = [" WRITe REFLection OUTPut=fcalc.hkl FCALC END"]
# The reading limit of F10.3 amplitudes, and the peer check's phase bound.
F_TOLERANCE = 0.002
PHASE_TOLERANCE = 0.01


def read_fcalc():
    got = {}
    for line in open(os.path.join(pb.scratch(), "fcalc.hkl")):
        m = re.match(r"\s*INDE\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)\s+FCALC=\s*(\S+)\s+(\S+)", line)
        if m:
            got[tuple(int(v) for v in m.groups()[:3])] = (float(m.group(4)), float(m.group(5)))
    return got


def agreement(ours, theirs):
    worst_f = worst_p = 0.0
    for m, ref in theirs.items():
        f, p = ours[m]
        worst_f = max(worst_f, abs(f - abs(ref)))
        if abs(ref) > 1:
            worst_p = max(worst_p, abs((p - math.degrees(np.angle(ref)) + 180.0) % 360.0 - 180.0))
    return worst_f, worst_p


def one_resolution(dmin):
    sf.DMIN = dmin
    cell, ops = sf.GROUPS[GROUP]
    ats = sf.atoms()
    st = sf.gemmi_structure(ats, cell, GROUP)
    hkl = sf.hkl_list(cell, GROUP)

    def script(statements):
        # engine_script writes the model file into the folder the engine runs in
        here = os.getcwd()
        os.chdir(pb.scratch())
        try:
            return sf.engine_script(ats, cell, ops, hkl, "DIREct", statements)
        finally:
            os.chdir(here)

    before = script([])[:-len("STOP\n")]
    t = pb.engine_cpu(before, "XRAY\n%s\nEND\n" % "\n".join(PREDICT))
    ours = t.per_pass
    pb.engine(script(PREDICT + WRITE))
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    theirs = {}
    peer = pb.best(lambda: theirs.update((m, calc.calculate_sf_from_model(st[0], list(m))) for m in hkl), REPEATS,
                   time.process_time)
    worst_f, worst_p = agreement(read_fcalc(), theirs)
    pb.result("direct F, ubiquitin P212121 %g A" % dmin, ours, "gemmi", peer,
              worst_f <= F_TOLERANCE and worst_p <= PHASE_TOLERANCE,
              "%d refl, %d atoms, max |dF| %.4f, max dphi %.4f deg" % (len(hkl), len(ats), worst_f, worst_p))


def main():
    pb.build()
    for dmin in (2.0, 1.5):
        one_resolution(dmin)


if __name__ == "__main__":
    main()
