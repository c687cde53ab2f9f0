#!/usr/bin/python3
"""Sets the list builds of bench_nonbonded_energy's water boxes of about 3,000,
30,000 and 100,000 atoms, group by group and through the grid of boxes, beside
scipy's cKDTree query_pairs at CUTNB on the same atoms. Prints the times, the
growth of each from one size to the next, and grid/cKDTree.

Usage: grid_peer.py BUILD/bin/bench_nonbonded_energy
"""
import json
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.spatial

bench = sys.argv[1]
out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_filter=BM_SearchSized"], check=True,
                     capture_output=True, text=True).stdout
ours = {}
for b in json.loads(out)["benchmarks"]:
    ours[(int(b["name"].split("side:")[1].split("/")[0]), int(b["name"].split("grid:")[1].split("/")[0]))] = (
        b["real_time"], int(b["atoms"]))
rows = []
for side in (10, 22, 32):
    path = tempfile.mktemp(suffix=".sys")
    subprocess.run([bench, "--write=" + path, "--side=%d" % side], check=True, capture_output=True)
    xyz = np.array([[float(v) for v in ln.split()[1:4]] for ln in open(path) if ln.startswith("A ")])
    t0 = time.perf_counter()
    for _ in range(3):
        scipy.spatial.cKDTree(xyz).query_pairs(8.5, output_type="ndarray")
    kd = 1000 * (time.perf_counter() - t0) / 3
    rows.append((ours[(side, 1)][1], ours[(side, 0)][0], ours[(side, 1)][0], kd))
prev = None
for atoms, group, grid, kd in rows:
    growth = "" if prev is None else "  growth x%.1f atoms: GROUp x%.1f, GRID x%.1f, cKDTree x%.1f" % (
        atoms / prev[0], group / prev[1], grid / prev[2], kd / prev[3])
    print("atoms %6d: GROUp %9.1f ms, GRID %8.1f ms, cKDTree %8.1f ms, GRID/cKDTree %.2f%s"
          % (atoms, group, grid, kd, grid / kd, growth))
    prev = (atoms, group, grid, kd)
