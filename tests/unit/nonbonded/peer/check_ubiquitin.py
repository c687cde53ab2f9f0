"""The engine's van der Waals and electrostatic energies and gradients of the
ubiquitin fixture against OpenMM's Reference platform, for each kernel.

The engine first writes the structure, parameter and coordinate files; every
later run reads those files back, and the OpenMM System is built by hand from
the same files, so both sides see the same numbers:

- TRUNcation with CUTNB=1000 and INHIbit=0 (E14Fac 1 and 0.5) against a
  NonbondedForce without cut-off whose exceptions zero the 1-2 and 1-3 pairs
  and give the 1-4 pairs their 1-4 Lennard-Jones values and E14Fac times the
  charge product (charges scaled to the engine's Coulomb constant);
- each switched or shifted kernel against a CustomNonbondedForce with the
  engine's formula in Angstrom and kcal (cubic switch in r^2, the shift,
  force shift or r-dielectric term, the INHIbit floor), CutoffNonPeriodic at
  CTOFNB, the 1-2, 1-3 and 1-4 pairs excluded there and the 1-4 pairs added
  by a CustomBondForce with the 1-4 values.

Energies to 1e-8 relative, gradients (-F/41.84) to 1e-7 of the largest.
Exits 77 when OpenMM (python3-simtk) or numpy is not installed for /usr/bin/python3.
"""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import openmm
    import openmm.unit as u
except ImportError as e:
    print("skipped: OpenMM (python3-simtk) or numpy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = sys.argv[1]
fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "ubiquitin")
KJ = 4.184
C332 = 332.0636


def openmm_coulomb():
    """OpenMM's Coulomb constant (kJ nm), as its own NonbondedForce applies it."""
    system, f = openmm.System(), openmm.NonbondedForce()
    for _ in range(2):
        system.addParticle(1.0)
        f.addParticle(1.0, 0.1, 0.0)
    system.addForce(f)
    ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName("Reference"))
    ctx.setPositions([[0, 0, 0], [1, 0, 0]])
    return ctx.getState(getEnergy=True).getPotentialEnergy().value_in_unit(u.kilojoule_per_mole)


# Charges scaled by this give the engine's Coulomb constant.
QSCALE = np.sqrt(C332 * KJ / 10.0 / openmm_coulomb())

work = tempfile.mkdtemp(prefix="qvx_ubiquitin_peer_")


def driver_run(commands):
    with open(os.path.join(work, "cmd.inp"), "w") as f:
        f.write("SET MESSage=OFF END\n" + commands)
    out = subprocess.run([driver, "cmd.inp"], cwd=work, capture_output=True, text=True, check=True).stdout
    e = [ln.split() for ln in out.splitlines() if ln.startswith("E ")]
    g = np.array([ln.split()[2:] for ln in out.splitlines() if ln.startswith("G ")], dtype=float)
    return [float(v) for v in e[-1][1:3]], g, out


driver_run("STRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\nPARAmeter @%s/ubiquitin.par END\n"
           "WRITe PSF OUTPut=engine.psf END\nWRITe PARAmeter OUTPut=engine.par END\n"
           "WRITe COORdinates OUTPut=engine.pdb END\n" % (fixture, fixture, fixture))


def read_psf(path):
    lines = open(path).read().split("\n")
    atoms, bonds = [], []
    for i, line in enumerate(lines):
        if "!NATOM" in line:
            n = int(line.split()[0])
            for w in (lines[i + 1 + k].split() for k in range(n)):
                atoms.append((w[5], float(w[6])))
        if "!NBOND" in line:
            n = int(line.split()[0])
            vals, j = [], i + 1
            while len(vals) < 2 * n:
                vals += [int(x) for x in lines[j].split()]
                j += 1
            bonds = [(a - 1, b - 1) for a, b in zip(vals[0::2], vals[1::2])]
    return atoms, bonds


atoms, bonds = read_psf(os.path.join(work, "engine.psf"))
lj = {}
for line in open(os.path.join(work, "engine.par")):
    w = line.split()
    if w and w[0].upper().startswith("NONB"):
        lj[w[1]] = tuple(float(v) for v in w[2:6])
    if w and w[0].upper().startswith("NBFI"):
        raise SystemExit("the parameter file has pair-specific values this check does not model")
xyz = np.array([[float(ln[30:38]), float(ln[38:46]), float(ln[46:54])]
                for ln in open(os.path.join(work, "engine.pdb")) if ln.startswith("ATOM")])
n = len(atoms)
assert xyz.shape == (n, 3)

# Bond distances up to 3 from the bonds: 1-2 and 1-3 pairs are excluded, 1-4 pairs listed apart.
nbr = [set() for _ in range(n)]
for a, b in bonds:
    nbr[a].add(b)
    nbr[b].add(a)
near, pairs14 = set(), set()
for a in range(n):
    seen = {a: 0}
    front = [a]
    for d in (1, 2, 3):
        front = [c for f in front for c in nbr[f] if c not in seen]
        for c in front:
            seen.setdefault(c, d)
    for c, d in seen.items():
        if c > a and d in (1, 2):
            near.add((a, c))
        if c > a and d == 3:
            pairs14.add((a, c))

q = np.array([c for _, c in atoms])
eps = np.array([lj[t][0] for t, _ in atoms])
sig = np.array([lj[t][1] for t, _ in atoms])
eps14 = np.array([lj[t][2] for t, _ in atoms])
sig14 = np.array([lj[t][3] for t, _ in atoms])


def openmm_energies(forces):
    system = openmm.System()
    for _ in range(n):
        system.addParticle(1.0)
    for g, f in forces:
        f.setForceGroup(g)
        system.addForce(f)
    ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName("Reference"))
    ctx.setPositions(xyz * 0.1)
    out = []
    for g in (1, 2):
        s = ctx.getState(getEnergy=True, groups={g})
        out.append(s.getPotentialEnergy().value_in_unit(u.kilojoule_per_mole) / KJ)
    f = ctx.getState(getForces=True).getForces(asNumpy=True).value_in_unit(u.kilojoule_per_mole / u.nanometer)
    return out, -f / (10 * KJ)


def truncation(e14fac):
    vdw, elec = openmm.NonbondedForce(), openmm.NonbondedForce()
    for i in range(n):
        vdw.addParticle(0.0, 0.1 * sig[i], KJ * eps[i])
        elec.addParticle(QSCALE * q[i], 0.1, 0.0)
    for a, b in near:
        vdw.addException(a, b, 0.0, 0.1, 0.0)
        elec.addException(a, b, 0.0, 0.1, 0.0)
    for a, b in pairs14:
        vdw.addException(a, b, 0.0, 0.05 * (sig14[a] + sig14[b]), KJ * np.sqrt(eps14[a] * eps14[b]))
        elec.addException(a, b, QSCALE ** 2 * q[a] * q[b] * e14fac, 0.1, 0.0)
    for f in (vdw, elec):
        f.setNonbondedMethod(openmm.NonbondedForce.NoCutoff)
    return openmm_energies([(1, vdw), (2, elec)])


ELEC = {
    "shift": "qq*max(0,1-s/c2off)^2/rr",
    "fshift": "qq*(1/rr+rr^bb/(bb*R^(bb+1))-(bb+1)/(bb*R))*step(R-rr)",
    "rdie": "qq/s*sw",
}
COMMON = ("sw=(c2off-ru)^2*(c2off-ru-3*(c2on-ru))/(c2off-c2on)^3; ru=min(max(s,c2on),c2off);"
          "rr=sqrt(s); s=max(ra*ra,(inh*1.122462048309373*sig)^2); ra=10*r;"
          "c2on=%r; c2off=%r; R=%r; bb=%r; inh=%r;")


def switched(form, ctonnb=6.5, ctofnb=7.5, bshfo=1.0, inhibit=0.25, epsilon=1.0):
    common = COMMON % (ctonnb ** 2, ctofnb ** 2, ctofnb, bshfo, inhibit)
    vdw_e = "%r*sw*4*ep*(sig^12/s^6-sig^6/s^3);" % KJ + common
    elec_e = "%r*%s;" % (KJ, ELEC[form]) + common
    pair_nb = "sig=0.5*(sig1+sig2); ep=sqrt(ep1*ep2); qq=%r*q1*q2" % (C332 / epsilon)
    forces = []
    for g, e in ((1, vdw_e), (2, elec_e)):
        f = openmm.CustomNonbondedForce(e + pair_nb)
        for p in ("sig", "ep", "q"):
            f.addPerParticleParameter(p)
        for i in range(n):
            f.addParticle([sig[i], eps[i], q[i]])
        for a, b in near | pairs14:
            f.addExclusion(a, b)
        f.setNonbondedMethod(openmm.CustomNonbondedForce.CutoffNonPeriodic)
        f.setCutoffDistance(0.1 * ctofnb)
        b14 = openmm.CustomBondForce(e.rstrip(";"))
        for p in ("sig", "ep", "qq"):
            b14.addPerBondParameter(p)
        for a, b in pairs14:
            b14.addBond(a, b, [0.5 * (sig14[a] + sig14[b]), np.sqrt(eps14[a] * eps14[b]),
                               C332 / epsilon * q[a] * q[b]])
        forces += [(g, f), (g, b14)]
    return openmm_energies(forces)


CASES = [
    ("TRUNcation CUTNB=1000 INHIbit=0", "TRUNcation CUTNB=1000 INHIbit=0", lambda: truncation(1.0)),
    ("TRUNcation E14Fac=0.5", "TRUNcation CUTNB=1000 INHIbit=0 E14Fac=0.5", lambda: truncation(0.5)),
    ("SHIFt", "SHIFt", lambda: switched("shift")),
    ("SHFOrce BSHFo=1", "SHFOrce BSHFo=1", lambda: switched("fshift", bshfo=1.0)),
    ("SHFOrce BSHFo=4", "SHFOrce BSHFo=4", lambda: switched("fshift", bshfo=4.0)),
    ("SHFOrce BSHFo=2.5", "SHFOrce BSHFo=2.5", lambda: switched("fshift", bshfo=2.5)),
    ("RDIElectric SWITch", "RDIElectric SWITch", lambda: switched("rdie")),
    ("SHIFt CTONNB=8 CTOFNB=10 CUTNB=11 EPS=2", "SHIFt CTONNB=8 CTOFNB=10 CUTNB=11 EPS=2",
     lambda: switched("shift", ctonnb=8.0, ctofnb=10.0, epsilon=2.0)),
]

fails = []
for label, words, peer in CASES:
    (ev, ee), g, log = driver_run("STRUcture @engine.psf END\nCOORdinate @engine.pdb\nPARAmeter @engine.par\n"
                                  "  NBONds %s END\nEND\nFLAGs EXCLude * INCLude VDW ELEC END\nENERgy END\n" % words)
    (wv, we), wg = peer()
    for what, have, want in (("VDW", ev, wv), ("ELEC", ee, we)):
        if abs(have - want) > 1e-8 * abs(want):
            fails.append("%s: %s engine %.12f, OpenMM %.12f" % (label, what, have, want))
    scale = np.abs(wg).max()
    if g.shape != wg.shape or np.abs(g - wg).max() > 1e-7 * scale:
        fails.append("%s: gradient off by %.3g of the largest" % (label, np.abs(g - wg).max() / scale))

shutil.rmtree(work)
if fails:
    print("\n".join(fails))
    sys.exit(1)
print("ubiquitin, %d atoms, %d kernels and option sets: energies and gradients as OpenMM's" % (n, len(CASES)))
