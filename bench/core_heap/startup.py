#!/usr/bin/python3
"""Start-up cost of the engine on an empty input: median wall time over a
number of runs and the largest resident set. The fixed records (structure
store, coordinate sets, per-atom energy records, character stack) must not
count here: they are zero-filled storage that is committed only when used.

usage: startup.py [path/to/qvx] [runs]"""
import os
import resource
import statistics
import subprocess
import sys
import time

qvx = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
times = []
for _ in range(runs):
    t0 = time.perf_counter()
    subprocess.run([qvx], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=False)
    times.append(time.perf_counter() - t0)
rss_kb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"qvx start-up on empty input: median {1000 * statistics.median(times):.1f} ms, "
      f"min {1000 * min(times):.1f} ms over {runs} runs; max resident {rss_kb / 1024:.1f} MB")
