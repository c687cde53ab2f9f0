"""Compares the engine's element-wise operations with numpy on the same
complex inputs (principal branches, signed zeros, angles in degrees with the
engine's conversion factor), to 1e-12 relative; and the modified Bessel
functions I0, I1, their ratio and its inverse with scipy.special, to the
accuracy of the polynomial approximations, densely across |x| = 3.75.
Exits 77 when numpy or scipy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
    import scipy.special as sp
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: element-operation peer check skipped")
    sys.exit(77)

DEG = 0.017453292519943334
RAD = 57.295779513082195
MOD = 6.2831853071796


def phase(z):
    # numpy's angle, brought into [0, 360) with the engine's offset of 1e-10 rad
    tiny = (np.abs(z.real) < 1e-10) & (np.abs(z.imag) < 1e-10)
    a = np.where(tiny, 1e-10, np.angle(z) + MOD + 1e-10)
    return np.fmod(a, MOD) * RAD + 0j


def real(x):
    return x + 0j


OPS = {
    "+": (lambda a, b: a + b),
    "-": (lambda a, b: a - b),
    "*": (lambda a, b: a * b),
    "/": (lambda a, b: a / b),
    "^": (lambda a, b: np.power(a, b)),
    "CHS": (lambda a, b: -a),
    "EXP": (lambda a, b: np.exp(a)),
    "LOG": (lambda a, b: np.log(a)),
    "LOG10": (lambda a, b: np.log10(a)),
    "SQRT": (lambda a, b: np.sqrt(a)),
    "SIN": (lambda a, b: real(np.sin(a.real * DEG))),
    "COS": (lambda a, b: real(np.cos(a.real * DEG))),
    "TAN": (lambda a, b: real(np.tan(a.real * DEG))),
    "TANH": (lambda a, b: real(np.tanh(a.real))),
    "ATAN": (lambda a, b: real(np.arctan(a.real) * RAD)),
    "ASIN": (lambda a, b: real(np.arcsin(a.real) * RAD)),
    "ACOS": (lambda a, b: real(np.arccos(a.real) * RAD)),
    "REAL": (lambda a, b: real(a.real)),
    "IMAG": (lambda a, b: real(a.imag)),
    "ABS": (lambda a, b: real(np.abs(a))),
    "AMPLITUDE": (lambda a, b: real(np.abs(a))),
    "PHASE": (lambda a, b: phase(a)),
    "CONJUGATE": (lambda a, b: np.conj(a)),
    "SIGN": (lambda a, b: real(np.where(a.real < 0, -1.0, 1.0))),
    "STEP": (lambda a, b: real(np.where(a.real > 0, 1.0, 0.0))),
    "INTEGER": (lambda a, b: real(np.trunc(a.real))),
}


def inputs(rng, n):
    mag = 10.0 ** rng.uniform(-1, 1, n)
    a = mag * np.exp(1j * rng.uniform(-np.pi, np.pi, n))
    b = rng.uniform(-3, 3, n) + 1j * rng.uniform(-3, 3, n)
    # real values with signed zero imaginary parts: the branch cuts of LOG and SQRT
    k = n // 4
    a[:k] = rng.uniform(-20, 20, k) + 0j
    a[k:2 * k] = np.array([complex(x, -0.0) for x in rng.uniform(-20, 20, k)])
    return a, b


def request(word, a, b):
    lines = ["OP %s %d" % (word, len(a))]
    lines += ["%r %r %r %r" % (x.real, x.imag, y.real, y.imag) for x, y in zip(a, b)]
    return "\n".join(lines) + "\n"


def run(driver, requests):
    out = subprocess.run([driver], input="".join(r for _, r, _ in requests), capture_output=True, text=True,
                         check=True).stdout.split("\n")
    results, at = [], 0
    for word, _, n in requests:
        vals = [complex(*map(float, line.split())) for line in out[at:at + n]]
        results.append(np.array(vals))
        at += n
    return results


def close(got, want, rel):
    err = np.abs(got - want)
    return err <= rel * np.maximum(np.abs(want), 1e-300)


def main():
    driver = sys.argv[1]
    rng = np.random.default_rng(7165)
    n = 400
    a, b = inputs(rng, n)
    unit = rng.uniform(-1, 1, n) + 0j
    bad, requests, cases = [], [], []
    for word, f in OPS.items():
        x = unit if word in ("ASIN", "ACOS") else a
        with np.errstate(all="ignore"):
            want = f(x, b)
        requests.append((word, request(word, x, b), n))
        cases.append((word, x, want))
    # Bessel functions and the ratio: polynomials accurate to about 5e-7.
    xs = np.concatenate([rng.uniform(-100, 100, n), 3.75 + np.linspace(-1e-3, 1e-3, 201), [0.0, 3.75, -3.75]])
    big = np.concatenate([xs, rng.uniform(-1e4, 1e4, 50)])
    bessel = [("I0", xs, sp.i0(xs), 1e-6), ("I1", xs, sp.i1(xs), 1e-6),
              ("I1OVERI0", big, sp.i1e(big) / sp.i0e(big), 1.5e-6)]
    for word, x, want, rel in bessel:
        requests.append((word, request(word, x + 0j, np.zeros(len(x), complex)), len(x)))
    targets = np.concatenate([rng.uniform(0, 0.9994, n), [0.5, 0.9, 0.99]])
    requests.append(("I1OVERI0INV", request("I1OVERI0INV", targets + 0j, np.zeros(len(targets), complex)),
                     len(targets)))
    results = run(driver, requests)

    for (word, x, want), got in zip(cases, results):
        ok = close(got, want, 1e-12)
        # a zero imaginary part must keep its sign where the branch depends on it
        if word in ("LOG", "SQRT", "CHS", "CONJUGATE"):
            ok &= np.signbit(got.imag) == np.signbit(want.imag)
        for i in np.nonzero(~ok)[0][:3]:
            bad.append(f"{word}({x[i]!r}, {b[i]!r}): {got[i]!r} against {want[i]!r}")
    for (word, x, want, rel), got in zip(bessel, results[len(cases):]):
        ok = close(got.real, want, rel) & (got.imag == 0)
        for i in np.nonzero(~ok)[0][:3]:
            bad.append(f"{word}({x[i]!r}): {got[i].real!r} against {want[i]!r}")
    inverse = results[-1].real
    ratio = sp.i1e(inverse) / sp.i0e(inverse)
    ok = np.abs(ratio - targets) <= 3e-6
    for i in np.nonzero(~ok)[0][:3]:
        bad.append(f"I1OVERI0INV({targets[i]!r}) = {inverse[i]!r}, whose ratio is {ratio[i]!r}")
    for line in bad[:30]:
        print(line)
    total = sum(r[2] for r in requests)
    print(f"{len(requests)} operations over {total} elements compared with numpy and scipy, {len(bad)} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
