"""Checks the likelihood special functions and the amplitude targets against
scipy on random arguments: each Chebyshev table and U(a, 1/2, z)
and the four intensity series (mpmath) against Kummer's M (mpmath
where present, else scipy.special.hyp1f1), the scaled I0 against i0e, erfc
against erfc (absolutely beyond 26), I1/I0 against i1e/i0e, and MLF, DMLF,
MLFF and MLVF on random acentric and centric reflections of P1 and
P2(1)2(1)2(1) against a numpy evaluation of their formulas with scipy's
Bessel and error functions. Exits 77 when numpy or scipy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
    from scipy import special as sp
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: likelihood peer check skipped")
    sys.exit(77)
try:
    import mpmath
except ImportError:
    mpmath = None

rng = np.random.default_rng(83)
N = 10000
TABLES = [(-0.5, 1, -45), (0.5, 2, -45), (-0.5, 0.5, -30), (0.5, 1.5, -35),
          (0.25, 0.5, -35), (-0.25, 0.5, -35), (0.75, 1.5, -35), (0.25, 1.5, -35)]


def run(lines):
    out = subprocess.run([sys.argv[1]], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return [[float(w) for w in line.split()] for line in out if line]


failures = []


def compare(what, got, want, rtol, atol=0.0):
    got, want = np.asarray(got, float), np.asarray(want, float)
    bad = np.abs(got - want) > rtol * np.abs(want) + atol
    if bad.any():
        i = np.argmax(bad)
        failures.append(f"{what}: {bad.sum()} of {len(got)} off, e.g. {got[i]!r} against {want[i]!r}")


def kummer(a, b, x):
    if mpmath is not None:
        return np.array([float(mpmath.hyp1f1(a, b, v)) for v in x])
    return sp.hyp1f1(a, b, x)


# The truncated tables carry about 1e-14 (37 terms on [-45, 0] reach 1.2e-14).
tol_m = 3e-14 if mpmath is not None else 1e-12
per = N // 8 if mpmath is not None else N
for j, (a, b, c) in enumerate(TABLES, 1):
    x = rng.uniform(c, 0, per)
    got = run([f"cheval {j} {v!r}" for v in x])
    compare(f"table {j}", [g[0] for g in got], kummer(a, b, x), tol_m)

# U(a, 1/2, z) at the orders and arguments the intensity series use: z is
# x^2/2 for x above 4, mostly small; with mpmath a fifth reach z = 400, where
# the high orders come near the smallest reals (mpmath's sum of Kummer
# functions cannot reach farther).
a = rng.integers(1, 505, N // 10 if mpmath is not None else N) / 4
z = rng.uniform(8, 40, len(a))
if mpmath is not None:
    far = rng.random(len(a)) < 0.2
    z[far] = rng.uniform(40, 400, far.sum())
got = [g[0] for g in run([f"chus {u!r} 0.5 {v!r}" for u, v in zip(a, z)])]
if mpmath is not None:
    compare("chus", got, [float(mpmath.hyperu(u, 0.5, v)) for u, v in zip(a, z)], 1e-14, 1e-300)
else:
    compare("chus", got, sp.hyperu(a, 0.5, z), 1e-12)

# The intensity series against direct sums of parabolic cylinder functions
# (mpmath only): e^(x^2/4) D_-(k+1)(x) acentric, e^(x^2/4) D_-(k+1/2)(x) centric.
if mpmath is not None:
    def series(x, c, centric):
        tot, dq, coef = mpmath.mpf(0), mpmath.mpf(0), mpmath.mpf(1)
        for k in range(400):
            if k:
                coef *= mpmath.mpf(c) / k
            t = coef * mpmath.exp(mpmath.mpf(x) ** 2 / 4) * mpmath.pcfd(-(k + 0.5) if centric else -(k + 1), x)
            tot, dq = tot + t, dq + k * t
            if k > 10 and abs(t) < 1e-30 * abs(tot):
                return tot, dq
        return tot, dq

    for which in ("anarg", "aparg", "cnarg", "cparg"):
        lines, want = [], []
        for _ in range(100):
            x = -rng.uniform(0, 6) if which[1] == "n" else rng.uniform(0.01, 8)
            a, b = rng.uniform(0, 2), rng.uniform(0.01, 4)
            tot, dq = series(x, a * b / 2 if which[0] == "c" else a * b, which[0] == "c")
            if which[1] == "n":
                tot, dq = tot * mpmath.exp(-mpmath.mpf(x) ** 2 / 2), dq * mpmath.exp(-mpmath.mpf(x) ** 2 / 2)
            lines.append(f"series {which} {x!r} {a if which[1] == 'n' else a * 0.7071067811865475!r} {b!r}")
            want.append((float(tot), float(dq / b), x))
        got = np.array(run(lines))
        want = np.array(want)
        # chu's large-order expansion carries up to 2e-11 at |x| = 4 into the x <= 4 forms.
        tol = np.where((which[1] == "p") & (want[:, 2] <= 4), 5e-11, 1e-13)
        compare(which + " P", got[:, 0], want[:, 0], tol)
        compare(which + " Q", got[:, 1], want[:, 1], tol)

x = rng.uniform(-60, 60, N)
compare("besei0", [g[0] for g in run([f"besei0 {v!r}" for v in x])], sp.i0e(x), 1e-14)
compare("logi0", [g[0] for g in run([f"logi0 {v!r}" for v in x])], np.log(sp.i0e(x)) + np.abs(x), 1e-14, 1e-15)
compare("similar", [g[0] for g in run([f"similar {v!r}" for v in x])], sp.i1e(x) / sp.i0e(x), 1e-14)
x = rng.uniform(-8, 30, N)
got = np.array([g[0] for g in run([f"derfc {v!r}" for v in x])])
near = np.abs(x) <= 26
compare("derfc", got[near], sp.erfc(x[near]), 1e-12)
compare("derfc beyond 26", got[~near], sp.erfc(x[~near]), 0.0, 1e-300)

# Amplitude targets: the formulas of <F>, V, MLF and DMLF, with the tables'
# Kummer functions written through Bessel and error functions.
RICE, FOLDED = 0.886226925452759, 0.7978845608028645


def expected(acentric, eps, fo, so, fc, d, sd):
    e = np.sqrt(eps) * sd
    afc = abs(fc)
    nu = d * afc
    if e <= 0:
        mean, rho, far = nu, None, True
    else:
        x2 = (nu / e) ** 2
        far = False
        if acentric:
            if x2 < 45:
                u = x2 / 2
                mean = RICE * e * ((1 + x2) * sp.i0e(u) + x2 * sp.i1e(u))
                rho = RICE * d * d / e * (sp.i0e(u) + sp.i1e(u))
            else:
                y = 1 / x2
                mean = nu * (1 + y / 4 * (1 + y / 8 * (1 + 3 * y / 4 * (1 + 25 * y / 16 * (1 + 49 * y / 20 * (1 + 27 * y / 8))))))
                rho = d / afc * (1 - y / 4 * (1 + 3 * y / 8 * (1 + 5 * y / 4 * (1 + 35 * y / 16 * (1 + 63 * y / 20 * (1 + 33 * y / 8))))))
        else:
            z = x2 / 2
            mean = FOLDED * e * (np.exp(-z) + np.sqrt(np.pi * z) * sp.erf(np.sqrt(z))) if z < 30 else nu
            if z < 35:
                m = np.sqrt(np.pi) * sp.erf(np.sqrt(z)) / (2 * np.sqrt(z)) if z > 0 else 1.0
                rho = FOLDED * d * d / e * m
            else:
                rho, far = d / afc, True
    var = e * e + so * so + nu * nu - mean * mean
    mlf = 0.5 * ((fo - mean) ** 2 / var + np.log(var))
    dev = mean - fo
    if e <= 0:
        h = d / afc * (nu - fo) / (e * e + so * so) if afc > 0 else 0.0
    elif far:
        h = rho * dev / var
    else:
        h = (dev * rho + (d * d - mean * rho) * (1 - dev * dev / var)) / var
    g = h * fc
    return [mlf, g.real, g.imag, mean, var]


lines, want = [], []
for i in range(N):
    nsym = 1 if i % 2 == 0 else 4
    acentric = rng.random() < 0.6
    mult = int(rng.choice([1, 2, 4])) if nsym == 4 else 1
    herm = int(rng.random() < 0.8)
    eps = float(((2 * nsym if acentric and herm else nsym) // mult))
    sd = 0.0 if rng.random() < 0.05 else rng.uniform(0.05, 3)
    amp = rng.choice([0.0, rng.uniform(0, 3), rng.uniform(0, 30)], p=[0.02, 0.49, 0.49])
    fc = amp * np.exp(1j * rng.uniform(0, 2 * np.pi))
    fo, so, d = rng.uniform(0, 20), rng.uniform(0.1, 2), rng.uniform(0.2, 1.2)
    lines.append(f"ml {1 if acentric else -1} {mult} {nsym} {herm} {fo!r} {so!r} {fc.real!r} {fc.imag!r} {d!r} {sd!r}")
    want.append(expected(acentric, eps, fo, so, fc, d, sd))
got, want = np.array(run(lines)), np.array(want)
scale = np.abs(want).max(axis=1)
for k, name in enumerate(["MLF", "Re DMLF", "Im DMLF", "MLFF", "MLVF"]):
    # Components of the gradient can vanish; compare them against the row's size.
    # MLF is a sum of two terms of opposite sign near its minimum: absolute 1e-12.
    atol = 1e-12 * scale if k in (1, 2) else 1e-12 if k == 0 else 0.0
    compare(name, got[:, k], want[:, k], 1e-12, atol)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("likelihood functions agree with scipy")
