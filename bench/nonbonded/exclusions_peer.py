#!/usr/bin/python3
"""The exclusion build beside OpenMM's exceptions from the same bonds: the
alkane chain of bench_nonbonded (carbons 1..n in a chain, their hydrogens
after them), n chosen for about ATOMS atoms.

    bench/nonbonded/exclusions_peer.py BUILD_DIR [ATOMS]

OpenMM's createExceptionsFromBonds is timed once; the engine's time is
bench_nonbonded's for the same size. No result is compared."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

openmm = pb.peer("openmm")
atoms = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
n = (atoms - 2) // 3
bonds, h = [], n
for c in range(1, n + 1):
    if c > 1:
        bonds.append((c - 2, c - 1))
    for _ in range(3 if c in (1, n) else 2):
        bonds.append((c - 1, h))
        h += 1
force = openmm.NonbondedForce()
for _ in range(3 * n + 2):
    force.addParticle(0.0, 1.0, 0.0)
t, _ = pb.timed(force.createExceptionsFromBonds, bonds, 0.5, 0.5)
engine = pb.gbench("bench_nonbonded", "--benchmark_filter=BM_Exclusions/%d$" % atoms)
pb.result("exclusion lists, %d atoms" % (3 * n + 2), engine["BM_Exclusions/%d" % atoms]["seconds"], "OpenMM", t,
          detail="createExceptionsFromBonds: %d bonds, %d exceptions" % (len(bonds), force.getNumExceptions()))
