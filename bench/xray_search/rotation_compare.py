#!/usr/bin/python3
"""The Patterson rotation function, 12,960 Eulerian orientations (10 degree
steps) against 5,000 vectors on a 40^3 map: the engine
(bench_xray_search_rotation) against scipy's map_coordinates (order 1,
grid-wrap) on the same rotated vectors.

    bench/xray_search/rotation_compare.py BUILD_DIR

Prints both times in seconds and their ratio."""
import json
import os
import subprocess
import sys
import timeit

import numpy as np
from scipy.ndimage import map_coordinates
from scipy.spatial.transform import Rotation

N, NVEC = 40, 5000
i = np.arange(NVEC)
h = 1.0 + i % 17
vec = np.stack([20.0 * np.sin(0.13 * i), 20.0 * np.cos(0.29 * i), 0.004 * i - 10.0])
flat = np.sin(0.37 * np.arange((N + 1) ** 3)) + 1.0
ucell = flat.reshape(N + 1, N + 1, N + 1).transpose(2, 1, 0)[:N, :N, :N]
angles = [(t1, t2, t3) for t2 in range(0, 100, 10) for t3 in range(0, 360, 10) for t1 in range(0, 360, 10)]
U = Rotation.from_euler("ZXZ", angles, degrees=True).inv().as_matrix()
tr = N / 60.0


def numpy_rf():
    out = np.empty(len(U))
    for k, u in enumerate(U):
        out[k] = np.mean(h * map_coordinates(ucell, tr * (u @ vec), order=1, mode="grid-wrap"))
    return out


bench = os.path.join(sys.argv[1], "bin", "bench_xray_search_rotation")
run = subprocess.run([bench, "--benchmark_format=json", "--benchmark_report_aggregates_only=true"],
                     capture_output=True, text=True, check=True)
engine = next(r["real_time"] for r in json.loads(run.stdout)["benchmarks"] if r.get("aggregate_name") == "median")
best = min(timeit.repeat(numpy_rf, number=1, repeat=1))
print("%-18s %12s %12s %8s" % ("operation", "engine s", "scipy s", "ratio"))
print("%-18s %12.3f %12.3f %8.2f" % ("rotation function", engine / 1e3, best, engine / 1e3 / best))
