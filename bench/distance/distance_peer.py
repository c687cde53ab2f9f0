#!/usr/bin/python3
"""Sets bench_distance beside general-purpose tools on the same atoms:
scipy's cKDTree pairs within 5 A (and the per-atom minima) of the 32,768-atom
lattice, and gemmi's NeighborSearch over the P212121 mates of the 2,197-atom
lattice with the shortest contact it finds."""
import sys
import time

try:
    import numpy as np
    from scipy.spatial import cKDTree
except ImportError as e:
    sys.exit("skipped: numpy or scipy is absent (%s)" % e)


def lattice(side, spacing):
    i, j, k = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing="ij")
    n = np.arange(1, side ** 3 + 1)
    return np.stack([i.ravel() * spacing + 0.4 * np.sin(1.3 * n), j.ravel() * spacing + 0.4 * np.sin(2.1 * n),
                     k.ravel() * spacing + 0.4 * np.sin(3.7 * n)], axis=1)


xyz = lattice(32, 3.0)
t = time.perf_counter()
tree = cKDTree(xyz)
d, _ = tree.query(xyz, k=2, distance_upper_bound=5.0)
pairs = tree.query_pairs(5.0, output_type="ndarray")
print("cKDTree: %d atoms, %d pairs within 5 A, %.1f ms" % (len(xyz), len(pairs), 1e3 * (time.perf_counter() - t)))

try:
    import gemmi
except ImportError as e:
    sys.exit("gemmi skipped: %s" % e)
xyz = lattice(13, 2.2)
st = gemmi.Structure()
st.cell = gemmi.UnitCell(60, 64, 68, 90, 90, 90)
st.spacegroup_hm = "P 21 21 21"
model = gemmi.Model("1")
chain = gemmi.Chain("A")
for n, p in enumerate(xyz):
    res = gemmi.Residue()
    res.name, res.seqid = "X", gemmi.SeqId(n + 1, " ")
    atom = gemmi.Atom()
    atom.name, atom.pos = "C", gemmi.Position(*p)
    res.add_atom(atom)
    chain.add_residue(res)
model.add_chain(chain)
st.add_model(model)
st.setup_cell_images()  # the mates come from the space group set above
t = time.perf_counter()
ns = gemmi.NeighborSearch(st[0], st.cell, 5).populate()
best = min((m.dist for m in gemmi.ContactSearch(3.0).find_contacts(ns)), default=float("inf"))
print("gemmi: %d atoms, shortest contact %.3f A, %.1f ms" % (len(xyz), best, 1e3 * (time.perf_counter() - t)))
