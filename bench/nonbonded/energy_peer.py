#!/usr/bin/python3
"""Sets the engine's nonbonded energy and gradient of the water-like box of
bench_nonbonded_energy beside OpenMM's CPU platform (one thread) and Reference
platform on the same system and cut-off (CutoffNonPeriodic at CTOFNB, switch
from CTONNB), and the engine's pair search beside scipy's cKDTree query_pairs
at CUTNB. Prints the times and the ratios.

Usage: energy_peer.py BUILD/bin/bench_nonbonded_energy
"""
import json
import subprocess
import sys
import tempfile
import time

import numpy as np
import openmm
import scipy.spatial

bench = sys.argv[1]
path = tempfile.mktemp(suffix=".sys")
subprocess.run([bench, "--write=" + path], check=True, capture_output=True)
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

out = subprocess.run([bench, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
ours = {b["name"]: b["real_time"] for b in json.loads(out)["benchmarks"]}  # ms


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
    props = {"Threads": "1"} if platform == "CPU" else {}
    ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName(platform), props)
    ctx.setPositions(xyz * 0.1)
    ctx.getState(getEnergy=True, getForces=True)
    t0 = time.perf_counter()
    for _ in range(repeats):
        ctx.getState(getEnergy=True, getForces=True)
    return 1000 * (time.perf_counter() - t0) / repeats


cpu = openmm_time("CPU", 20)
ref = openmm_time("Reference", 2)
t0 = time.perf_counter()
pairs = scipy.spatial.cKDTree(xyz).query_pairs(8.5, output_type="ndarray")
kd = 1000 * (time.perf_counter() - t0)
e = ours["BM_EnergyCurrentLists"]
s = ours["BM_Search"]
print("atoms %d" % n)
print("energy+gradient: engine %.1f ms, OpenMM CPU (1 thread) %.1f ms, Reference %.1f ms" % (e, cpu, ref))
print("  ratio engine/OpenMM CPU %.2f, engine/Reference %.2f" % (e / cpu, e / ref))
print("search: engine %.1f ms, cKDTree query_pairs %.1f ms (%d pairs within CUTNB)" % (s, kd, len(pairs)))
