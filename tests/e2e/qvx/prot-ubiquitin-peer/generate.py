#!/usr/bin/python3
"""Writes in/prot.inp: the description of ubiquitin for the proton shift term
and observed shifts placed against the shifts peer.py calculates, so that
every potential branch is taken (square-well entries inside and outside the
well, two-shift entries in each of the three difference regions, swapped
and direct assignments)."""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "in"))
import peer  # noqa: E402

UBQ = os.path.join(HERE, "..", "..", "..", "data", "ubiquitin")
s = peer.Structure(os.path.join(UBQ, "ubiquitin.pdb"), os.path.join(UBQ, "ubiquitin.psf"))
res = {}
for i, (r, n) in enumerate(zip(s.resid, s.resname)):
    res.setdefault(int(r), (n, set()))[1].add(s.names[i])
sel = lambda r, n: "( resid %d and name %s )" % (r, n)

lines = ["! Proton shift description of ubiquitin; written by generate.py.", "PROTonshifts"]
for pat, v in (("H*", 1.5), ("H", 8.3), ("HA*", 4.4), ("HB*", 2.1), ("HG*", 1.6), ("HD*", 1.2), ("HE*", 2.6)):
    lines.append("  RCOIl ( name %s ) %.2f" % (pat, v))
for r in sorted(res)[:-1]:
    lines.append("  ANISotropy %s %s %s CO NONE BB" % (sel(r, "CA"), sel(r, "C"), sel(r, "O")))
    lines.append("  ANISotropy %s %s %s CN NONE BB" % (sel(r, "CA"), sel(r, "C"), sel(r + 1, "N")))
for r, (name, _) in sorted(res.items()):
    if name == "ASP":
        lines.append("  ANISotropy %s %s %s COOH COOH SIDE" % (sel(r, "CB"), sel(r, "CG"), sel(r, "OD1")))
    elif name == "ASN":
        lines.append("  ANISotropy %s %s %s CO NONE SIDE" % (sel(r, "CB"), sel(r, "CG"), sel(r, "OD1")))
    elif name == "GLN":
        lines.append("  ANISotropy %s %s %s CO NONE SIDE" % (sel(r, "CG"), sel(r, "CD"), sel(r, "OE1")))
lines += ["  AMIDes ( name H )", "  CARBons ( name C )", "  NITRogens ( name N )", "  OXYGens ( name O )",
          "  ALPHas ( name HA )"]
ring_atoms = {"PHE": "CG CD1 CE1 CZ CE2 CD2", "TYR": "CG CD1 CE1 CZ CE2 CD2", "HIS": "CG ND1 CE1 NE2 CD2"}
for r, (name, _) in sorted(res.items()):
    if name in ring_atoms:
        lines.append("  RING %s %s" % (name, " ".join(sel(r, a) for a in ring_atoms[name].split())))

# Shifts calculated so far, to place the observed ones against them.
path = os.path.join(HERE, "in", "prot.inp")
open(path, "w").write("\n".join(lines + ["END", ""]))
d = peer.Data(s, path)
calc = lambda atoms: peer.group(d, atoms)[0]

lines += ["  CLASsification HARM", "  POTEntial HARMonic", "  FORCe 1.0"]
for r in range(2, 51):
    n = "HA" if r <= 30 else "H"
    if n in res[r][1]:
        lines.append("  OBSErved %s %.3f" % (sel(r, n), calc(s.select(sel(r, n))) + 0.4 * math.sin(r)))
lines += ["  CLASsification SQUA", "  POTEntial SQUAre", "  FORCe 2.0", "  ERROr 0.2"]
for r in range(51, 71):
    if "HA" in res[r][1]:
        lines.append("  OBSErved %s %.3f" % (sel(r, "HA"), calc(s.select(sel(r, "HA"))) + 0.5 * math.cos(1.7 * r)))
lines += ["  CLASsification METH", "  FORCe 1.0"]
methyl = {"ILE": "HD1*", "LEU": "HD1*", "ALA": "HB*", "VAL": "HG1*", "THR": "HG2*"}
for r, (name, _) in sorted(res.items()):
    if name in methyl:
        atoms = s.select(sel(r, methyl[name]))
        lines.append("  OBSErved %s %.3f" % (sel(r, methyl[name]), calc(atoms) - 0.3 + 0.01 * r))
lines += ["  CLASsification PAIR", "  POTEntial MULTiple", "  FORCe 1.0 0.5"]
k = 0
for r, (name, names) in sorted(res.items()):
    if not {"HB2", "HB3"} <= names:
        continue
    c1, c2 = calc(s.select(sel(r, "HB2"))), calc(s.select(sel(r, "HB3")))
    dc = abs(c1 - c2)
    if dc < 0.05:
        continue
    # above the observed difference, below its half, between the two
    do = (0.5 * dc, 3.0 * dc, 1.3 * dc)[k % 3]
    mid = 0.5 * (c1 + c2) + 0.1 * math.sin(r)
    lo, hi = mid - do / 2, mid + do / 2
    o1, o2 = (lo, hi) if (c1 < c2) == (k % 2 == 0) else (hi, lo)
    lines.append("  OBSErved %s %s %.3f %.3f" % (sel(r, "HB2"), sel(r, "HB3"), o1, o2))
    k += 1
open(path, "w").write("\n".join(lines + ["END", ""]))
print("%d lines" % len(lines))
