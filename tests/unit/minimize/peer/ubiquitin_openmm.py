"""An OpenMM System (Reference platform) with the energy the engine computes
for a structure it wrote: bonds, angles with their Urey-Bradley terms,
dihedrals, impropers, and the TRUNcation nonbonded terms with CUTNB=1000 and
INHIbit=0 (no cut-off; 1-2 and 1-3 pairs excluded, 1-4 pairs with their 1-4
Lennard-Jones values and E14Fac times the charge product).

The same System also runs on the CPU platform (single precision) with a
non-periodic cut-off: one beyond the molecule, without a switch and with a
reaction-field dielectric of 1, keeps every pair and the forces of the plain
Coulomb sum; the energy differs by a constant (each pair's q q / cut-off).

Everything is read from the engine's own PSF, parameter and PDB files, so both
sides see the same numbers. Shared by the minimiser's peer check and its
benchmark. Import only after openmm and numpy imported."""
import math
import os
import re

import numpy as np
import openmm
import openmm.unit as u

KJ = 4.184  # kJ per kcal
C332 = 332.0636  # the engine's Coulomb constant, kcal A / mol e^2
# The sanitizer build runs the engine five to ten times slower: there the
# checks take the chain's first residues, about half the atoms and a quarter of
# the pairs, and stay far inside their time-outs; the plain build takes the
# whole protein.
SANITIZED_RESIDUES = 40


def engine_files(fixture):
    """Engine commands that read the ubiquitin fixture and write the files both
    sides compute from: engine.psf, engine.par and start.pdb."""
    cut = ""
    if os.environ.get("VORLANE_SANITIZED"):
        cut = "DELEte SELEction=( resid %d:9999 ) END\n" % (SANITIZED_RESIDUES + 1)
    return ("STRUcture @{0}/ubiquitin.psf END\nCOORdinate @{0}/ubiquitin.pdb\nPARAmeter @{0}/ubiquitin.par END\n"
            "{1}WRITe PSF OUTPut=engine.psf END\nWRITe PARAmeter OUTPut=engine.par END\n"
            "WRITe COORdinates OUTPut=start.pdb END\n").format(fixture, cut)


def psf_sections(path):
    """Atom types, charges and the bonded lists (1-based) of a PSF."""
    lines = open(path).read().split("\n")
    atoms, lists = [], {}
    for i, line in enumerate(lines):
        f = line.split()
        if len(f) < 2 or not f[1].startswith("!N"):
            continue
        n, key = int(f[0]), f[1].rstrip(":")
        width = {"!NBOND": 2, "!NTHETA": 3, "!NPHI": 4, "!NIMPHI": 4}.get(key)
        if key == "!NATOM":
            atoms = [(w[5], float(w[6])) for w in (lines[i + 1 + k].split() for k in range(n))]
        elif width:
            nums, j = [], i + 1
            while len(nums) < n * width:
                nums += [int(x) for x in lines[j].split()]
                j += 1
            lists[key] = [tuple(nums[k * width:(k + 1) * width]) for k in range(n)]
    return atoms, lists


def parameters(path):
    """Tables of the parameter statements, entries in file order."""
    tab = {"BOND": [], "ANGL": [], "DIHE": [], "IMPR": [], "NONB": {}}
    # Brace comments ({sd= ...}) and "!" comments dropped.
    lines = [re.sub(r"\{[^}]*\}", " ", ln.split("!")[0]) for ln in open(path)]
    i = 0
    while i < len(lines):
        out = lines[i].split()
        i += 1
        if not out:
            continue
        kw = out[0][:4].upper()
        if kw == "BOND":
            tab["BOND"].append((tuple(out[1:3]), float(out[3]), float(out[4])))
        elif kw == "ANGL":
            ub = (float(out[7]), float(out[8])) if len(out) > 6 and out[6].upper().startswith("UB") else (0.0, 0.0)
            tab["ANGL"].append((tuple(out[1:4]), float(out[4]), math.radians(float(out[5])), ub))
        elif kw in ("DIHE", "IMPR"):
            key = tuple(out[1:5])
            if out[5].upper().startswith("MULT"):
                head = out[5].split("=")
                n, vals = (int(head[1]), out[6:]) if len(head) > 1 and head[1] else (int(out[6]), out[7:])
                while len(vals) < 3 * n:
                    vals += lines[i].split()
                    i += 1
                terms = [vals[3 * k:3 * k + 3] for k in range(n)]
            else:
                terms = [out[5:8]]
            for t in terms:
                tab[kw].append((key, float(t[0]), int(t[1]), math.radians(float(t[2]))))
        elif kw == "NONB":
            tab["NONB"][out[1]] = tuple(float(v) for v in out[2:6])
        elif kw == "NBFI":
            raise SystemExit("the parameter file has pair-specific values this check does not model")
    return tab


class _Reached(Exception):
    pass


def evaluations_to(peer, start, target, method, **options):
    """Evaluations of peer's energy that scipy's minimiser `method` needs from
    start to an RMS gradient of target, and whether it got there."""
    import scipy.optimize

    def fun(x):
        e, g = peer.energy_gradient(x)
        if np.sqrt((g ** 2).mean()) <= target:
            raise _Reached()
        return e, g.ravel()

    peer.evaluations = 0
    try:
        r = scipy.optimize.minimize(fun, np.asarray(start).ravel(), jac=True, method=method, options=options)
        print("scipy %s stopped before the target: %s" % (method, r.message))
        return peer.evaluations, False
    except _Reached:
        return peer.evaluations, True


def read_pdb(path):
    return np.array([[float(ln[30:38]), float(ln[38:46]), float(ln[46:54])]
                     for ln in open(path) if ln.startswith("ATOM")])


def _matches(entry_key, key):
    return entry_key == key or entry_key == key[::-1]


def _torsion_terms(table, keys, m):
    """The m-th term (1-based) of the first key that has one."""
    for key in keys:
        run = [e for e in table if _matches(e[0], key)]
        if len(run) >= m:
            return run[m - 1]
    raise SystemExit("no parameters for %r term %d" % (keys[0], m))


def _openmm_coulomb():
    """OpenMM's Coulomb constant (kJ nm), as its own NonbondedForce applies it."""
    system, f = openmm.System(), openmm.NonbondedForce()
    for _ in range(2):
        system.addParticle(1.0)
        f.addParticle(1.0, 0.1, 0.0)
    system.addForce(f)
    ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName("Reference"))
    ctx.setPositions([[0, 0, 0], [1, 0, 0]])
    return ctx.getState(getEnergy=True).getPotentialEnergy().value_in_unit(u.kilojoule_per_mole)


def _bonded(system, types, lists, par):
    bonds, angles, ub = openmm.HarmonicBondForce(), openmm.HarmonicAngleForce(), openmm.HarmonicBondForce()
    for i, j in lists.get("!NBOND", []):
        _, k, b0 = next(e for e in par["BOND"] if _matches(e[0], (types[i - 1], types[j - 1])))
        bonds.addBond(i - 1, j - 1, b0 * 0.1, 2 * k * KJ * 100)
    for i, j, k in lists.get("!NTHETA", []):
        _, kf, t0, (kub, s0) = next(e for e in par["ANGL"]
                                    if _matches(e[0], (types[i - 1], types[j - 1], types[k - 1])))
        angles.addAngle(i - 1, j - 1, k - 1, t0, 2 * kf * KJ)
        if kub != 0.0:
            ub.addBond(i - 1, k - 1, s0 * 0.1, 2 * kub * KJ * 100)
    for f in (bonds, angles, ub):
        system.addForce(f)
    periodic = openmm.PeriodicTorsionForce()
    harmonic = openmm.CustomTorsionForce("k*d^2; d = theta - t0 - 2*pi*floor((theta - t0 + pi)/(2*pi)); pi = %.17g"
                                         % math.pi)
    harmonic.addPerTorsionParameter("k")
    harmonic.addPerTorsionParameter("t0")
    system.addForce(periodic)
    system.addForce(harmonic)
    tries = {"!NPHI": lambda t: [tuple(t), ("X", t[1], t[2], "X")],
             "!NIMPHI": lambda t: [tuple(t), (t[0], "X", "X", t[3]), ("X", t[1], t[2], t[3]),
                                   ("X", t[1], t[2], "X"), ("X", "X", t[2], t[3])]}
    for section, table in (("!NPHI", par["DIHE"]), ("!NIMPHI", par["IMPR"])):
        prev, m = None, 0
        for quad in lists.get(section, []):
            # A quadruple listed again takes the next term of a MULTiple entry.
            m = m + 1 if quad == prev else 1
            prev = quad
            _, k, n, delta = _torsion_terms(table, tries[section]([types[a - 1] for a in quad]), m)
            idx = [a - 1 for a in quad]
            if n != 0:
                periodic.addTorsion(*idx, n, -delta, k * KJ)  # engine: K(1 + cos(n phi + delta))
            else:
                harmonic.addTorsion(*idx, [k * KJ, delta])


def _exclusions(n, bonds):
    """1-2 and 1-3 pairs, and 1-4 pairs, from the bond graph."""
    nbr = [set() for _ in range(n)]
    for a, b in bonds:
        nbr[a - 1].add(b - 1)
        nbr[b - 1].add(a - 1)
    near, pairs14 = set(), set()
    for a in range(n):
        seen, front = {a: 0}, [a]
        for d in (1, 2, 3):
            front = [c for f in front for c in nbr[f] if c not in seen]
            for c in front:
                seen.setdefault(c, d)
        for c, d in seen.items():
            if c > a and d in (1, 2):
                near.add((a, c))
            if c > a and d == 3:
                pairs14.add((a, c))
    return near, pairs14


def _truncation(system, atoms, lists, par, e14fac, cutoff):
    qscale = np.sqrt(C332 * KJ / 10.0 / _openmm_coulomb())
    lj = par["NONB"]
    nb = openmm.NonbondedForce()
    for t, q in atoms:
        nb.addParticle(qscale * q, 0.1 * lj[t][1], KJ * lj[t][0])
    near, pairs14 = _exclusions(len(atoms), lists.get("!NBOND", []))
    for a, b in near:
        nb.addException(a, b, 0.0, 0.1, 0.0)
    for a, b in pairs14:
        (ta, qa), (tb, qb) = atoms[a], atoms[b]
        nb.addException(a, b, qscale ** 2 * qa * qb * e14fac, 0.05 * (lj[ta][3] + lj[tb][3]),
                        KJ * np.sqrt(lj[ta][2] * lj[tb][2]))
    if cutoff is None:
        nb.setNonbondedMethod(openmm.NonbondedForce.NoCutoff)
    else:
        nb.setNonbondedMethod(openmm.NonbondedForce.CutoffNonPeriodic)
        nb.setCutoffDistance(cutoff)
        nb.setReactionFieldDielectric(1.0)
    system.addForce(nb)


class Peer:
    """OpenMM's energy (kcal/mol) and gradient (kcal/mol/A) of the structure in
    PSF and PAR at coordinates in Angstrom, on the named platform with its
    properties (cutoff: the nonbonded cut-off in nm, None for none)."""

    def __init__(self, psf, par, e14fac=1.0, platform="Reference", properties=None, cutoff=None):
        atoms, lists = psf_sections(psf)
        table = parameters(par)
        self.natom = len(atoms)
        system = openmm.System()
        for _ in atoms:
            system.addParticle(1.0)
        _bonded(system, [t for t, _ in atoms], lists, table)
        _truncation(system, atoms, lists, table, e14fac, cutoff)
        self.ctx = openmm.Context(system, openmm.VerletIntegrator(0.001), openmm.Platform.getPlatformByName(platform),
                                  properties or {})
        self.evaluations = 0

    def energy_gradient(self, xyz):
        self.evaluations += 1
        self.ctx.setPositions(np.asarray(xyz).reshape(-1, 3) * 0.1)
        s = self.ctx.getState(getEnergy=True, getForces=True)
        e = s.getPotentialEnergy().value_in_unit(u.kilojoule_per_mole) / KJ
        f = s.getForces(asNumpy=True).value_in_unit(u.kilojoule_per_mole / u.nanometer)
        return e, -np.asarray(f) / (10 * KJ)
