#!/usr/bin/python3
"""The reduction's sort of 10^6 reflections on its six keys (new l, k, h, then
incoming l, k, h; equal rows in storage order), bench_reduction's
BM_ReductionSort, against numpy's lexsort of the same keys as 8-byte integers,
the engine's own width (the detail gives lexsort on 4-byte keys too). The
keys are random indices in an 81 x 93 x 107 box from the counter hash of the
benchmark program, with (|h|, |k|, |l|) as the representative, so that whole
rows repeat. The results agree when the permutations have the same
fingerprint (sum of q perm(q) below 2^52); lexsort is stable, so the two
permutations are the same one.

usage: reduction_sort.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
N = 1000000
NAME = "BM_ReductionSort/%d" % N


def reflections(n):
    """The benchmark program's indices of reflections 0..n-1."""
    with np.errstate(over="ignore"):
        v = (np.arange(n, dtype=np.uint64) + np.uint64(1)) * np.uint64(0x9E3779B97F4A7C15)
        v ^= v >> np.uint64(29)
        v *= np.uint64(0xBF58476D1CE4E5B9)
        v ^= v >> np.uint64(32)
    h = (v % np.uint64(81)).astype(np.int64) - 40
    k = ((v >> np.uint64(21)) % np.uint64(93)).astype(np.int64) - 46
    l = ((v >> np.uint64(42)) % np.uint64(107)).astype(np.int64) - 53
    return h, k, l


def fingerprint(order):
    """sum of q perm(q) over q = 1..n, perm from 1, modulo 2^64, below 2^52."""
    q = np.arange(1, len(order) + 1, dtype=np.uint64)
    return int(np.sum(q * (order.astype(np.uint64) + np.uint64(1)), dtype=np.uint64)) & ((1 << 52) - 1)


def main():
    h, k, l = reflections(N)
    keys = (h, k, l, np.abs(h), np.abs(k), np.abs(l))  # lexsort: the last key first
    narrow = tuple(x.astype(np.int32) for x in keys)
    t_numpy = pb.best(lambda: np.lexsort(keys))
    t_narrow = pb.best(lambda: np.lexsort(narrow))
    ours = pb.gbench("bench_reduction", "--benchmark_filter=BM_ReductionSort", "--benchmark_repetitions=3")[NAME]
    same = int(ours["fingerprint"]) == fingerprint(np.lexsort(keys))
    pb.result("reduction sort, %d reflections" % N, ours["seconds"], "numpy", t_numpy, same,
              "numpy lexsort of 4-byte keys %s" % pb.duration(t_narrow).strip())


if __name__ == "__main__":
    main()
