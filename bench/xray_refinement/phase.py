"""Times GET_ML and GET_DML with PHI=1 over one block of 10^5 reflections in
the engine (the evaluator's stack entries through the phase peer driver; the
phase tables are built once for the block) against numpy's vectorised sums
over the same 360-point grid (one pass each). No result is compared.
Usage: /usr/bin/python3 phase.py BUILD_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

N = 10**5
DEG, DEG2 = 0.017453292519943334, 0.03490658503988667
CHUNK = 5000  # reflections per numpy pass, to keep the (chunk, 360) arrays in cache-sized pieces


def inputs():
    t = np.arange(N, dtype=float)
    p, q, f = 3 + np.fmod(t * 0.37, 10), np.fmod(t * 0.61, 25) * np.exp(1j * t), 5 + np.fmod(t * 0.13, 15)
    w, g = np.ones(N), np.full(N, -6.0)
    hl = (np.fmod(t * 0.7, 4) - 2, np.fmod(t * 0.3, 4) - 2, np.full(N, 0.5), np.full(N, -0.25))
    return p, q, f, w, g, hl


def tables():
    phi = np.arange(360) * 1.0
    return np.sin(phi * DEG), np.cos(phi * DEG), np.sin(phi * DEG2), np.cos(phi * DEG2)


def sums(gradient, p, q, f, w, g, hl):
    s, c, s2, c2 = tables()
    out = np.empty(N, dtype=complex if gradient else float)
    for lo in range(0, N, CHUNK):
        sl = slice(lo, lo + CHUNK)
        a, b, cc, d = (x[sl, None] for x in hl)
        u = np.exp(g[sl, None] + a * c + b * s + cc * c2 + d * s2)
        z = q[sl, None] + p[sl, None] * (c + 1j * s)
        az = np.abs(z)
        r = az - f[sl, None]
        if gradient:
            out[sl] = 2 * w[sl] * (z * r / np.maximum(az, 1e-10) * u).sum(axis=1)
        else:
            out[sl] = w[sl] * (r * r * u).sum(axis=1)
    return out


def main():
    a = inputs()
    times = [pb.best(lambda: sums(gradient, *a), 1) for gradient in (False, True)]
    out = pb.run([pb.program("phase_peer_driver")], f"bench {N}\n").out
    engine = [float(w) for w in out.split()]
    for name, te, tn in zip(("GET_ML", "GET_DML"), engine, times):
        pb.result(f"{name} over {N} reflections, 360 phases", te, "numpy", tn)


if __name__ == "__main__":
    main()
