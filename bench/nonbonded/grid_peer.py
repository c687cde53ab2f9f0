#!/usr/bin/python3
"""Sets the list builds of bench_nonbonded_energy's water boxes of about 3,000,
30,000 and 100,000 atoms, group by group and through the grid of boxes, beside
scipy's cKDTree query_pairs at CUTNB on the same atoms (the mean of three).
Prints the times, the growth of each from one size to the next, and the
result line of the grid against cKDTree. No result is compared.

Usage: grid_peer.py BUILD_DIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
cKDTree = pb.peer("scipy.spatial").cKDTree

bench = pb.program("bench_nonbonded_energy")
ours = {}
for name, b in pb.gbench("bench_nonbonded_energy", "--benchmark_filter=BM_SearchSized").items():
    ours[(int(name.split("side:")[1].split("/")[0]), int(name.split("grid:")[1].split("/")[0]))] = (
        b["seconds"], int(b["atoms"]))
rows = []
for side in (10, 22, 32):
    path = os.path.join(pb.scratch(), "box%d.sys" % side)
    pb.run([bench, "--write=" + path, "--side=%d" % side])
    xyz = np.array([[float(v) for v in ln.split()[1:4]] for ln in open(path) if ln.startswith("A ")])
    kd = pb.timed(lambda: [cKDTree(xyz).query_pairs(8.5, output_type="ndarray") for _ in range(3)])[0] / 3
    rows.append((ours[(side, 1)][1], ours[(side, 0)][0], ours[(side, 1)][0], kd))
prev = None
for atoms, group, grid, kd in rows:
    growth = "" if prev is None else "growth x%.1f atoms: GROUp x%.1f, GRID x%.1f, cKDTree x%.1f" % (
        atoms / prev[0], group / prev[1], grid / prev[2], kd / prev[3])
    pb.result("pair list by GRID, %d atoms" % atoms, grid, "scipy", kd,
              detail="GROUp %.1f ms; %s" % (group * 1e3, growth) if growth else "GROUp %.1f ms" % (group * 1e3))
    prev = (atoms, group, grid, kd)
