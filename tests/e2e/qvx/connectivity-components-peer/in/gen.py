#!/usr/bin/python3
"""Writes a structure file (gen.psf) of N atoms bonded as a long chain with
random breaks, random cross-links (at most 12 partners per atom) and some
isolated atoms, for the connected-set check. Usage: gen.py N [seed]"""
import random
import sys

n = int(sys.argv[1])
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 11)
degree = [0] * (n + 1)
bonds = set()


def link(i, j):
    if i != j and (min(i, j), max(i, j)) not in bonds and degree[i] < 12 and degree[j] < 12:
        bonds.add((min(i, j), max(i, j)))
        degree[i] += 1
        degree[j] += 1


isolated = set(rng.sample(range(1, n + 1), n // 50))
for i in range(1, n):
    if rng.random() > 0.04 and i not in isolated and i + 1 not in isolated:
        link(i, i + 1)
for _ in range(n // 6):
    i, j = rng.randint(1, n), rng.randint(1, n)
    if i not in isolated and j not in isolated:
        link(i, j)
# one hub of twelve partners
for j in range(2, 14):
    link(n // 2, n // 2 + 3 * j)
bonds = sorted(bonds, key=lambda b: rng.random())

with open("gen.psf", "w") as f:
    f.write("PSF \n\n       1 !NTITLE\n REMARKS random bond graph\n\n%8d !NATOM\n" % n)
    for i in range(1, n + 1):
        f.write("%8d %-4s %-4s %-4s %-4s %-4s %10.6f    %10.4f           0\n"
                % (i, "G", str((i - 1) // 10 + 1), "GRF", "A%d" % ((i - 1) % 10), "C", 0.0, 12.0))
    f.write("\n%8d !NBOND: bonds\n" % len(bonds))
    for k in range(0, len(bonds), 4):
        f.write("".join("%8d%8d" % b for b in bonds[k:k + 4]) + "\n")
    f.write("\n       0 !NTHETA: angles\n\n\n       0 !NPHI: dihedrals\n\n\n       0 !NIMPHI: impropers\n\n\n")
    f.write("       0 !NDON: donors\n\n\n       0 !NACC: acceptors\n\n\n       0 !NNB\n\n")
    for i in range(0, n, 8):
        f.write("".join("%8d" % 0 for _ in range(min(8, n - i))) + "\n")
    f.write("\n       1       0 !NGRP\n       0       0       0\n")
