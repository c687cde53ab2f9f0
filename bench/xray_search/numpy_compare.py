#!/usr/bin/python3
"""Rotation peak clustering of 100 peaks under 60 operators on both sides
(3,600 pairs): the engine (bench_xray_search, which also prints its lists and
reduces each head) against a vectorised numpy evaluation of the same squared
distances, every head against every later peak under every pair.

    bench/xray_search/numpy_compare.py BUILD_DIR

The engine's time is the median of three repetitions, numpy's the best of
three. No result is compared."""
import itertools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

N, NOPS = 100, 60


def euler(t1, t2, t3):
    c1, s1, c2, s2, c3, s3 = (f(np.radians(t)) for t in (t1, t2, t3) for f in (np.cos, np.sin))
    return np.array([[-s1 * c2 * s3 + c1 * c3, c1 * c2 * s3 + s1 * c3, s2 * s3],
                     [-s1 * c2 * c3 - c1 * s3, c1 * c2 * c3 - s1 * s3, s2 * c3],
                     [s1 * s2, -c1 * s2, c2]])


i = np.arange(1, N + 1)
R = np.array([euler(a, b, c) for a, b, c in zip(37.0 * i % 360, 11.0 * i % 180, 53.0 * i % 360)])
cube = []
for p in itertools.permutations(range(3)):
    for signs in itertools.product((1, -1), repeat=3):
        m = np.zeros((3, 3))
        for r in range(3):
            m[r, p[r]] = signs[r]
        if round(np.linalg.det(m)) == 1:
            cube.append(m)
C = np.array([cube[s % 24] for s in range(NOPS)])


def distances():
    for j in range(N - 1):
        # left . R(k) . right for every pair and every later peak k
        moved = np.einsum("aij,kjl,blm->abkim", C, R[j + 1:], C, optimize=True)
        ((moved - R[j]) ** 2).sum(axis=(-1, -2))


engine = pb.gbench("bench_xray_search", "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true")
pb.result("rotation peak clustering, 100 x 60 operators", engine["BM_cluster_median"]["seconds"], "numpy",
          pb.best(distances))
