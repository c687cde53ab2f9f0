#!/usr/bin/python3
"""bench_distance beside general-purpose tools on the same atoms: DISTance
over the pair lists of the 32,768-atom lattice against scipy's cKDTree pairs
within 5 A (and the per-atom minima), and MINDistance of the 2,197-atom
lattice against all its P212121 mates twice: against numpy testing every
pair of atoms under every operator with the nearest lattice translation, the
same pairs as the statement's, and against gemmi's NeighborSearch over the
same mates with the shortest contact it finds (a cell search, the second
row). The engine's times are the benchmark's, the peers' their best of three.
The MINDistance results agree when the peer's shortest contact is the one
the statement's pair test sees (the benchmark's "shortest" counter) to
CONTACT_TOLERANCE A; DISTance compares none.

    bench/distance/distance_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
cKDTree = pb.peer("scipy.spatial").cKDTree
gemmi = pb.optional("gemmi")
CONTACT_TOLERANCE = 1e-6
CELL = (60.0, 64.0, 68.0)
# P212121: rotation rows and the translation in 1/24, as the benchmark installs them
P212121 = (((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0)), ((-1, 0, 0, 12), (0, -1, 0, 0), (0, 0, 1, 12)),
           ((-1, 0, 0, 0), (0, 1, 0, 12), (0, 0, -1, 12)), ((1, 0, 0, 12), (0, -1, 0, 12), (0, 0, -1, 0)))


def lattice(side, spacing):
    i, j, k = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing="ij")
    n = np.arange(1, side ** 3 + 1)
    return np.stack([i.ravel() * spacing + 0.4 * np.sin(1.3 * n), j.ravel() * spacing + 0.4 * np.sin(2.1 * n),
                     k.ravel() * spacing + 0.4 * np.sin(3.7 * n)], axis=1)


def kdtree(xyz):
    tree = cKDTree(xyz)
    tree.query(xyz, k=2, distance_upper_bound=5.0)
    return tree.query_pairs(5.0, output_type="ndarray")


def all_pairs(xyz, block=256):
    """The shortest distance from every atom i to the mates of every atom j >=
    i (not i's own identity copy), each difference wrapped to the nearest
    lattice translation, in blocks of rows against the columns from the
    block's first atom on."""
    ortho = np.diag(CELL)
    frac = xyz @ np.linalg.inv(ortho).T
    ops = np.array(P212121, float)
    copies = [np.mod(frac @ op[:, :3].T + op[:, 3] / 24.0, 1.0) for op in ops]
    n = len(xyz)
    best = min(CELL) ** 2  # the shortest translation bounds the search, as the statement's does
    for a in range(0, n, block):
        b = min(a + block, n)
        ri = copies[0][a:b]
        for q, cj in enumerate(copies):
            d = [ri[:, None, m] - cj[None, a:, m] for m in range(3)]
            for dm in d:
                dm -= np.rint(dm)
            v = [ortho[r, 0] * d[0] + ortho[r, 1] * d[1] + ortho[r, 2] * d[2] for r in range(3)]
            h = v[0] * v[0] + v[1] * v[1] + v[2] * v[2]
            # j before i in the block is the pair (j, i), tested there; i with itself only under another operator
            h[:, :b - a][np.tril_indices(b - a, 0 if q == 0 else -1)] = np.inf
            best = min(best, h.min())
    return np.sqrt(best)


def gemmi_structure(xyz):
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*CELL, 90, 90, 90)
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
    return st


def shortest_contact(st):
    ns = gemmi.NeighborSearch(st[0], st.cell, 5).populate()
    return min((m.dist for m in gemmi.ContactSearch(3.0).find_contacts(ns)), default=float("inf"))


def best_of(fn, *args):
    """fn's value and its best time of three calls."""
    value = fn(*args)
    return pb.best(lambda: fn(*args)), value


engine = pb.gbench("bench_distance")
xyz = lattice(32, 3.0)
t, pairs = best_of(kdtree, xyz)
pb.result("DISTance, %d atoms, pairs within 5 A" % len(xyz), engine["BM_DistanceRmsd"]["seconds"], "scipy", t,
          detail="cKDTree: %d pairs" % len(pairs))
mind = engine["BM_MinDistanceP212121"]
ours = mind["shortest"]
small = lattice(13, 2.2)
t, shortest = best_of(all_pairs, small)
pb.result("MINDistance, %d atoms, all pairs with P212121 mates" % len(small), mind["seconds"], "numpy", t,
          abs(shortest - ours) <= CONTACT_TOLERANCE,
          "shortest contact %.6f A, numpy's %.6f A" % (ours, shortest))
t, shortest = (None, None)
if gemmi:
    t, shortest = best_of(shortest_contact, gemmi_structure(small))
pb.result("MINDistance, 2197 atoms and P212121 mates", mind["seconds"], "gemmi", t,
          None if shortest is None else abs(shortest - ours) <= CONTACT_TOLERANCE,
          "gemmi's cell search, where the statement compares every pair of atoms and mates"
          + ("" if shortest is None else "; shortest contact %.6f A" % shortest))
