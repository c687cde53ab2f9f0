#!/usr/bin/python3
"""The exclusion build beside OpenMM's exceptions from the same bonds: the
alkane chain of bench_nonbonded (carbons 1..n in a chain, their hydrogens
after them), n chosen for about ATOMS atoms.

    bench/nonbonded/exclusions_peer.py BUILD_DIR [ATOMS]

Prints OpenMM's seconds for createExceptionsFromBonds, then the engine's line
of bench_nonbonded for the same size."""
import subprocess
import sys
import time

try:
    import openmm
except ImportError:
    print("OpenMM (python3-simtk) is not installed for /usr/bin/python3")
    sys.exit(77)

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
t = time.perf_counter()
force.createExceptionsFromBonds(bonds, 0.5, 0.5)
print("OpenMM createExceptionsFromBonds: %d atoms, %d bonds, %d exceptions: %.1f ms"
      % (3 * n + 2, len(bonds), force.getNumExceptions(), 1000 * (time.perf_counter() - t)))
subprocess.run([sys.argv[1] + "/bin/bench_nonbonded", "--benchmark_filter=BM_Exclusions/%d$" % atoms], check=True)
