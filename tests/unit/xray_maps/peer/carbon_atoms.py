"""A structure of lone carbon atoms at given positions, one residue each, as
the structure and coordinate files the peer checks read into the engine."""
import os


def write_atoms(folder, xyz):
    """atoms.psf and atoms.pdb in folder for the (x, y, z) rows of xyz."""
    with open(os.path.join(folder, "atoms.psf"), "w") as f:
        f.write("PSF \n\n       1 !NTITLE\n REMARKS peer atoms\n\n%8d !NATOM\n" % len(xyz))
        for i in range(len(xyz)):
            f.write("%8d A    %-4d RES  C    C      0.000000       12.0110           0\n" % (i + 1, i + 1))
        for block in ("NBOND: bonds", "NTHETA: angles", "NPHI: dihedrals", "NIMPHI: impropers",
                      "NDON: donors", "NACC: acceptors", "NNB"):
            f.write("\n       0 !%s\n\n" % block)
        zeros = ["%8d" % 0] * len(xyz)
        f.write("".join("".join(zeros[i:i + 8]) + "\n" for i in range(0, len(zeros), 8)))
        f.write("\n       1       0 !NGRP\n       0       0       0\n")
    with open(os.path.join(folder, "atoms.pdb"), "w") as f:
        for i, (x, y, z) in enumerate(xyz):
            f.write("ATOM  %5d  C   RES  %4d    %8.3f%8.3f%8.3f  1.00  0.00      A\n" % (i + 1, i + 1, x, y, z))
        f.write("END\n")
