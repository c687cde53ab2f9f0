"""Compares the engine's weighted least-squares fit with an SVD fit in numpy.

Random point sets of 3 to 60 atoms with random weights are fitted by the
driver given as the first argument: noisy rigid copies, exact copies, mirror
images (whose best proper rotation is not the reflection), planar sets (also
with coordinates in the hundreds) and sets on one line. For every case the
r.m.s. difference must equal numpy's within 1e-8 (relative to the set size);
where the best rotation is unique the fitted positions must agree within 1e-6;
the fit must print no warning. Exits 77 when numpy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: superposition peer check skipped")
    sys.exit(77)

rng = np.random.default_rng(20261218)


def rotation():
    q, r = np.linalg.qr(rng.standard_normal((3, 3)))
    q = q * np.sign(np.diag(r))
    if np.linalg.det(q) < 0:
        q[:, 0] = -q[:, 0]
    return q


def moved(a, noise=0.0):
    return a @ rotation().T + rng.uniform(-20, 20, 3) + noise * rng.standard_normal(a.shape)


def cases():
    for n in (3, 4, 7, 12, 30, 60):
        a = rng.uniform(-15, 15, (n, 3))
        yield "noisy", a, moved(a, 0.3), rng.uniform(0.5, 16, n)
        yield "exact", a, moved(a), np.ones(n)
        yield "mirror", a, moved(a * np.array([1, 1, -1]), 0.05), rng.uniform(1, 12, n)
        flat = np.column_stack([rng.uniform(-10, 10, (n, 2)), np.zeros(n)]) @ rotation().T
        yield "planar", flat, moved(flat, 0.1), rng.uniform(1, 3, n)
        yield "planar-exact", flat, moved(flat), np.ones(n)
        yield "planar-large", flat * 30 + 200, moved(flat * 30 + 200), np.ones(n)
        yield "planar-mirror", flat, moved(flat * np.array([-1, 1, 1])), np.ones(n)
    for n in (2, 3, 6):
        line = np.outer(rng.uniform(-5, 5, n), rng.standard_normal(3)) + rng.uniform(-5, 5, 3)
        yield "line", line, moved(line), np.ones(n)


def svd_fit(a, b, w):
    a0 = w @ a / w.sum()
    b0 = w @ b / w.sum()
    h = ((b - b0) * w[:, None]).T @ (a - a0)
    u, s, vt = np.linalg.svd(h)
    d = np.sign(np.linalg.det(vt.T @ u.T)) or 1.0
    r = vt.T @ np.diag([1, 1, d]) @ u.T
    fitted = (b - b0) @ r.T + a0
    rms = np.sqrt(w @ ((fitted - a) ** 2).sum(axis=1) / w.sum())
    # The rotation is unique when the two smallest singular values differ
    # (the smallest may be zero: a flat set is still determined).
    unique = s[1] - s[2] > 1e-6 * s[0] and s[1] > 1e-6 * s[0]
    return rms, fitted, unique


def main():
    driver = sys.argv[1]
    all_cases = list(cases())
    text = []
    for _, a, b, w in all_cases:
        text.append(str(len(a)))
        for i in range(len(a)):
            text.append(" ".join(repr(float(v)) for v in (*a[i], *b[i], w[i])))
    out = subprocess.run([driver], input="\n".join(text) + "\n", capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    failures = 0
    pos = 0
    for name, a, b, w in all_cases:
        messages = []
        while not lines[pos].startswith("RMS "):
            messages.append(lines[pos])
            pos += 1
        rms = float(lines[pos].split()[1])
        fitted = np.array([[float(v) for v in lines[pos + 1 + i].split()] for i in range(len(a))])
        pos += 1 + len(a)
        ref_rms, ref_fit, unique = svd_fit(a, b, w)
        scale = max(1.0, np.abs(a).max())
        problems = []
        if [m for m in messages if m.strip()]:
            problems.append("messages: %r" % messages)
        if abs(rms - ref_rms) > 1e-8 * scale:
            problems.append("rms %.12g, numpy %.12g" % (rms, ref_rms))
        if unique and np.abs(fitted - ref_fit).max() > 1e-6 * scale:
            problems.append("fitted positions differ by %.3g" % np.abs(fitted - ref_fit).max())
        if problems:
            failures += 1
            print("%s (%d atoms): %s" % (name, len(a), "; ".join(problems)))
    print("%d of %d fits agree with numpy" % (len(all_cases) - failures, len(all_cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
