#!/usr/bin/python3
"""AMPLITUDE, EXP and "/" over 10^6 complex elements: the engine's element
operations (bench_xdo_math) against numpy on the same arrays, writing into
preallocated output as the engine writes in place.

    bench/xray_reflections/numpy_compare.py BUILD_DIR

Prints each time in milliseconds (best of several passes) and the ratios."""
import json
import os
import subprocess
import sys
import timeit

import numpy as np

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

bench = os.path.join(sys.argv[1], "bin", "bench_xdo_math")
run = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5",
                      "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True)
engine = {}
for r in json.loads(run.stdout)["benchmarks"]:
    if r.get("aggregate_name") == "median":
        engine[r["run_name"]] = r["real_time"]

print("%-14s %12s %12s %8s" % ("operation", "engine ms", "numpy ms", "ratio"))
for name, f in numpy_ops.items():
    best = min(timeit.repeat(f, number=1, repeat=9)) * 1e3
    print("%-14s %12.2f %12.2f %8.2f" % (name[3:], engine[name], best, engine[name] / best))
