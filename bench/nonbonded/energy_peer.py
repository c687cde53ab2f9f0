#!/usr/bin/python3
"""Sets the engine's nonbonded energy and gradient of the water-like box of
bench_nonbonded_energy beside OpenMM's CPU platform (one thread) and Reference
platform on the same system and cut-off (CutoffNonPeriodic at CTOFNB, switch
from CTONNB), and the engine's pair search beside scipy's cKDTree (the tree
built and query_pairs at CUTNB), best of PEER_RUNS after a first call as the
engine's repeats are. OpenMM's times are the mean of 20 evaluations on the CPU
platform, 2 on the Reference one, after one. No result is compared (the
engine's list holds the pairs of its groups within CUTNB less the exclusions;
both counts are in the detail).

Usage: energy_peer.py BUILD_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
openmm = pb.peer("openmm")
cKDTree = pb.peer("scipy.spatial").cKDTree

bench = pb.program("bench_nonbonded_energy")
path = os.path.join(pb.scratch(), "box.sys")
pb.run([bench, "--write=" + path])
atoms, bonds = [], []
for line in open(path):
    w = line.split()
    if w[0] == "A":
        atoms.append([float(v) for v in w[1:5]] + [int(w[5])])
    elif w[0] == "B":
        bonds.append((int(w[1]) - 1, int(w[2]) - 1))
xyz = np.array([a[:3] for a in atoms])
n = len(atoms)
EPS, SIG = {1: 0.1521, 2: 0.046}, {1: 3.1507, 2: 0.4}
PEER_RUNS = 5

ours = pb.gbench("bench_nonbonded_energy", "--benchmark_filter=BM_EnergyCurrentLists|BM_Search$")


def openmm_time(platform, repeats):
    system = openmm.System()
    f = openmm.NonbondedForce()
    for x, y, z, q, t in atoms:
        system.addParticle(1.0)
        f.addParticle(q, 0.1 * SIG[t], 4.184 * EPS[t])
    f.createExceptionsFromBonds(bonds, 0.0, 0.0)
    f.setNonbondedMethod(openmm.NonbondedForce.CutoffNonPeriodic)
    f.setCutoffDistance(0.75)
    f.setUseSwitchingFunction(True)
    f.setSwitchingDistance(0.65)
    system.addForce(f)
    props = pb.OPENMM_CPU if platform == "CPU" else {}
    ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName(platform), props)
    ctx.setPositions(xyz * 0.1)
    ctx.getState(getEnergy=True, getForces=True)
    t0 = time.perf_counter()
    for _ in range(repeats):
        ctx.getState(getEnergy=True, getForces=True)
    return (time.perf_counter() - t0) / repeats


energy = ours["BM_EnergyCurrentLists"]["seconds"]
pb.result("nonbonded energy+gradient, %d atoms" % n, energy, "OpenMM", openmm_time("CPU", 20),
          detail="CPU platform, one thread, single precision; ours double")
pb.result("nonbonded energy+gradient, %d atoms" % n, energy, "OpenMM", openmm_time("Reference", 2),
          detail="Reference platform, double precision as ours")
kd = pb.steady(lambda: cKDTree(xyz).query_pairs(8.5, output_type="ndarray"), PEER_RUNS)
pairs = cKDTree(xyz).query_pairs(8.5, output_type="ndarray")
pb.result("pair search at CUTNB, %d atoms" % n, ours["BM_Search"]["seconds"], "scipy", kd,
          detail="cKDTree built and searched, best of %d after a first call: %d pairs within CUTNB; ours %d in "
          "its list" % (PEER_RUNS, len(pairs), ours["BM_Search"].get("pairs", 0)))
