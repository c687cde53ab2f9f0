#!/usr/bin/python3
"""AMPLITUDE, EXP and "/" over 10^6 complex elements: the engine's element
operations (bench_xdo_math) against numpy on the same arrays, writing into
preallocated output as the engine writes in place.

    bench/xray_reflections/numpy_compare.py BUILD_DIR

The engine's time is the median of five repetitions, numpy's the best of
nine passes. No result is compared."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

N = 1000000
x = np.arange(N, dtype=float)
a = (10 * np.sin(0.37 * x) + 0.1) + 1j * (10 * np.cos(1.3 * x))
b = (3 * np.cos(0.71 * x) + 0.5) + 1j * (2 * np.sin(0.23 * x) + 0.1)
out = np.empty(N, complex)
real_out = np.empty(N)

numpy_ops = {
    "BM_amplitude": lambda: np.abs(a, out=real_out),
    "BM_exp": lambda: np.exp(a, out=out),
    "BM_divide": lambda: np.divide(a, b, out=out),
}

engine = pb.gbench("bench_xdo_math", "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true")
for name, f in numpy_ops.items():
    pb.result("%s over 10^6 complex elements" % name[3:], engine[name + "_median"]["seconds"], "numpy", pb.best(f, 9))
