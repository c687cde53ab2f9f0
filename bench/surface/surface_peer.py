#!/usr/bin/python3
"""Times freesasa's Lee-Richards areas (probe 1.6, one thread) on the lattice
of bench_surface, for the total area beside the benchmark's counter."""
import sys
import time

try:
    import numpy as np
    import freesasa
except ImportError as e:
    sys.exit("skipped: numpy or python3-freesasa is absent (%s)" % e)

side, spacing = 22, 2.8
i, j, k = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing="ij")
n = np.arange(1, side ** 3 + 1)
xyz = np.stack([i.ravel() * spacing + 0.4 * np.sin(1.3 * n), j.ravel() * spacing + 0.4 * np.sin(2.1 * n),
                k.ravel() * spacing + 0.4 * np.sin(3.7 * n)], axis=1)
radii = np.where(n % 2 == 0, 1.1, 1.7)
for slices in (20, 100):
    params = freesasa.Parameters({"algorithm": freesasa.LeeRichards, "probe-radius": 1.6, "n-slices": slices,
                                  "n-threads": 1})
    t = time.perf_counter()
    res = freesasa.calcCoord(xyz.ravel().tolist(), radii.tolist(), params)
    dt = time.perf_counter() - t
    print("freesasa, %d slices per atom: %d atoms, total %.1f A^2, %.1f ms"
          % (slices, len(radii), res.totalArea(), 1e3 * dt))
