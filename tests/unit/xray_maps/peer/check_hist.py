"""HISTogram against numpy and scipy. On made-up maps in P1 and P2(1)2(1)2(1)
(a hash of the grid indices, so the densities are irregular), the driver runs
HISTogram and dumps every asymmetric-unit value exactly. numpy, with the slot
rule k = max(1, NINT((v - RHOMIN)/SLOT)), must reproduce every table count;
numpy's mean and standard deviation the XMPST lines to their printed
decimals; the cutoff must equal the density of the slot that holds numpy's
quantile of the counted values (the NCUT-th largest). The expected histogram
at 3.3, 2.2 and 1.5 A must equal a numpy evaluation of the model, with the
parameters interpolated by scipy's Lagrange polynomial, to 1e-10; after
MATCh to a target given as DATA=, the matched map must equal, to one unit in the last place,
the piecewise-linear transformation recomputed in numpy, and numpy's
histogram of it the printed table; matched to its own exported histogram,
the map's histogram must stay within one count per slot.
Exits 77 when numpy or scipy is not installed.
"""
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.interpolate import lagrange
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: HISTogram peer check skipped")
    sys.exit(77)

DRIVER = os.path.abspath(sys.argv[1])
FUNCTION = "MOD(A*A*7 + B*13 + C*C*C*3 + A*B*C*5, 1009)/1009*4 - 1"
GROUPS = [
    ("P1", "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"),
    ("P212121", "A=10 B=11 C=12 ALPHa=90 BETA=90 GAMMa=90\n"
     " SYMMetry=(X,Y,Z) SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)\n"
     " MAPResolution=2\n ASYMmetric=(0<=X<=1/2 and 0<=Y<=1/2 and 0<=Z<1)\n"),
]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def nint(x):
    return math.copysign(math.floor(abs(x) + 0.5), x)


def run(text):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.inp")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([DRIVER, path], capture_output=True, text=True, cwd=d)
    if r.returncode != 0:
        print(r.stdout[-3000:], r.stderr[-3000:])
        sys.exit(1)
    return r.stdout


def blocks(out):
    """The output of each XRAY block and the map dumped after it."""
    res = []
    for part in out.split("@@END")[:-1]:
        lines = part.splitlines()
        vals = np.array([float(l.split()[1]) for l in lines if l.startswith("@@MAP")], dtype=np.float64)
        res.append(([l for l in lines if not l.startswith("@@")], vals))
    return res


def slot_counts(v, rhomin, slot, mbins):
    c = np.zeros(mbins, dtype=np.int64)
    for x in v:
        if not x >= rhomin:
            continue
        k = max(1.0, nint((x - rhomin) / slot))
        if k <= mbins:
            c[int(k) - 1] += 1
    return c


def table(lines):
    """The counts of the printed table (of each HISTogram in the block)."""
    tables, cur = [], None
    for l in lines:
        if l.startswith(" {* density-range"):
            cur = []
            tables.append(cur)
        elif cur is not None and l.startswith("  ") and len(l.split()) == 6:
            cur.append(int(l.split()[2]))
        else:
            cur = None
    return tables


def field(lines, head, key):
    for l in lines:
        if l.startswith(head) and key in l:
            return float(l.split(key)[1].split()[0])
    return None


def statistics(lines, v):
    for head, key, want in ((" XMPST: average", "average =", v.mean()),
                            (" XMPST: r.m.s.", "r.m.s.  =", v.std()),
                            (" XMPST: r.m.s.", "norm =", math.sqrt((v * v).mean()))):
        got = field(lines, head, key)
        check(got is not None and abs(got - want) <= 0.5e-4 + 1e-9, "%s %s %r vs numpy %r" % (head, key, got, want))


def default_slots(v, mbins, lowf):
    rhomin, rhomax = nint(10000 * v.min()) * 0.0001, nint(10000 * v.max()) * 0.0001
    slot = (rhomax - rhomin) / mbins
    if lowf <= 0:
        slot = nint(10000 * slot) * 0.0001
    n = int((rhomax - rhomin) / slot + 0.5)
    return rhomin, slot, n


def cutoff(v, rhomin, slot, mbins, lowf):
    counted = np.array([x for x in v if x >= rhomin and max(1.0, nint((x - rhomin) / slot)) <= mbins])
    ncut = int((1 - lowf) * len(v) + 0.5)
    if ncut > len(counted):
        return rhomin + slot
    q = np.sort(counted)[::-1][ncut - 1]  # numpy's (1 - ncut/n) quantile of the counted values
    return max(1.0, nint((q - rhomin) / slot)) * slot + rhomin


def match_reference(v, target, rhomin, slot, mbins):
    """The rescaling, matching positions, lines and transformation in numpy
    and plain sums, taken in the engine's order of points."""
    n = len(v)
    s = q = 0.0
    for x in v:
        s += x
        q += x * x
    avg = s / n
    rms = math.sqrt(q / n - avg * avg)
    t = m = qq = 0.0
    for i, h in enumerate(target, 1):
        x = i * slot + rhomin
        t += h
        m += h * x
        qq += h * x * x
    mean = m / t
    k = math.sqrt(qq / t - mean * mean) / rms
    v = v.astype(np.float32)
    if abs(k - 1) > 0.01:
        v = ((v.astype(np.float64) - avg) * k + avg).astype(np.float32)
    h1 = slot_counts(v.astype(np.float64), rhomin, slot, mbins) * (100.0 / n)
    x = [0.0] * (mbins + 1)
    g, e = 1e-5, 0
    for j in range(1, mbins + 1):
        g += h1[j - 1]
        while g >= 5e-6 and e <= mbins:
            e += 1
            if e <= mbins:
                g -= target[e - 1]
        if g < 5e-6 and e <= mbins:
            x[j] = e + (g if target[e - 1] < 1e-10 else g / target[e - 1])
        else:
            x[j] = float(mbins) if mbins > x[j - 1] else x[j - 1] + 1
    a = [x[j] - x[j - 1] for j in range(1, mbins + 1)]
    b = [(x[j] * slot + rhomin) - (j * slot + rhomin) * a[j - 1] for j in range(1, mbins + 1)]
    inv = 1.0 / slot
    out = np.empty(n, dtype=np.float32)
    for p, val in enumerate(v.astype(np.float64)):
        sl = int(min(mbins, max(1.0, nint((val - rhomin) * inv)))) - 1
        out[p] = np.float32(val * a[sl] + b[sl])
    return out


# ---- the model, evaluated independently -------------------------------------------------
T1 = np.array([[4.5, 0.119, 0.065, 0.396, 0.167, 0.845, 1.25], [3.5, 0.036, 0.071, 0.378, 0.098, 1.2, 1.52],
               [2.8, -0.028, 0.084, 0.322, 0.059, 1.243, 1.93], [2.2, -0.042, 0.114, 0.225, 0.122, 1.283, 2.73]])
T2 = np.array([[2.2, -0.035, 0.121, 0.23, 0.275, 1.382, 2.73], [1.8, -0.022, 0.134, 0.139, 0.395, 1.54, 3.64],
               [1.4, 0.01, 0.142, 0.074, 0.535, 1.843, 5.5], [1.1, 0.011, 0.211, 0.039, 0.375, 1.382, 8.09],
               [0.9, 0.029, 0.176, 0.02, 0.356, 1.463, 11.45]])


def model(d, mbins, slot, rhomin):
    first = d >= 2.2
    t = T1 if first else T2
    rm, s2, ra, r1, r2, r0 = (lagrange(t[:, 0], t[:, c])(d) for c in range(1, 7))
    e1 = math.exp(-(r1 - rm) ** 2 / s2)
    k = math.sqrt(math.log(r0 / r2))
    j, i = ra / r2, ra / r2 ** 2
    w = 0.5 * (r1 - rm) / s2
    L = (e1 - j * k) / (r1 - r2)
    M = (k + 0.5 / k) * i
    tt = (r1 - r2) ** 2
    N = -(2 * L + e1 * w + M) / tt if first else (2 * L - M - math.sqrt(-3 * M * (4 * L + M))) / (2 * tt)
    a2 = (M + L) / (r1 - r2) - (r1 + 2 * r2) * N
    a1 = -M - 3 * r2 ** 2 * N - 2 * r2 * a2
    a0 = j * k - ((N * r2 + a2) * r2 + a1) * r2
    x = (np.arange(1, mbins + 1) - 0.5) * slot + rhomin
    g = np.exp(-(x - rm) ** 2 / s2)
    cubic = np.polyval([N, a2, a1, a0], x)
    with np.errstate(invalid="ignore", divide="ignore"):
        tail = (ra / x) * np.sqrt(np.log(r0 / x))
    p = np.where(x < r1, g, np.where(x < r2, (g + cubic) / 2, np.where(x < r0, (g + tail) / 2, 0.0)))
    return p * (100 / p.sum())


for name, setup in GROUPS:
    MB, LOWF = 40, 0.3
    target = np.exp(-((np.arange(1, MB + 1) - 14.0) / 7.0) ** 2)
    target = target * (100 / target.sum())
    text = "XRAY\n" + setup + " DECLare NAME=MAP1 DOMAin=REAL END\n DO (MAP1 = %s) (TRUE)\n" % FUNCTION
    text += " HISTogram FROM=MAP1 MBINS=%d END\n HISTogram FROM=MAP1 MBINS=%d LOWFraction=%g END\nEND\n" % (MB, MB, LOWF)
    text += "XRAY HISTogram FROM=MAP1 MATCh SLOT=0.1 RHOMIN=-1 RHOMAX=3 MBINS=%d DATA=\n%s\n END END\n" % (
        MB, "\n".join("%.10f" % p for p in target))
    text += "XRAY DO (MAP1 = %s) (TRUE)\n HISTogram FROM=MAP1 MBINS=%d EXPOrt=own.dat END\n" % (FUNCTION, MB)
    text += " HISTogram FROM=MAP1 MATCh @own.dat END\nEND\n"
    text += "".join("THEO %g %d 0.1 -1\n" % (d, MB) for d in (3.3, 2.2, 1.5)) + "STOP\n"
    out = run(text)
    (first, v), (second, matched), (third, _) = blocks(out)
    print("%s: %d asymmetric-unit points, %d after matching" % (name, len(v), len(matched)))
    check(len(v) > 100 and len(v) == len(matched), "%s: map dumps" % name)
    statistics(first, v)
    tabs = table(first)
    check(len(tabs) == 2, "%s: two tables printed" % name)
    for t, lowf in zip(tabs, (0.0, LOWF)):
        rhomin, slot, n = default_slots(v, MB, lowf)
        want = slot_counts(v, rhomin, slot, n)
        check(list(want) == t, "%s lowf %g: table counts %s vs numpy %s" % (name, lowf, t, list(want)))
        if lowf > 0:
            got = field(first, " XMHICUT:", "cutoff=")
            c = cutoff(v, rhomin, slot, n, lowf)
            check(got is not None and abs(got - c) <= 0.5e-5 + 1e-9, "%s: cutoff %r vs numpy %r" % (name, got, c))
    # after matching: the printed table is numpy's histogram of the map, close to the target
    mt = table(second)
    got = slot_counts(matched, -1.0, 0.1, MB)
    check(len(mt) == 1 and list(got) == mt[0], "%s: matched table %s vs numpy %s" % (name, mt, list(got)))
    ref = match_reference(v, target, -1.0, 0.1, MB)
    m32 = matched.astype(np.float32)
    # one unit in the last place: the percentages read back from text may differ in their last bit
    bad = np.flatnonzero(np.abs(ref - m32) > np.spacing(np.abs(ref)))
    check(bad.size == 0, "%s: matched map differs from numpy's transformation at %d points, first %s" % (
        name, bad.size, [(float(ref[i]), float(m32[i]), float(v[i])) for i in bad[:3]]))
    print("%s: matched histogram within %.2f counts of the target" % (name, np.abs(got - target * len(v) / 100).max()))
    # matched to its own histogram: every slot within one count of where it was
    t = table(third)
    own = slot_counts(v, *default_slots(v, MB, 0.0))
    check(len(t) == 2 and np.abs(np.array(t[1]) - own).max() <= 1, "%s: round trip %s vs %s" % (name, t, list(own)))
    e = [float(l.split()[1]) for l in out.splitlines() if l.startswith("@@E ")]
    for k, d in enumerate((3.3, 2.2, 1.5)):
        ref = model(d, MB, 0.1, -1.0)
        diff = np.abs(np.array(e[k * MB:(k + 1) * MB]) - ref).max()
        check(diff <= 1e-10, "%s: expected histogram at %g differs by %g" % (name, d, diff))

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("HISTogram agrees with numpy and scipy")
