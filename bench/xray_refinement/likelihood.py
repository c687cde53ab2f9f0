"""Times MLF and DMLF over one block of 10^6 reflections in the engine (the
stack entries of the expression evaluator, through the likelihood peer
driver) against numpy's vectorised evaluation of the same formulas with
scipy's Bessel and error functions (one pass each). No result is compared.
Usage: /usr/bin/python3 likelihood.py BUILD_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
sp = pb.peer("scipy.special")

N = 10**6
RICE, FOLDED = 0.886226925452759, 0.7978845608028645


def inputs():
    t = np.arange(N, dtype=float)
    fo, so = 5 + np.fmod(t * 0.37, 20), np.ones(N)
    fc = np.fmod(t * 0.61, 25) * np.exp(1j * t)
    d, sd = np.full(N, 0.9), 0.5 + np.fmod(t * 0.13, 3)
    acentric = (np.arange(N) % 5) != 0
    return fo, so, fc, d, sd, acentric


def moments(fo, so, fc, d, sd, acentric):
    e, afc = sd, np.abs(fc)  # eps = 1
    nu = d * afc
    x2 = (nu / e) ** 2
    u, z = x2 / 2, x2 / 2
    rice = RICE * e * ((1 + x2) * sp.i0e(u) + x2 * sp.i1e(u))
    y = 1 / np.maximum(x2, 1e-300)
    asy = nu * (1 + y / 4 * (1 + y / 8 * (1 + 3 * y / 4 * (1 + 25 * y / 16 * (1 + 49 * y / 20 * (1 + 27 * y / 8))))))
    folded = FOLDED * e * (np.exp(-z) + np.sqrt(np.pi * z) * sp.erf(np.sqrt(z)))
    mean = np.where(acentric, np.where(x2 < 45, rice, asy), np.where(z < 30, folded, nu))
    return mean, e * e + so * so + nu * nu - mean * mean, e, nu, afc, x2, y


def mlf(*a):
    fo = a[0]
    mean, var, *_ = moments(*a)
    return 0.5 * ((fo - mean) ** 2 / var + np.log(var))


def dmlf(fo, so, fc, d, sd, acentric):
    mean, var, e, nu, afc, x2, y = moments(fo, so, fc, d, sd, acentric)
    u, z = x2 / 2, x2 / 2
    q = 1 + 3 * y / 8 * (1 + 5 * y / 4 * (1 + 35 * y / 16 * (1 + 63 * y / 20 * (1 + 33 * y / 8))))
    rho_a = np.where(x2 < 45, RICE * d * d / e * (sp.i0e(u) + sp.i1e(u)), d / np.maximum(afc, 1e-300) * (1 - y / 4 * q))
    sz = np.sqrt(np.maximum(z, 1e-300))
    rho_c = np.where(z < 35, FOLDED * d * d / e * np.sqrt(np.pi) * sp.erf(sz) / (2 * sz), d / np.maximum(afc, 1e-300))
    rho = np.where(acentric, rho_a, rho_c)
    dev = mean - fo
    h = (dev * rho + (d * d - mean * rho) * (1 - dev * dev / var)) / var
    return h * fc


def main():
    np.seterr(all="ignore")  # the branches not taken overflow at Fc = 0
    a = inputs()
    times = [pb.best(lambda: f(*a), 1) for f in (mlf, dmlf)]
    out = pb.run([pb.program("likelihood_peer_driver")], f"bench {N}\n").out
    engine = [float(w) for w in out.split()]
    for name, te, tn in zip(("MLF", "DMLF"), engine, times):
        pb.result(f"{name} over {N} reflections", te, "scipy", tn)


if __name__ == "__main__":
    main()
