"""Compares the engine's symmetric eigen-solvers with numpy.linalg.eigh.

Random symmetric matrices of 1 to 300 rows, among them matrices with repeated
and clustered eigenvalues, block-diagonal (split) and diagonal matrices, are
diagonalised by the driver given as the first argument. For every matrix:
eigenvalues ascending and equal to numpy's within 1e-10 of the largest
magnitude, residuals |A v - l v| and orthonormality within 1e-9 (relative to
the matrix norm), and, for well separated eigenvalues, the same vectors as
numpy's up to sign. Exits 77 when numpy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: eigen-solver peer check skipped")
    sys.exit(77)

rng = np.random.default_rng(20261218)


def random_orthogonal(n):
    q, r = np.linalg.qr(rng.standard_normal((n, n)))
    return q * np.sign(np.diag(r))


def with_spectrum(values):
    q = random_orthogonal(len(values))
    a = (q * np.asarray(values)) @ q.T
    return (a + a.T) / 2


def cases():
    yield "d", np.array([[3.5]]), 1
    yield "d", np.diag([4.0, -1.0, 2.0, 0.5, 2.0]), 5
    yield "d", np.zeros((4, 4)), 4
    for n in (2, 3, 4, 5, 7, 10, 16, 25, 40, 64, 100, 150, 200, 300):
        m = rng.uniform(-1, 1, (n, n))
        yield "d", (m + m.T) / 2, n
    for n in rng.integers(3, 301, 16):
        m = rng.standard_normal((n, n))
        yield "d", (m + m.T) / 2, int(n)
    for n in (3, 10, 50, 200):
        u = rng.standard_normal(n)
        yield "d", np.eye(n) + np.outer(u, u), n
    for n in (6, 30, 120):
        vals = np.repeat(rng.uniform(-5, 5, n // 3), 3)
        yield "d", with_spectrum(vals), n
    for n in (8, 60):
        vals = np.sort(rng.uniform(-1, 1, n))
        vals[1::2] = vals[0::2] + 1e-9
        yield "d", with_spectrum(vals), n
    for n in (12, 90):
        a = np.zeros((n, n))
        k = 0
        while k < n:
            b = min(n - k, int(rng.integers(1, 6)))
            m = rng.uniform(-2, 2, (b, b))
            a[k:k + b, k:k + b] = (m + m.T) / 2
            k += b
        yield "d", a, n
    for n in (20, 250):
        d = rng.uniform(-3, 3, n)
        e = rng.uniform(-1, 1, n - 1) * 10.0 ** rng.integers(-14, 1, n - 1)
        yield "d", np.diag(d) + np.diag(e, 1) + np.diag(e, -1), n
    for n in (9, 40, 180):
        m = rng.uniform(-1, 1, (n, n))
        yield "g", (m + m.T) / 2, max(1, n // 3)
    m = rng.uniform(-1, 1, (30, 30))
    yield "g", (m + m.T) / 2, 0


def run(driver, todo):
    text = []
    for mode, a, nev in todo:
        n = a.shape[0]
        text.append(f"{mode} {n} {nev}")
        text.extend(repr(float(x)) for x in a.flatten(order="F"))
    out = subprocess.run([driver], input="\n".join(text) + "\n", capture_output=True,
                         text=True, check=True).stdout.split()
    pos = 0
    results = []
    for mode, a, nev in todo:
        n = a.shape[0]
        if mode == "d":
            nev = n
        assert out[pos] == "IERR", out[pos:pos + 3]
        ierr = int(out[pos + 1])
        pos += 2
        root = np.array(out[pos:pos + n], dtype=float)
        pos += n
        vect = np.array(out[pos:pos + n * nev], dtype=float).reshape((n, nev), order="F")
        pos += n * nev
        results.append((ierr, root, vect))
    return results


def check(idx, mode, a, nev, ierr, root, vect):
    n = a.shape[0]
    where = f"case {idx} ({mode}, N={n}, NEV={nev})"
    if ierr != 0:
        return [f"{where}: IERR={ierr}"]
    bad = []
    lam, vec = np.linalg.eigh(a)
    scale = max(1.0, float(np.max(np.abs(lam))))
    if np.any(np.diff(root) < 0):
        bad.append(f"{where}: eigenvalues not ascending")
    dl = float(np.max(np.abs(root - lam)))
    if dl > 1e-10 * scale:
        bad.append(f"{where}: eigenvalues differ from numpy by {dl:.3e}")
    if nev == 0:
        return bad
    res = float(np.max(np.linalg.norm(a @ vect - vect * root[:nev], axis=0)))
    if res > 1e-9 * scale:
        bad.append(f"{where}: residual {res:.3e}")
    orth = float(np.max(np.abs(vect.T @ vect - np.eye(nev))))
    if orth > 1e-9:
        bad.append(f"{where}: orthonormality off by {orth:.3e}")
    gaps = np.full(n, np.inf)
    if n > 1:
        g = np.diff(lam)
        gaps[:-1] = g
        gaps[1:] = np.minimum(gaps[1:], g)
    for k in range(nev):
        if gaps[k] > 1e-3 * scale:
            dv = min(np.linalg.norm(vect[:, k] - vec[:, k]), np.linalg.norm(vect[:, k] + vec[:, k]))
            if dv > 1e-8:
                bad.append(f"{where}: vector {k + 1} differs from numpy by {dv:.3e}")
                break
    return bad


def main():
    driver = sys.argv[1]
    todo = list(cases())
    bad = []
    for idx, ((mode, a, nev), (ierr, root, vect)) in enumerate(zip(todo, run(driver, todo)), 1):
        bad += check(idx, mode, a, nev if mode == "g" else a.shape[0], ierr, root, vect)
    for line in bad:
        print(line)
    failed = len({b.split(":")[0] for b in bad})
    print(f"eigen-solvers against numpy: {len(todo)} matrices, {failed} with differences")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
