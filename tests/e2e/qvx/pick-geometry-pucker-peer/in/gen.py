#!/usr/bin/python3
"""Writes random puckered rings of 4 to 11 atoms, one residue each, as a
structure file (gen.psf, no bonds, random masses) with coordinate records
(gen.crd, three decimals, so that they survive the coordinate file), and the
PICK statements of the case (pick.inp): every ring's pucker, random bonds,
angles and dihedrals of single atoms and of atom groups (centres of mass),
each result displayed into pick.dat, one line per statement."""
import math
import random

rng = random.Random(20261219)
atoms, xyz = [], []
for n in range(4, 12):
    r0 = rng.uniform(1.3, 1.6)
    turn = rng.uniform(0, 2 * math.pi)
    for j in range(n):
        t = turn + 2 * math.pi * j / n
        r = r0 + rng.uniform(-0.1, 0.1)
        xyz.append((r * math.cos(t) + 3 * n, r * math.sin(t) - n, rng.uniform(-0.5, 0.5) + 0.2 * n))
        atoms.append(("RING", str(n), "RNG", "R%d" % (j + 1), rng.uniform(1.0, 16.0)))
natom = len(atoms)

with open("gen.psf", "w") as f:
    f.write("PSF \n\n       1 !NTITLE\n REMARKS random rings\n\n%8d !NATOM\n" % natom)
    for i, (seg, resid, resn, name, mass) in enumerate(atoms, 1):
        f.write("%8d %-4s %-4s %-4s %-4s %-4s %10.6f    %10.4f           0\n"
                % (i, seg, resid, resn, name, "C", 0.0, mass))
    f.write("\n       0 !NBOND: bonds\n\n\n       0 !NTHETA: angles\n\n\n")
    f.write("       0 !NPHI: dihedrals\n\n\n       0 !NIMPHI: impropers\n\n\n")
    f.write("       0 !NDON: donors\n\n\n       0 !NACC: acceptors\n\n\n       0 !NNB\n\n")
    for i in range(0, natom, 8):
        f.write("".join("%8d" % 0 for _ in range(min(8, natom - i))) + "\n")
    f.write("\n       1       0 !NGRP\n       0       0       0\n")

with open("gen.crd", "w") as f:
    for (seg, resid, resn, name, _), (x, y, z) in zip(atoms, xyz):
        f.write("ATOM  %5s %-4s %-4s %4s    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s\n"
                % ("", " " + name, resn, resid, x, y, z, 1.0, 0.0, seg))
    f.write("END\n")


def sel(i):
    return "( id %d )" % i


def groups(k):
    """k disjoint groups of two to four consecutive atoms."""
    return ["( id %d:%d )" % (a, a + rng.randint(1, 3)) for a in rng.sample(range(1, natom - 3, 4), k)]


with open("pick.inp", "w") as f:
    first = 1
    for n in range(4, 12):
        ring = " ".join(sel(i) for i in range(first, first + n))
        f.write("PICK RING %s GEOMetry\n" % ring)
        amps = " ".join("$AMPLITUDE%d[F22.12]" % k for k in range(1, (n - 1) // 2 + (n % 2 == 0)))
        phases = " ".join("$PHASE%d[F22.12]" % k for k in range(1, (n - 1) // 2))
        f.write("DISPLAY RING %d $N_AMPLITUDE $N_PHASE %s %s\n" % (n, amps, phases))
        first += n
    for kind, k in (("BOND", 2), ("ANGLe", 3), ("DIHEdral", 4), ("IMPRoper", 4)):
        for _ in range(12):
            ids = rng.sample(range(1, natom + 1), k)
            f.write("PICK %s %s GEOMetry\n" % (kind, " ".join(sel(i) for i in ids)))
            f.write("DISPLAY %s %s $RESULT[F22.12]\n" % (kind[:4], " ".join(map(str, ids))))
        for _ in range(4):
            gs = groups(k)
            f.write("PICK %s %s GEOMetry\n" % (kind, " ".join(gs)))
            f.write("DISPLAY CM%s %s $RESULT[F22.12]\n" % (kind[:4], " ".join(g[5:-2] for g in gs)))
