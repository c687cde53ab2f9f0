"""Times MLI and MLHL[PHI=5] over one block of 10^6 reflections in the engine
(the stack entries of the expression evaluator, through the ML target peer
driver) against numpy's vectorised evaluation of the same kind of targets,
and prints the ratios. The numpy side evaluates the intensity series to a
fixed 40 orders by the recurrence of the x <= 0 form and the phase target on
the 72-point grid of the same step. Each side takes the best of three runs
(the driver's of three driver runs). No result is compared.
Usage: /usr/bin/python3 ml_targets.py BUILD_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
sp = pb.peer("scipy.special")

N = 10**6
STEP = 5.0
DEGREE = 0.017453292519943334
RUNS = 3


def mli_inputs():
    t = np.arange(N, dtype=float)
    io, si = np.fmod(t * 0.37, 400) - 20, 2 + np.fmod(t * 0.11, 10)
    fc = np.fmod(t * 0.61, 25) * np.exp(1j * t)
    return io, si, fc, 0.9, 0.5 + np.fmod(t * 0.13, 3)


def mli(io, si, fc, d, sd):
    sig, k = sd * sd, np.abs(fc) ** 2
    x, w = si / sig - io / si, si * d * d / (sig * sig)
    c = w * k
    k0 = 1.2533141373155017 * sp.erfcx(x / np.sqrt(2))  # K_0 exp(x^2/2)
    k1 = 1 - x * k0
    p, coef, km, kk = k0 + c * k1, c, k0, k1
    for j in range(1, 40):
        km, kk = kk, (km - x * kk) / (j + 1)
        coef = coef * c / (j + 1)
        p = p + coef * kk
    return io * io / (2 * si * si) + d * d * k / sig - np.log(p / sig)


def mlhl_inputs():
    t = np.arange(N, dtype=float)
    ph = np.fmod(t * 7.3, 360)
    fc = np.fmod(t * 0.61, 25) * np.exp(1j * ph * 0.0174533)
    return (5 + np.fmod(t * 0.37, 20), 1.0, ph, fc, np.fmod(t * 0.7, 4) - 2, np.fmod(t * 0.3, 4) - 2, 0.5, -0.25,
            0.9, 0.5 + np.fmod(t * 0.13, 3))


def mlhl(fo, so, ph, fc, a, b, c, dhl, d, sd):
    phi, afc = ph * DEGREE, np.abs(fc)
    v = 2 * sd * sd + so * so
    x = 2 * fo * d * afc / v
    a1, b1 = a + x * np.cos(phi), b + x * np.sin(phi)
    g = np.arange(int(round(360 / STEP))) * STEP * DEGREE
    total = np.zeros(N)
    top = np.zeros(N)
    chunk = 50000
    for s in range(0, N, chunk):
        e = (a1[s:s + chunk, None] * np.cos(g) + b1[s:s + chunk, None] * np.sin(g) + c * np.cos(2 * g)
             + dhl * np.sin(2 * g))
        top[s:s + chunk] = np.maximum(e.max(axis=1), 0)
        total[s:s + chunk] = np.exp(e - top[s:s + chunk, None]).sum(axis=1)
    return (fo * fo + d * d * afc * afc) / v - (top + np.log(STEP * total))


def main():
    np.seterr(all="ignore")
    times = [pb.best(lambda: f(*a), RUNS) for f, a in ((mli, mli_inputs()), (mlhl, mlhl_inputs()))]
    runs = [pb.run([pb.program("ml_target_peer_driver")], f"bench {N} {STEP}\n").out.split() for _ in range(RUNS)]
    engine = [min(float(r[i]) for r in runs) for i in range(2)]
    for name, te, tn in zip(("MLI", f"MLHL[PHI={STEP:g}]"), engine, times):
        pb.result(f"{name} over {N} reflections", te, "numpy", tn)


if __name__ == "__main__":
    main()
