#!/usr/bin/python3
"""Writes the ubiquitin fixture: ubiquitin.psf and ubiquitin.pdb.

Ubiquitin (1ubq) from the test data of Debian's freesasa package, waters
removed, hydrogens added by OpenMM's Modeller at pH 7 with OpenMM's bundled
charmm36 force field: 76 residues, 1,231 atoms. The structure file holds the
force field's atom types, charges and masses, the bonds of the topology, and
the angles, dihedrals and impropers of the OpenMM System (each once); the
coordinate file holds the atoms in the same order, segment UBQ.

Run once by hand (the output is committed, so the suite needs no download):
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


def terms(system):
    angles, dihedrals, impropers = [], set(), []
    for f in system.getForces():
        if isinstance(f, mm.HarmonicAngleForce):
            angles = [tuple(f.getAngleParameters(k)[:3]) for k in range(f.getNumAngles())]
        elif isinstance(f, mm.PeriodicTorsionForce):
            for k in range(f.getNumTorsions()):
                dihedrals.add(tuple(f.getTorsionParameters(k)[:4]))
        elif isinstance(f, mm.CustomTorsionForce):
            impropers = [tuple(f.getTorsionParameters(k)[:4]) for k in range(f.getNumTorsions())]
    return angles, sorted(dihedrals), impropers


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


def main():
    top, positions, system, types = build(sys.argv[1])
    write_psf(top, system, types, "ubiquitin.psf")
    write_pdb(top, positions, "ubiquitin.pdb")
    print("%d atoms, %d residues" % (top.getNumAtoms(), top.getNumResidues()))


if __name__ == "__main__":
    main()
