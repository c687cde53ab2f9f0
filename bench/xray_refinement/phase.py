"""Times GET_ML and GET_DML with PHI=1 over one block of 10^5 reflections in
the engine (the evaluator's stack entries through the phase peer driver; the
phase tables are built once for the block) against numpy's vectorised sums
over the same 360-point grid, and prints the ratios.
Usage: /usr/bin/python3 phase.py BUILD/tests/phase_peer_driver
"""
import subprocess
import sys
import time

import numpy as np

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
    times = []
    for gradient in (False, True):
        t0 = time.perf_counter()
        sums(gradient, *a)
        times.append(time.perf_counter() - t0)
    out = subprocess.run([sys.argv[1]], input=f"bench {N}\n", capture_output=True, text=True, check=True).stdout
    engine = [float(w) for w in out.split()]
    for name, te, tn in zip(("GET_ML", "GET_DML"), engine, times):
        print(f"{name} over {N} reflections, 360 phases: engine {te:.4f} s, numpy {tn:.4f} s, ratio {te / tn:.3f}")


if __name__ == "__main__":
    main()
