#!/usr/bin/python3
"""bench_modes beside numpy on the same kind of work: the covariance of 1,000
frames of 1,000 jittered atoms, its inverse, mass weighting and eigh, for ten
groups of 100 atoms and for four of 250; each side the best of three passes
(bench_modes's fastest of three repetitions). No result is compared.

    bench/modes/modes_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
nat, frames = 1000, 1000
rng = np.random.default_rng(1)
i = np.arange(nat)
base = np.stack([3.0 * (i % 10), 3.0 * (i // 10 % 10), 3.0 * (i // 100)], axis=1)
v = (base[None] + 0.1 * rng.normal(size=(frames, nat, 3))).astype("<f4").astype(float).reshape(frames, -1)
mass = np.full(3 * nat, 12.011)


def modes(groups):
    size = 3 * nat // groups
    for g in range(groups):
        x = v[:, g * size:(g + 1) * size]
        c = np.cov(x, rowvar=False, bias=True)
        w = 1 / np.sqrt(mass[g * size:(g + 1) * size])
        np.linalg.eigh(0.001987191 * 298 * np.linalg.inv(c) * np.outer(w, w))


# The statement fixes its algorithms: moment sums frame by frame, the inversion
# by Gauss-Jordan elimination and the engine's one eigen-solver, which packs the
# matrix and runs the Householder reduction, implicit QL and inverse iteration;
# numpy's cov, inv and eigh are blocked BLAS and LAPACK routines. The ratio is theirs.
WHY = ("the statement's frame-by-frame moment sums, Gauss-Jordan inversion and packed Householder, "
       "implicit QL and inverse iteration, against numpy's blocked cov, inv and eigh")

engine = pb.gbench("bench_modes", "--benchmark_repetitions=3")
for groups in (10, 4):
    pb.result("MODEs, %d groups of %d atoms, %d frames" % (groups, nat // groups, frames),
              engine["BM_Modes/%d" % groups]["seconds"], "numpy", pb.best(lambda: modes(groups), 3),
              detail=WHY)
