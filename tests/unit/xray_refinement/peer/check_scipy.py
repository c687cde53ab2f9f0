"""Builds data sets with numpy from known scales and isotropic or anisotropic
B factors (B entering as exp(-0.25 s^2 B)) on monoclinic and orthorhombic
cells, with a little noise on the target, and checks that the engine's damped
least squares reach the scipy.optimize.least_squares minimum of the same
residuals |F_o| - |sum_j K_j e_j F_j| to 1e-4 in every parameter.
Exits 77 when numpy or scipy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
    from scipy.optimize import least_squares
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: scaling peer check skipped")
    sys.exit(77)

DEG = np.pi / 180


def reciprocal(cell):
    a, b, c, al, be, ga = cell
    ca, cb, cg = np.cos(np.array([al, be, ga]) * DEG)
    sa, sb, sg = np.sin(np.array([al, be, ga]) * DEG)
    v = a * b * c * np.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
    astar, bstar, cstar = b * c * sa / v, a * c * sb / v, a * b * sg / v
    cas = (cb * cg - ca) / (sb * sg)
    cbs = (ca * cg - cb) / (sa * sg)
    cgs = (ca * cb - cg) / (sa * sb)
    g = np.array([[astar * astar, astar * bstar * cgs, astar * cstar * cbs],
                  [astar * bstar * cgs, bstar * bstar, bstar * cstar * cas],
                  [astar * cstar * cbs, bstar * cstar * cas, cstar * cstar]])
    return np.array([astar, bstar, cstar]), g


def terms(params, hkl, rlen, g, aniso):
    """exp(-0.25 ...) of one set's B value or tensor at every reflection."""
    if not aniso:
        s2 = np.einsum("ni,ij,nj->n", hkl, g, hkl)
        return np.exp(-0.25 * s2 * params[0])
    x, y, z = (hkl * rlen).T
    b11, b22, b33, b12, b13, b23 = params
    return np.exp(-0.25 * (b11 * x * x + b22 * y * y + b33 * z * z
                           + 2 * (b12 * x * y + b13 * x * z + b23 * y * z)))


def model(free, fsets, hkl, rlen, g, aniso):
    nps = 7 if aniso else 2
    fc = np.zeros(len(hkl), complex)
    for j, f in enumerate(fsets):
        blk = free[j * nps:(j + 1) * nps]
        fc += blk[0] * terms(blk[1:], hkl, rlen, g, aniso) * f
    return np.abs(fc)


def run_case(driver, name, cell, aniso, truth, rng):
    rlen, g = reciprocal(cell)
    hkl = np.array([(h, k, l) for h in range(-5, 6) for k in range(0, 5) for l in range(0, 5)
                    if (h, k, l) != (0, 0, 0)], float)
    nsets = len(truth)
    fsets = [rng.normal(size=len(hkl)) + 1j * rng.normal(size=len(hkl)) for _ in range(nsets)]
    truth = np.concatenate(truth)
    fo = model(truth, fsets, hkl, rlen, g, aniso) * (1 + 0.03 * rng.normal(size=len(hkl)))
    nps = 7 if aniso else 2
    start = np.concatenate([[1.0] + [0.0] * (nps - 1)] * nsets)

    fit = least_squares(lambda x: fo - model(x, fsets, hkl, rlen, g, aniso), start,
                        method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=100000)

    lines = [f"{nsets + 1} 1 {int(aniso)} 0 500 1e-12", " ".join(map(str, cell)), str(len(hkl))]
    for i, (h, k, l) in enumerate(hkl.astype(int)):
        vals = [fo[i], 0.0] + [v for f in fsets for v in (f[i].real, f[i].imag)]
        lines.append(f"{h} {k} {l} " + " ".join(repr(float(v)) for v in vals))
    p0 = [-1.0] + [0.0] * (nps - 1) + list(start)
    lines.append(" ".join(map(repr, p0)))
    lines.append(" ".join(["1"] * nps + ["0"] * (nps * nsets)))
    out = subprocess.run([driver], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    words = out.stdout.split()
    stop, err = int(words[1]), int(words[2])
    got = np.array([float(w) for w in words[3:]])[nps:]
    worst = np.max(np.abs(got - fit.x) / np.maximum(1.0, np.abs(fit.x)))
    ok = err == 0 and worst <= 1e-4
    print(f"{name}: stop {stop}, worst relative difference {worst:.2e}" + ("" if ok else "  FAILED"))
    if not ok:
        print("  engine", got)
        print("  scipy ", fit.x)
    return ok


def main():
    driver = sys.argv[1]
    rng = np.random.default_rng(87)
    mono = (10.0, 12.0, 14.0, 90.0, 105.0, 90.0)
    ortho = (9.0, 11.0, 13.0, 90.0, 90.0, 90.0)
    cases = [
        ("isotropic, monoclinic", mono, False, [[0.8, 15.0], [1.3, -5.0]]),
        ("isotropic, orthorhombic", ortho, False, [[1.7, 25.0], [0.6, 4.0]]),
        ("anisotropic, monoclinic", mono, True, [[0.9, 12.0, 6.0, 18.0, 2.0, -3.0, 1.0],
                                                 [1.2, -4.0, 3.0, 5.0, 0.0, 1.5, -1.0]]),
        ("anisotropic, orthorhombic", ortho, True, [[1.1, 20.0, 8.0, 4.0, 0.0, 0.0, 0.0]]),
    ]
    ok = all([run_case(driver, *case, rng) for case in cases])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
