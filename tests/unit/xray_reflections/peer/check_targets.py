"""Runs PRINt TARGet with the default target (the amplitude residual with a
fitted scale) and monitor (the R value) on 5000 reflections in the cell and
space group of the ubiquitin crystal (P2(1)2(1)2(1)), FCALC from gemmi's
structure factors of the ubiquitin fixture, FOBS a perturbed copy and the
test set CVSElection=(TE=0) over an integer object TE. $MONITOR and
$TEST_MONITOR must equal numpy's R = sum||Fo| - k|Fc|| / sum|Fo| with
k = sum|Fo||Fc| / sum|Fc|^2 over the working and over the test set, and
$TARGET the residual sum(|Fo| - k|Fc|)^2 / sum|Fo|^2 over the working set, to
1e-9 relative. Each partition is set by a DO on TE: MOD(H+K+L,10), then
MOD(H+2K+3L,7), then 7 everywhere (no test set, every reflection working), so
that a DO which left the previous test set in force is caught.
Exits 77 when gemmi or numpy is not installed.
"""
import math
import os
import random
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: target peer check skipped")
    sys.exit(77)

from check_reduction import operations, run

CELL = (50.84, 42.77, 28.95, 90.0, 90.0, 90.0)
COUNT = 5000
DMIN = 1.5
MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin", "ubiquitin.pdb")


def reflections(cell, sg, rnd):
    asu = gemmi.ReciprocalAsu(sg)
    gops = sg.operations()
    top = [int(c / DMIN) + 1 for c in CELL[:3]]
    pool = [(h, k, l) for h in range(top[0]) for k in range(top[1]) for l in range(top[2])
            if (h, k, l) != (0, 0, 0) and cell.calculate_d([h, k, l]) >= DMIN and asu.is_in([h, k, l])
            and not gops.is_systematically_absent([h, k, l])]
    return sorted(rnd.sample(pool, COUNT))


def as_written(values):
    """The engine reads amplitude and phase (degrees) to 1e-6."""
    amp = np.array([float("%.6f" % abs(v)) for v in values])
    ph = np.array([float("%.6f" % math.degrees(math.atan2(v.imag, v.real))) for v in values])
    return amp * np.exp(1j * np.radians(ph)), amp, ph


def script(ops, hkl, fo, fc):
    text = "SET MESSage=QUIEt END\nXRAY A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % CELL
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text += " REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END\n"
    text += " DECLare NAME=FPART DOMAin=RECI TYPE=COMP END\n"
    text += "".join("  INDE %d %d %d FOBS %.6f %.6f FCALC %.6f %.6f FPART 0 0\n" % (h + (a, p, b, q))
                    for h, a, p, b, q in zip(hkl, fo[1], fo[2], fc[1], fc[2]))
    text += " END\n DECLare NAME=TE DOMAin=RECI TYPE=INTE END\n CVSElection=(TE=0)\n"
    for n, (expr, _) in enumerate(PARTITIONS):
        text += " DO (TE=%s) (ALL)\n PRINt TARGet\n" % expr
        text += " DISPLAY @@SYM%d $TARGET[E24.16] $MONITOR[E24.16] $TEST_MONITOR[E24.16] $TSELECT\n" % n
    return text + "END\n"


# Each DO's value of TE, with numpy's TE over the indices; the test set is
# TE = 0, so that 7 leaves none.
PARTITIONS = [("MOD(H+K+L,10)", lambda h, k, l: (h + k + l) % 10),
              ("MOD(H+2*K+3*L,7)", lambda h, k, l: (h + 2 * k + 3 * l) % 7),
              ("7", lambda h, k, l: 7 + 0 * h)]


def r_value(fo, fc):
    k = np.sum(fo * fc) / np.sum(fc * fc)
    return np.sum(np.abs(fo - k * fc)) / np.sum(fo)


def residual(fo, fc):
    k = np.sum(fo * fc) / np.sum(fc * fc)
    return np.sum((fo - k * fc) ** 2) / np.sum(fo * fo)


def main():
    qvx = sys.argv[1]
    rnd = random.Random(69)
    sg = gemmi.find_spacegroup_by_name("P 21 21 21")
    cell = gemmi.UnitCell(*CELL)
    st = gemmi.read_structure(MODEL)
    st.cell = cell
    st.spacegroup_hm = sg.hm
    st.setup_entities()
    calc = gemmi.StructureFactorCalculatorX(cell)
    hkl = reflections(cell, sg, rnd)
    fcalc = np.array([calc.calculate_sf_from_model(st[0], list(h)) for h in hkl])
    fobs = np.array([f * rnd.uniform(0.7, 1.3) * complex(math.cos(d), math.sin(d))
                     for f, d in zip(fcalc, (rnd.gauss(0, 0.3) for _ in hkl))])
    fo, fc = as_written(fobs), as_written(fcalc)
    with tempfile.TemporaryDirectory() as tmp:
        out = run(qvx, script(operations(sg), hkl, fo, fc), tmp)
    bad = []
    if "-ERR" in out or "error encountered" in out:
        bad.append("engine: %s" % [l for l in out.splitlines() if "ERR" in l or "error" in l][:3])
    ao, ac = fo[1], fc[1]
    h, k, l = np.array(hkl).T
    for n, (expr, te) in enumerate(PARTITIONS):
        got = next((l.split()[1:] for l in out.splitlines() if l.startswith("@@SYM%d " % n)), None)
        if got is None:
            sys.exit("no symbols for TE=%s in the output:\n%s" % (expr, out[-2000:]))
        test = te(h, k, l) == 0
        names, want = ["$TARGET", "$MONITOR"], [residual(ao[~test], ac[~test]), r_value(ao[~test], ac[~test])]
        if test.any():
            names.append("$TEST_MONITOR")
            want.append(r_value(ao[test], ac[test]))
        bad += ["TE=%s: %s: engine %s, numpy %.16e" % (expr, name, g, w) for name, g, w in zip(names, got, want)
                if abs(float(g) - w) > 1e-9 * abs(w)]
        if int(float(got[3])) != COUNT:
            bad.append("TE=%s: $TSELECT %s, want %d" % (expr, got[3], COUNT))
        print("TE=%s: engine %s" % (expr, " ".join(got[:len(want)])))
        print("  numpy: target %.10f, R %.6f%s over %d working and %d test reflections"
              % (want[0], want[1], ", free R %.6f" % want[2] if test.any() else "", np.count_nonzero(~test),
                 np.count_nonzero(test)))
    if bad:
        sys.exit("\n".join(bad))

if __name__ == "__main__":
    main()
