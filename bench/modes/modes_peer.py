#!/usr/bin/python3
"""Times numpy on what bench_modes does: the covariance of 1,000 frames of
1,000 jittered atoms, its inverse, mass weighting and eigh, for ten groups of
100 atoms and for four of 250."""
import sys
import time

try:
    import numpy as np
except ImportError as e:
    sys.exit("skipped: numpy is absent (%s)" % e)

nat, frames = 1000, 1000
rng = np.random.default_rng(1)
i = np.arange(nat)
base = np.stack([3.0 * (i % 10), 3.0 * (i // 10 % 10), 3.0 * (i // 100)], axis=1)
v = (base[None] + 0.1 * rng.normal(size=(frames, nat, 3))).astype("<f4").astype(float).reshape(frames, -1)
mass = np.full(3 * nat, 12.011)
for groups in (10, 4):
    t = time.perf_counter()
    size = 3 * nat // groups
    for g in range(groups):
        x = v[:, g * size:(g + 1) * size]
        c = np.cov(x, rowvar=False, bias=True)
        w = 1 / np.sqrt(mass[g * size:(g + 1) * size])
        lam = np.linalg.eigh(0.001987191 * 298 * np.linalg.inv(c) * np.outer(w, w))[0]
    print("numpy: %d groups of %d atoms, %.1f ms" % (groups, nat // groups, 1e3 * (time.perf_counter() - t)))
