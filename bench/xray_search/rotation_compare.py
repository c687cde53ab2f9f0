#!/usr/bin/python3
"""The Patterson rotation function, 12,960 Eulerian orientations (10 degree
steps) against 5,000 vectors on a 40^3 map: the engine
(bench_xray_search_rotation) against scipy's map_coordinates (order 1,
grid-wrap) on the same rotated vectors.

    bench/xray_search/rotation_compare.py BUILD_DIR

The engine's time is the median of its three repetitions, scipy's one pass.
No result is compared."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
map_coordinates = pb.peer("scipy.ndimage").map_coordinates
Rotation = pb.peer("scipy.spatial.transform").Rotation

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


engine = pb.gbench("bench_xray_search_rotation", "--benchmark_report_aggregates_only=true")
median = engine["BM_rotation_function/iterations:1/repeats:3_median"]["seconds"]
pb.result("Patterson rotation function, 12,960 angles", median, "scipy", pb.best(numpy_rf, 1))
