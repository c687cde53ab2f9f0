#!/usr/bin/python3
"""One Cartesian dynamics step of the benchmark's 20,000-atom chain (bonds and
angles, the same geometry and force constants) in an independent engine,
OpenMM's Verlet integrator on its CPU platform with one thread (the mean of
1000 steps), against the engine's BM_Step. No result is compared.
Usage: openmm_step.py BUILD_DIR"""
import math
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
openmm = pb.optional("openmm") or pb.peer("simtk.openmm")
u = pb.optional("openmm.unit") or pb.peer("simtk.unit")

N, KJ = 20000, 4.184
t = 1.7 * np.arange(1, N + 1)
x = np.stack([2.3 * np.cos(t), 2.3 * np.sin(t), 0.4 * np.arange(1, N + 1)], axis=1)
system = openmm.System()
for _ in range(N):
    system.addParticle(12.0)
bonds, angles = openmm.HarmonicBondForce(), openmm.HarmonicAngleForce()
for b in range(N - 1):
    bonds.addBond(b, b + 1, np.linalg.norm(x[b + 1] - x[b]) / 10, 2 * 300.0 * KJ * 100)
for a in range(N - 2):
    p, q = x[a] - x[a + 1], x[a + 2] - x[a + 1]
    theta = math.acos(np.dot(p, q) / np.linalg.norm(p) / np.linalg.norm(q))
    angles.addAngle(a, a + 1, a + 2, theta, 2 * 50.0 * KJ)
system.addForce(bonds)
system.addForce(angles)
integ = openmm.VerletIntegrator(0.001 * u.picoseconds)
# The CPU platform with one thread where the installed build has it (Debian's
# has only the Reference platform).
names = [openmm.Platform.getPlatform(i).getName() for i in range(openmm.Platform.getNumPlatforms())]
if "CPU" in names:
    platform = "CPU"
    ctx = openmm.Context(system, integ, openmm.Platform.getPlatformByName("CPU"), pb.OPENMM_CPU)
else:
    platform = "Reference"
    ctx = openmm.Context(system, integ, openmm.Platform.getPlatformByName("Reference"))
ctx.setPositions(x / 10 * u.nanometer)
v = np.stack([0.01 * np.sin(3 * t), 0.01 * np.cos(5 * t), 0 * t], axis=1) * 20.45482949774598 / 10
ctx.setVelocities(v * u.nanometer / u.picosecond)
integ.step(50)
steps = 1000
t0 = time.perf_counter()
integ.step(steps)
ctx.getState(getPositions=True)
peer = (time.perf_counter() - t0) / steps

run = pb.gbench("bench_dynamics", "--benchmark_filter=BM_Step")["BM_Step/iterations:20/manual_time"]
pb.result("dynamics step, 20,000-atom chain", run["seconds"], "OpenMM", peer,
          detail="%s platform; %.1f%% of ours outside the energy driver" % (platform, 100 * run["outside"]))
