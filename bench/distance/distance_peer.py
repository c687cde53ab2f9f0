#!/usr/bin/python3
"""bench_distance beside general-purpose tools on the same atoms: DISTance
over the pair lists of the 32,768-atom lattice against scipy's cKDTree pairs
within 5 A (and the per-atom minima), and MINDistance of the 2,197-atom
lattice against all its P212121 mates against gemmi's NeighborSearch over the
same mates with the shortest contact it finds. The engine's times are the
benchmark's, the peers' one pass each. No result is compared.

    bench/distance/distance_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
cKDTree = pb.peer("scipy.spatial").cKDTree
gemmi = pb.optional("gemmi")


def lattice(side, spacing):
    i, j, k = np.meshgrid(np.arange(side), np.arange(side), np.arange(side), indexing="ij")
    n = np.arange(1, side ** 3 + 1)
    return np.stack([i.ravel() * spacing + 0.4 * np.sin(1.3 * n), j.ravel() * spacing + 0.4 * np.sin(2.1 * n),
                     k.ravel() * spacing + 0.4 * np.sin(3.7 * n)], axis=1)


def kdtree(xyz):
    tree = cKDTree(xyz)
    tree.query(xyz, k=2, distance_upper_bound=5.0)
    return tree.query_pairs(5.0, output_type="ndarray")


def gemmi_structure(xyz):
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
    return st


def shortest_contact(st):
    ns = gemmi.NeighborSearch(st[0], st.cell, 5).populate()
    return min((m.dist for m in gemmi.ContactSearch(3.0).find_contacts(ns)), default=float("inf"))


engine = pb.gbench("bench_distance")
xyz = lattice(32, 3.0)
t, pairs = pb.timed(kdtree, xyz)
pb.result("DISTance, %d atoms, pairs within 5 A" % len(xyz), engine["BM_DistanceRmsd"]["seconds"], "scipy", t,
          detail="cKDTree: %d pairs" % len(pairs))
t, shortest = (None, None)
if gemmi:
    t, shortest = pb.timed(shortest_contact, gemmi_structure(lattice(13, 2.2)))
pb.result("MINDistance, 2197 atoms and P212121 mates", engine["BM_MinDistanceP212121"]["seconds"], "gemmi", t,
          detail="" if shortest is None else "gemmi: shortest contact %.3f A" % shortest)
