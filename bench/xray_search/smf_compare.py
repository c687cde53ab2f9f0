#!/usr/bin/python3
"""SMF with four Harker operators and IMF with 20 atoms under four operators
on a 64^3 grid: the engine (bench_xray_search_smf) against numpy's vectorised
evaluation of the same minimum functions on the same data.

    bench/xray_search/smf_compare.py BUILD_DIR

The engine's time is the median of three repetitions, numpy's the best of
three. No result is compared."""
import itertools
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

N, NATOMS = 64, 20
i = np.arange(N ** 3)
P = (np.sin(0.37 * i) + 1.0).astype(np.float32).reshape(N, N, N).transpose(2, 1, 0)  # [a, b, c]
HARKER = [((2, 2, 0), (0.5, 0, 0.5)), ((0, 2, 2), (0.5, 0.5, 0)), ((2, 0, 2), (0, 0.5, 0.5)), ((2, 2, 2), (0, 0, 0))]
OPS = [((1, 1, 1), (0, 0, 0)), ((-1, -1, 1), (0.5, 0, 0.5)), ((1, -1, -1), (0.5, 0.5, 0)), ((-1, 1, -1), (0, 0.5, 0.5))]
k = np.arange(NATOMS)
ATOMS = np.stack([30 + 20 * np.sin(0.7 * k), 30 + 20 * np.cos(1.3 * k), 1.9 * k], axis=1) / 64.0
IDX = np.indices((N, N, N)).reshape(3, -1).T


def smf():
    value = np.full(len(IDX), P[0, 0, 0] / 4.0)
    for rot, tr in HARKER:
        h = np.rint(IDX * np.array(rot) + np.array(tr) * N).astype(int) % N
        value = np.minimum(value, P[h[:, 0], h[:, 1], h[:, 2]])
    return value


def imf():
    value = np.full(len(IDX), np.inf)
    for f in ATOMS:
        for rot, tr in OPS:
            u = IDX - (np.array(rot) * f + np.array(tr)) * N
            base = np.floor(u).astype(int)
            d = u - base
            v = np.zeros(len(u))
            for c in itertools.product((0, 1), repeat=3):
                w = np.prod(np.where(np.array(c) == 1, d, 1 - d), axis=1)
                q = (base + np.array(c)) % N
                v += w * P[q[:, 0], q[:, 1], q[:, 2]]
            value = np.minimum(value, v)
    return value


engine = pb.gbench("bench_xray_search_smf", "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true")
for name, work, fn in (("smf", "SMF, four Harker operators, 64^3", smf),
                       ("imf", "IMF, 20 atoms x 4 operators, 64^3", imf)):
    pb.result(work, engine["BM_%s_median" % name]["seconds"], "numpy", pb.best(fn))
