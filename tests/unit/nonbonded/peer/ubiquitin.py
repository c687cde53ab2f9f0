"""Ubiquitin with hydrogens as a structure file: the 76 residues of its
sequence, each with the atoms and bonds of OpenMM's protein residue templates
(termini as charged ends, histidine protonated at NE2), joined by peptide
bonds. Only the bond graph matters to the exclusion lists, so no coordinates
are made."""
import os
import xml.etree.ElementTree as ET

SEQUENCE = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG"
THREE = {"A": "ALA", "R": "ARG", "N": "ASN", "D": "ASP", "C": "CYS", "Q": "GLN", "E": "GLU", "G": "GLY",
         "H": "HIE", "I": "ILE", "L": "LEU", "K": "LYS", "M": "MET", "F": "PHE", "P": "PRO", "S": "SER",
         "T": "THR", "W": "TRP", "Y": "TYR", "V": "VAL"}


def templates():
    import openmm.app
    path = os.path.join(os.path.dirname(openmm.app.__file__), "data", "amber14", "protein.ff14SB.xml")
    out = {}
    for res in ET.parse(path).getroot().iter("Residue"):
        atoms = [(a.get("name"), a.get("type"), float(a.get("charge"))) for a in res.iter("Atom")]
        bonds = [(b.get("atomName1"), b.get("atomName2")) for b in res.iter("Bond")]
        out[res.get("name")] = (atoms, bonds)
    return out


def build():
    """Atoms (segid, resid, resname, name, type, charge) and bonds (1-based)."""
    t = templates()
    atoms, bonds, prev_c = [], [], None
    for k, letter in enumerate(SEQUENCE):
        name = THREE[letter]
        name = ("N" if k == 0 else "C" if k == len(SEQUENCE) - 1 else "") + name
        tatoms, tbonds = t[name]
        index = {}
        for an, ty, q in tatoms:
            atoms.append(("UBQ", str(k + 1), name[-3:] if len(name) == 4 else name, an, ty.replace("protein-", "")[:4], q))
            index[an] = len(atoms)
        bonds += [(index[a], index[b]) for a, b in tbonds]
        if prev_c is not None:
            bonds.append((prev_c, index["N"]))
        prev_c = index["C"]
    return atoms, bonds


def numbers(values, per):
    lines = []
    for i in range(0, len(values), per):
        lines.append("".join("%8d" % v for v in values[i:i + per]))
    return lines or [""]


def write_psf(path, atoms, bonds):
    out = ["PSF ", "", "       1 !NTITLE", " REMARKS ubiquitin with hydrogens", "", "%8d !NATOM" % len(atoms)]
    for i, (seg, resid, resn, name, ty, q) in enumerate(atoms, 1):
        out.append("%8d %-4s %-4s %-4s %-4s %-4s %10.6f    %10.4f  %10d" % (i, seg, resid, resn, name, ty, q, 1.0, 0))
    out += ["", "%8d !NBOND: bonds" % len(bonds)] + numbers([v for b in bonds for v in b], 8)
    for title in ("!NTHETA: angles", "!NPHI: dihedrals", "!NIMPHI: impropers", "!NDON: donors", "!NACC: acceptors"):
        out += ["", "%8d %s" % (0, title), ""]
    out += ["", "%8d !NNB" % 0, ""] + numbers([0] * len(atoms), 8)
    out += ["", "%8d%8d !NGRP" % (1, 0), "%8d%8d%8d" % (0, 0, 0), ""]
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def read_psf_bonds(path):
    """Atom count and bonds of a structure file as written."""
    lines = open(path).read().split("\n")
    natom = bonds = None
    for i, line in enumerate(lines):
        if "!NATOM" in line:
            natom = int(line.split()[0])
        if "!NBOND" in line:
            n = int(line.split()[0])
            vals = []
            j = i + 1
            while len(vals) < 2 * n:
                vals += [int(x) for x in lines[j].split()]
                j += 1
            bonds = list(zip(vals[0::2], vals[1::2]))
    return natom, bonds
