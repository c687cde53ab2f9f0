"""Runs the binned whole-set functions of DO on 2000 random reflections in
P2(1)2(1)2(1) with random FOBS and FCALC, BINResolution 20 2 and 8 bins, and
compares every element of AVE, SAVE, SUM, NORM, CORR, RVALUE and DISTRIBUTE
with an independent numpy implementation of the formulas (shells of equal
reciprocal volume, multiplicities and centric flags from gemmi's operators) to
1e-9 relative. Each result is written as two integers (its first four
decimals and the six after them) to escape the output format. CENTRIC_PHASE
of every reflection is compared with the phase restriction of the first
operator that maps h onto -h. Exits 77 when gemmi or numpy is not installed.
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
    print("gemmi or numpy is not installed for /usr/bin/python3: binned-function peer check skipped")
    sys.exit(77)

from check_reduction import as_two_integers, from_two_integers, integer_records, operations, run

CELL = (30.0, 35.0, 40.0, 90.0, 90.0, 90.0)
NBIN = 8
COUNT = 2000
# name: expression (complex results are written as their real and imaginary parts)
FUNCTIONS = {
    "AV": "AVE(AMPLITUDE(FOBS))",
    "AO": "AVE[OVERALL](FOBS)",
    "SV": "SAVE(FOBS)",
    "SU": "SUM(FOBS)",
    "NO": "NORM(AMPLITUDE(FOBS))",
    "CO": "CORR(AMPLITUDE(FOBS), AMPLITUDE(FCALC))",
    "CM": "CORR[MULT=TRUE, OVERALL](AMPLITUDE(FOBS), AMPLITUDE(FCALC))",
    "RV": "RVALUE(FOBS, FCALC)",
    "RK": "RVALUE[K=0.5, MULT=TRUE](FOBS, FCALC)",
    "DI": "DISTRIBUTE(FOBS*STEP(D - 3)*STEP(ABS(D - 6) - 1))",
    "CP": "CENTRIC_PHASE",
}
COMPLEX = {"AO", "SV", "SU", "DI"}


def reflections(cell, gops, rnd):
    """COUNT distinct present reflections of the positive octant, 2 < d < 20."""
    top = [int(20 / 2.0 * x / 10) + 2 for x in CELL[:3]]
    pool = [(h, k, l) for h in range(top[0]) for k in range(top[1]) for l in range(top[2])
            if (h, k, l) != (0, 0, 0) and 2.0 < cell.calculate_d([h, k, l]) < 20.0
            and not gops.is_systematically_absent([h, k, l])]
    return rnd.sample(pool, COUNT)


def parts(name):
    expr = FUNCTIONS[name]
    return [(name + "R", "REAL(%s)" % expr), (name + "I", "IMAG(%s)" % expr)] if name in COMPLEX else [(name, expr)]


def script(ops, hkl, fobs, fcalc):
    text = "SET MESSage=QUIEt END\nXRAY A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r\n" % CELL
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
    text += " REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END\n"
    text += "".join("  INDE %d %d %d FOBS %.6f %.6f FCALC %.6f %.6f\n" %
                    (h + (abs(a), math.degrees(math.atan2(a.imag, a.real)), abs(b),
                          math.degrees(math.atan2(b.imag, b.real)))) for h, a, b in zip(hkl, fobs, fcalc))
    text += " END\n BINResolution 20 2 BINs=%d\n" % NBIN
    return text + as_two_integers([p for name in FUNCTIONS for p in parts(name)], "bins.hkl") + "END\n"


def shells():
    """Shell limits as s^2, high resolution first, as the engine widens them."""
    low, high = 1 / 20.0 - 1e-10, 1 / 2.0 + 1e-10
    vol = lambda s: 4 * math.pi / 3 * s ** 3
    lim = [((vol(high) + i * (vol(low) - vol(high)) / NBIN) * 3 / (4 * math.pi)) ** (2 / 3) for i in range(NBIN + 1)]
    lim[0] += 1e-10
    lim[NBIN] -= 1e-10
    return np.array(lim)


def bins_of(s2):
    lim = shells()
    b = np.zeros(len(s2), dtype=int)
    for j in range(NBIN, 0, -1):  # the lowest bin number wins on a shared limit
        b[(lim[j] <= s2) & (s2 <= lim[j - 1])] = j
    return b


def per_bin(b, values, stat):
    """Every element gets stat(mask) of its bin."""
    out = np.zeros(len(b), dtype=complex)
    for j in range(1, NBIN + 1):
        m = b == j
        if m.any():
            out[m] = stat(m)
    return out


def corr(x, y, w):
    n = w.sum()
    p = ((w * x * x).sum() - (w * x).sum() ** 2 / n) * ((w * y * y).sum() - (w * y).sum() ** 2 / n)
    return ((w * x * y).sum() - (w * x).sum() * (w * y).sum() / n) / math.sqrt(p) if n > 1e-10 and p > 1e-10 else 0.0


def distribute(b, x):
    mean = np.zeros(NBIN + 1, dtype=complex)
    for j in range(1, NBIN + 1):
        m = (b == j) & (np.abs(x) > 0)
        mean[j] = x[m].mean() if m.any() else 0
    known = [j for j in range(1, NBIN + 1) if abs(mean[j]) ** 2 > 1e-20]
    filled = mean.copy()
    for j in range(1, NBIN + 1):
        if j in known:
            continue
        above, below = [i for i in known if i > j], [i for i in known if i < j][::-1]
        n1, n2 = (above[0], below[0]) if above and below else (above[:2] if above else below[:2])
        p = (n2 - j) / (n2 - n1)
        filled[j] = p * mean[n1] + (1 - p) * mean[n2]
        if j < min(n1, n2) and abs(mean[n1]) ** 2 > abs(mean[n2]) ** 2:
            filled[j] = mean[n1]
    return filled[b]


def expected(cell, ops, gops, hkl, fobs, fcalc):
    nsym = len(ops)
    s2 = np.array([cell.calculate_1_d2(list(h)) for h in hkl])
    d = 1 / np.sqrt(s2)
    acentric = np.array([not gops.is_reflection_centric(list(h)) for h in hkl])
    mult = np.array([len({tuple(s * x for x in op.apply_to_hkl(list(h))) for op in ops for s in (1, -1)})
                     for h in hkl])
    b = bins_of(s2)
    a, c = np.abs(fobs), np.abs(fcalc)
    want = {}
    want["AV"] = per_bin(b, a, lambda m: a[m].mean())
    want["AO"] = np.full(len(b), fobs.mean())
    w = np.where(acentric, 2.0, 1.0)
    eps = (np.where(acentric, 2 * nsym, nsym) // mult).astype(float)
    want["SV"] = per_bin(b, fobs, lambda m: (fobs[m] * w[m] / eps[m]).sum() / w[m].sum())
    want["SU"] = per_bin(b, fobs, lambda m: fobs[m].sum())
    e = ((w * nsym).astype(int) // mult).astype(float)
    mean = per_bin(b, a, lambda m: (w[m] / e[m] * a[m] ** 2).sum() / w[m].sum()).real
    want["NO"] = a / np.sqrt(e) / np.sqrt(mean)
    want["CO"] = per_bin(b, a, lambda m: corr(a[m], c[m], np.ones(m.sum())))
    want["CM"] = np.full(len(b), corr(a, c, mult.astype(float)))
    k = (a * c).sum() / (c * c).sum()
    want["RV"] = per_bin(b, a, lambda m: np.abs(a[m] - k * c[m]).sum() / a[m].sum())
    want["RK"] = per_bin(b, a, lambda m: (mult[m] * np.abs(a[m] - 0.5 * c[m])).sum() / (mult[m] * a[m]).sum())
    gate = ((d - 3) > 0) & ((np.abs(d - 6) - 1) > 0)
    want["DI"] = distribute(b, np.where(gate, fobs, 0))
    want["CP"] = np.array([centric_phase(ops, h) if not ac else 0.0 for h, ac in zip(hkl, acentric)])
    return want


def centric_phase(ops, h):
    for op in ops:
        if tuple(op.apply_to_hkl(list(h))) == tuple(-x for x in h):
            return math.fmod(180.0 * sum(t * x for t, x in zip(op.tran, h)) / gemmi.Op.DEN + 720.0, 180.0)
    return float("nan")


def main():
    qvx = sys.argv[1]
    rnd = random.Random(67)
    sg = gemmi.find_spacegroup_by_name("P 21 21 21")
    ops, gops, cell = operations(sg), sg.operations(), gemmi.UnitCell(*CELL)
    hkl = reflections(cell, gops, rnd)
    fobs = np.array([rnd.uniform(1, 100) * complex(math.cos(p), math.sin(p))
                     for p in (rnd.uniform(0, 2 * math.pi) for _ in hkl)])
    fcalc = np.array([rnd.uniform(1, 100) * complex(math.cos(p), math.sin(p))
                      for p in (rnd.uniform(0, 2 * math.pi) for _ in hkl)])
    # The engine reads the values as written: amplitude and phase to 1e-6.
    fobs = np.array([float("%.6f" % abs(v)) * np.exp(1j * math.radians(float("%.6f" % math.degrees(
        math.atan2(v.imag, v.real))))) for v in fobs])
    fcalc = np.array([float("%.6f" % abs(v)) * np.exp(1j * math.radians(float("%.6f" % math.degrees(
        math.atan2(v.imag, v.real))))) for v in fcalc])
    with tempfile.TemporaryDirectory() as tmp:
        out = run(qvx, script(ops, hkl, fobs, fcalc), tmp)
        recs = integer_records(os.path.join(tmp, "bins.hkl"))
    bad = []
    if "-ERR" in out or "error encountered" in out:
        bad.append("engine: %s" % [l for l in out.splitlines() if "ERR" in l or "error" in l][:3])
    if set(recs) != set(hkl):
        bad.append("the written indices differ from the input (%d of %d)" % (len(set(recs) & set(hkl)), len(hkl)))
    want = expected(cell, ops, gops, hkl, fobs, fcalc)
    compared = 0
    for i, h in enumerate(hkl):
        v = recs.get(h)
        if v is None:
            continue
        for name in FUNCTIONS:
            for p, _ in parts(name):
                got = from_two_integers(v, p)
                w = want[name][i]
                w = w.imag if p.endswith("I") and name in COMPLEX else w.real
                compared += 1
                if abs(got - w) > 1e-9 * max(abs(w), 1.0):
                    bad.append("%s %s: %.10f, numpy %.10f" % (p, h, got, w))
    print("%d reflections, %d values compared" % (len(recs), compared))
    for b in bad[:20]:
        print(b)
    sys.exit(1 if bad else 0)


main()
