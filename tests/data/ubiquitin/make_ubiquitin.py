#!/usr/bin/python3
"""Writes the ubiquitin fixture: ubiquitin.psf, ubiquitin.pdb, ubiquitin.par
and ubiquitin.energies.

Ubiquitin (1ubq) from the test data of Debian's freesasa package, waters
removed, hydrogens added by OpenMM's Modeller at pH 7 with OpenMM's bundled
charmm36 force field: 76 residues, 1,231 atoms. The structure file holds the
force field's atom types, charges and masses, the bonds of the topology, and
the angles, dihedrals and impropers of the OpenMM System (each once); the
coordinate file holds the atoms in the same order, segment UBQ.

The Modeller places some hydrogens in random directions, so every run gives
other coordinates: the files of one run are committed together and are the
fixture. Run by hand (the suite needs neither the download nor OpenMM):
  /usr/bin/python3 make_ubiquitin.py /usr/share/freesasa/test-data/1ubq.pdb
"""
import sys

import openmm as mm
import openmm.app as app

SEGID = "UBQ"


def build(path):
    pdb = app.PDBFile(path)
    ff = app.ForceField("charmm36.xml")
    model = app.Modeller(pdb.topology, pdb.positions)
    model.deleteWater()
    model.addHydrogens(ff, pH=7.0)
    top = model.topology
    data = app.ForceField._SystemData(top)
    ff._matchAllResiduesToTemplates(data, top, dict(), False)
    system = ff.createSystem(top, nonbondedMethod=app.NoCutoff)
    return top, model.positions, system, data.atomType


KJ = 4.184  # kJ per kcal


def force_of(system, kind):
    return next(f for f in system.getForces() if isinstance(f, kind))


def torsion_terms(system):
    """Fourier terms of each dihedral (atom quadruple), in the force's order."""
    f = force_of(system, mm.PeriodicTorsionForce)
    terms = {}
    for k in range(f.getNumTorsions()):
        i, j, l, m, n, phase, kf = f.getTorsionParameters(k)
        terms.setdefault((i, j, l, m), []).append(
            (kf.value_in_unit(mm.unit.kilojoule_per_mole) / KJ, n, phase.value_in_unit(mm.unit.degree)))
    return terms


def terms(system):
    fa = force_of(system, mm.HarmonicAngleForce)
    angles = [tuple(fa.getAngleParameters(k)[:3]) for k in range(fa.getNumAngles())]
    dihedrals = [q for q, t in sorted(torsion_terms(system).items()) for _ in t]
    fi = force_of(system, mm.CustomTorsionForce)
    impropers = [tuple(fi.getTorsionParameters(k)[:4]) for k in range(fi.getNumTorsions())]
    return angles, dihedrals, impropers


def charges(system):
    for f in system.getForces():
        if isinstance(f, mm.NonbondedForce):
            return [f.getParticleParameters(i)[0].value_in_unit(mm.unit.elementary_charge)
                    for i in range(system.getNumParticles())]
    raise SystemExit("no nonbonded force")


def int_lines(out, values, per):
    values = list(values)
    if not values:
        out.append("")
    for k in range(0, len(values), per):
        out.append("".join("%8d" % v for v in values[k:k + per]))


def write_psf(top, system, types, name):
    atoms = list(top.atoms())
    q = charges(system)
    angles, dihedrals, impropers = terms(system)
    out = ["PSF ", "", "       1 !NTITLE", " REMARKS ubiquitin (1ubq), hydrogens and types of charmm36", ""]
    out.append("%8d !NATOM" % len(atoms))
    for a in atoms:
        mass = system.getParticleMass(a.index).value_in_unit(mm.unit.dalton)
        out.append("%8d %-4s %-4s %-4s %-4s %-4s %14.6f%14.4f%12d" % (
            a.index + 1, SEGID, a.residue.id, a.residue.name, a.name, types[a], q[a.index], mass, 0))
    bonds = sorted(tuple(sorted((b[0].index, b[1].index))) for b in top.bonds())
    for label, per, rows in ((" !NBOND: bonds", 8, bonds), (" !NTHETA: angles", 9, angles),
                             (" !NPHI: dihedrals", 8, dihedrals), (" !NIMPHI: impropers", 8, impropers)):
        out += ["", "%8d%s" % (len(rows), label)]
        int_lines(out, (i + 1 for row in rows for i in row), per)
    for label in (" !NDON: donors", " !NACC: acceptors"):
        out += ["", "%8d%s" % (0, label), ""]
    out += ["", "%8d !NNB" % 0, ""]
    int_lines(out, [0] * len(atoms), 8)
    residues = list(top.residues())
    out += ["", "%8d%8d !NGRP" % (len(residues), 0)]
    firsts = [next(r.atoms()).index for r in residues]
    int_lines(out, (v for f in firsts for v in (f, 0, 0)), 9)
    with open(name, "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_pdb(top, positions, name):
    lines = []
    for a, p in zip(top.atoms(), positions.value_in_unit(mm.unit.angstrom)):
        atom = a.name if len(a.name) == 4 else " " + a.name
        lines.append("ATOM  %5d %-4s %-4s %4s    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s" % (
            a.index + 1, atom, a.residue.name, a.residue.id, p[0], p[1], p[2], 1.0, 0.0, SEGID))
    lines.append("END")
    with open(name, "w") as fh:
        fh.write("\n".join(lines) + "\n")


def by_type(entries, what):
    """One value per type key, refusing two values for one key."""
    table = {}
    for key, value in entries:
        if key[::-1] < key:
            key = key[::-1]
        if table.setdefault(key, value) != value:
            raise SystemExit("%s %s: two values %s and %s" % (what, key, table[key], value))
    return table


def write_par(top, system, types, ff, name):
    atoms = list(top.atoms())
    t = [types[a] for a in atoms]
    bonded = {tuple(sorted((b[0].index, b[1].index))) for b in top.bonds()}
    fb = force_of(system, mm.HarmonicBondForce)
    bonds, ub = [], {}
    for k in range(fb.getNumBonds()):
        i, j, r0, kb = fb.getBondParameters(k)
        v = (kb.value_in_unit(mm.unit.kilojoule_per_mole / mm.unit.nanometer ** 2) / 2 / KJ / 100,
             r0.value_in_unit(mm.unit.angstrom))
        if tuple(sorted((i, j))) in bonded:
            bonds.append(((t[i], t[j]), v))
        else:
            ub[tuple(sorted((i, j)))] = v
    fa = force_of(system, mm.HarmonicAngleForce)
    angles = []
    for k in range(fa.getNumAngles()):
        i, j, l, th, ka = fa.getAngleParameters(k)
        v = (ka.value_in_unit(mm.unit.kilojoule_per_mole / mm.unit.radian ** 2) / 2 / KJ,
             th.value_in_unit(mm.unit.degree)) + ub.get(tuple(sorted((i, l))), ())
        angles.append(((t[i], t[j], t[l]), v))
    dihes = [(tuple(t[a] for a in q), tuple(v)) for q, v in torsion_terms(system).items()]
    fi = force_of(system, mm.CustomTorsionForce)
    imprs = []
    for k in range(fi.getNumTorsions()):
        i, j, l, m, (ki, th0) = fi.getTorsionParameters(k)
        imprs.append(((t[i], t[j], t[l], t[m]), (ki / KJ, 0, th0 * 180.0 / 3.141592653589793)))
    lj = next(g for g in ff.getGenerators() if type(g).__name__ == "LennardJonesGenerator").ljTypes
    out = ["! ubiquitin with the charmm36 values of OpenMM: kcal/mol, Angstrom, degrees"]
    for (a, b), (k, r) in sorted(by_type(bonds, "bond").items()):
        out.append("BOND %-4s %-4s %.10g %.10g" % (a, b, k, r))
    for (a, b, c), v in sorted(by_type(angles, "angle").items()):
        ubs = " UB %.10g %.10g" % v[2:] if len(v) > 2 else ""
        out.append("ANGLe %-4s %-4s %-4s %.10g %.10g%s" % (a, b, c, v[0], v[1], ubs))
    for key, v in sorted(by_type(dihes, "dihedral").items()):
        mult = " MULTiple %d" % len(v) if len(v) > 1 else ""
        out.append("DIHEdral %-4s %-4s %-4s %-4s%s %s" % (key + (mult, " ".join("%.10g %d %.10g" % x for x in v))))
    for key, v in sorted(by_type(imprs, "improper").items()):
        out.append("IMPRoper %-4s %-4s %-4s %-4s %.10g %d %.10g" % (key + v))
    for ty in sorted(set(t)):
        sig, eps = lj.paramsForType[ty]["sigma"], lj.paramsForType[ty]["epsilon"]
        extra = lj.extraParamsForType[ty]
        s14, e14 = float(extra.get("sigma14", sig)), float(extra.get("epsilon14", eps))
        out.append("NONBonded %-4s %.10g %.10g %.10g %.10g" % (ty, eps / KJ, sig * 10, e14 / KJ, s14 * 10))
    with open(name, "w") as fh:
        fh.write("\n".join(out) + "\n")


def write_energies(top, system, name):
    """OpenMM's bonded energies at the coordinates of ubiquitin.pdb, bonds and
    Urey-Bradley terms apart."""
    pdb = app.PDBFile("ubiquitin.pdb")
    bonded = {tuple(sorted((b[0].index, b[1].index))) for b in top.bonds()}
    split = mm.System()
    for i in range(system.getNumParticles()):
        split.addParticle(system.getParticleMass(i))
    fb = force_of(system, mm.HarmonicBondForce)
    bond, ub = mm.HarmonicBondForce(), mm.HarmonicBondForce()
    for k in range(fb.getNumBonds()):
        i, j, r0, kb = fb.getBondParameters(k)
        (bond if tuple(sorted((i, j))) in bonded else ub).addBond(i, j, r0, kb)
    bond.setForceGroup(1)
    ub.setForceGroup(2)
    split.addForce(bond)
    split.addForce(ub)
    for group, kind in ((2, mm.HarmonicAngleForce), (3, mm.PeriodicTorsionForce), (4, mm.CustomTorsionForce)):
        f = mm.XmlSerializer.deserialize(mm.XmlSerializer.serialize(force_of(system, kind)))
        f.setForceGroup(group)
        split.addForce(f)
    ctx = mm.Context(split, mm.VerletIntegrator(0.001), mm.Platform.getPlatformByName("Reference"))
    ctx.setPositions(pdb.positions)
    e = lambda g: ctx.getState(getEnergy=True, groups={g}).getPotentialEnergy().value_in_unit(
        mm.unit.kilocalorie_per_mole)
    with open(name, "w") as fh:
        fh.write("BOND %.12f\nANGL %.12f\nDIHE %.12f\nIMPR %.12f\n" % (e(1), e(2), e(3), e(4)))


def main():
    top, positions, system, types = build(sys.argv[1])
    write_psf(top, system, types, "ubiquitin.psf")
    write_pdb(top, positions, "ubiquitin.pdb")
    write_par(top, system, types, app.ForceField("charmm36.xml"), "ubiquitin.par")
    write_energies(top, system, "ubiquitin.energies")
    print("%d atoms, %d residues" % (top.getNumAtoms(), top.getNumResidues()))


if __name__ == "__main__":
    main()
