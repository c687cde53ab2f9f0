"""STATistics over 5000 random reflections of a P1 set (Hermitian, some given
as the Friedel mate), BINResolution 30 2.5 with 7 bins and a selection,
against an independent numpy binning: shells of equal reciprocal volume, the
per-bin counts and means of four expressions, and the completeness as the
observed share of the Friedel classes inside the limits, each counted in the
bin of its own 1/d. The table's four decimals and the symbols' counts must
agree. Exits 77 when numpy is not installed.
"""
import math
import os
import random
import re
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: STATistics peer check skipped")
    sys.exit(77)

from check_reduction import run

COUNT = 5000
CELL = np.array([31.3, 37.7, 43.1])
DMIN, DMAX, NBIN = 2.5, 30.0, 7
COLUMNS = ["AMPLITUDE(FOBS)", "REAL(FOBS)", "W*AMPLITUDE(FOBS) - 2", "1"]
SELECTION = "(W > 0.1)"


def s_of(hkl):
    return np.sqrt(((hkl / CELL) ** 2).sum(axis=1))


def classes():
    """One index per Friedel class, 1/d strictly inside the limits."""
    top = (CELL / DMIN).astype(int) + 1
    g = np.stack(np.meshgrid(*(np.arange(-t, t + 1) for t in top), indexing="ij"), -1).reshape(-1, 3)
    key = (g[:, 2] > 0) | ((g[:, 2] == 0) & ((g[:, 1] > 0) | ((g[:, 1] == 0) & (g[:, 0] > 0))))
    g = g[key]
    s = s_of(g)
    return g[(s > 1 / DMAX - 1e-10) & (s < 1 / DMIN + 1e-10)]


def bounds():
    high, low = 1 / DMIN + 1e-10, 1 / DMAX - 1e-10
    s3 = high ** 3 + np.arange(NBIN + 1) * (low ** 3 - high ** 3) / NBIN
    b = np.cbrt(s3) ** 2
    b[0] += 1e-10
    b[NBIN] -= 1e-10
    return b


def bin_of(s2, b):
    """Bin 1 (highest resolution) .. NBIN; 0 outside."""
    j = np.zeros(len(s2), dtype=int)
    for n in range(NBIN, 0, -1):
        j[(b[n] <= s2) & (s2 <= b[n - 1])] = n
    return j


def script(hkl, amp, phase, w):
    text = "XRAY\n A=%r B=%r C=%r\n REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n" % tuple(CELL)
    text += "  DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
    text += "".join("  INDE %d %d %d FOBS %.4f %.4f W %.4f\n" % (tuple(m) + (a, p, x))
                    for m, a, p, x in zip(hkl, amp, phase, w))
    text += " END\n BINResolution %r %r BINs=%d\n" % (DMAX, DMIN, NBIN)
    text += " STATistics SELEction=%s %s COMPleteness OUTPut=st.txt END\n" % (
        SELECTION, " ".join("(%s)" % c for c in COLUMNS))
    text += "".join(" DISPLAY NREF%d=$STATISTICS.%d.NREF\n" % (j, j) for j in range(1, NBIN + 1))
    return text + "END\n"


def main():
    rnd = random.Random(7412)
    pool = classes()
    pick = np.array(rnd.sample(range(len(pool)), COUNT))
    hkl = pool[pick] * np.where(np.array([rnd.random() for _ in pick]) < 0.5, -1, 1)[:, None]
    amp = np.round([rnd.uniform(1, 500) for _ in pick], 4)
    phase = np.round([rnd.uniform(0, 360) for _ in pick], 4)
    w = np.round([rnd.uniform(0, 1) for _ in pick], 4)
    with tempfile.TemporaryDirectory() as tmp:
        out = run(sys.argv[1], script(hkl, amp, phase, w), tmp)
        rows = open(os.path.join(tmp, "st.txt")).read().splitlines()[1:]
    f = amp * np.exp(1j * np.radians(phase))
    values = [np.abs(f), f.real, w * np.abs(f) - 2, np.ones(COUNT)]
    b = bounds()
    sel = w > 0.1
    j = bin_of(s_of(hkl) ** 2, b)
    all_j = bin_of(s_of(pool) ** 2, b)
    bad = []
    if len(rows) != NBIN:
        sys.exit("%d table rows for %d bins" % (len(rows), NBIN))
    for n in range(1, NBIN + 1):
        row = rows[NBIN - n]
        m = sel & (j == n)
        count = int(m.sum())
        expect = [v[m].sum() / max(count, 1) for v in values]
        observed = int(m.sum())
        total = int((all_j == n).sum())
        expect.append(observed / total if total else 0.0)
        # fixed columns: the count in I6 at 26-31, the values in F10.4 from 34
        got = [float(row[33 + 10 * c:43 + 10 * c]) for c in range(len(expect))]
        if int(row[25:31]) != count:
            bad.append("bin %d: count %s, numpy %d" % (n, row[25:31], count))
        sym = re.search(r"^NREF%d=(\S+)" % n, out, re.M)
        if not sym or float(sym.group(1)) != count:
            bad.append("bin %d: $STATISTICS.%d.NREF %s, numpy %d" % (n, n, sym and sym.group(1), count))
        for c, (g, e) in enumerate(zip(got, expect)):
            if abs(g - e) > 5.1e-5:
                bad.append("bin %d column %d: %r, numpy %r" % (n, c + 1, g, e))
    if bad:
        sys.exit("\n".join(bad))
    print("STATistics of %d reflections in %d bins agrees with numpy" % (COUNT, NBIN))


main()
