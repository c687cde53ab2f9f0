#!/usr/bin/python3
"""numpy on the work of bench_tsearch, with the ratios to the engine's times:
the quadruple products of the V sweep (8 operators, 20,000 reflections) formed
with einsum and added into the same half grid, and irfftn of a 50^3 map.

    bench/tsearch/tsearch_peer.py BUILD_DIR"""
import json
import os
import subprocess
import sys
import time

import numpy as np

build = os.path.abspath(sys.argv[1])
run = subprocess.run([os.path.join(build, "bin", "bench_tsearch"), "--benchmark_format=json"], check=True,
                     capture_output=True, text=True)
engine = {b["name"].split("/")[0]: b["real_time"] / 1e3 for b in json.loads(run.stdout)["benchmarks"]}

rng = np.random.default_rng(1)
nref, nsym, hmax = 20000, 8, 14
img = rng.integers(-hmax, hmax + 1, (nref, nsym, 3))
amp = rng.uniform(-1, 1, (nref, nsym)) + 1j * rng.uniform(-1, 1, (nref, nsym))
G = (8 * hmax + 2, 8 * hmax + 1, 8 * hmax + 1)
w = np.zeros(G[2] * G[1] * (G[0] // 2 + 1), dtype=complex)
t = time.time()
for lo in range(0, nref, 500):
    a, ac, g = amp[lo:lo + 500], np.conj(amp[lo:lo + 500]), img[lo:lo + 500]
    c = np.einsum("np,nq,ns,nu->npqsu", ac, a, ac, a)
    idx = (g[:, None, None, None, :, :] - g[:, None, None, :, None, :] + g[:, None, :, None, None, :]
           - g[:, :, None, None, None, :])
    keep = idx[..., 0] >= 0
    flat = (idx[..., 2] % G[2]) * G[1] * (G[0] // 2 + 1) + (idx[..., 1] % G[1]) * (G[0] // 2 + 1) + idx[..., 0]
    np.add.at(w, flat[keep], c[keep])
numpy_sweep = time.time() - t

half = rng.uniform(-1, 1, (50, 50, 26)) + 1j * rng.uniform(-1, 1, (50, 50, 26))
best = 1e30
for _ in range(20):
    t = time.time()
    np.fft.irfftn(half, s=(50, 50, 50))
    best = min(best, time.time() - t)

print(f"V sweep, 8 operators, 20,000 reflections: engine {engine['BM_sweep_v']:.3f} s, "
      f"numpy {numpy_sweep:.3f} s, ratio numpy/engine {numpy_sweep / engine['BM_sweep_v']:.1f}")
print(f"shrinking transform of a 50^3 map: engine {engine['BM_shrfft_50'] * 1e3:.3f} ms, "
      f"numpy irfftn {best * 1e3:.3f} ms, ratio numpy/engine {best / engine['BM_shrfft_50']:.2f}")
