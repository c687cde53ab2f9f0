#!/usr/bin/python3
"""Energy and gradient of the proton shift term on 20 translated copies of
ubiquitin (about 25,000 atoms): random-coil shifts, an anisotropy entry per
C=O and C-N of every peptide bond, charges, alphas and the PHE, TYR and HIS
rings of every copy, and 10,000 observed protons, against numpy's
vectorised evaluation of the same shifts and energy (numpy computes no
gradient). Then the engine alone at a quarter and half of the entries, to
show that the time grows linearly with them.

    bench/nmr/protonshifts.py BUILD_DIR [PROTONS]

The engine's time per evaluation is its processor time around ENERgy
repeated inside one run (peerbench's energy_cpu); numpy's is, in processor
time, the best of
three evaluations. The results agree when the energies agree to
ENERGY_TOLERANCE."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
fixture = pb.data("ubiquitin")
N = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
COPIES = 20
ENERGY_TOLERANCE = 1e-9  # relative: the same sums in double precision, in another order
f32 = lambda v: float(np.float32(v))

names, resid, resname, base = [], [], [], []
for line in open(os.path.join(fixture, "ubiquitin.pdb")):
    if line.startswith("ATOM"):
        names.append(line[12:16].strip())
        resid.append(int(line[22:26]))
        resname.append(line[17:21].strip())
        base.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
base, n1 = np.array(base), len(names)
shift = [np.array([45.0 * (c % 5), 45.0 * (c // 5 % 4), 0.0]) for c in range(COPIES)]
pos = np.concatenate([base + s for s in shift])
index = {(c, resid[i], names[i]): c * n1 + i for c in range(COPIES) for i in range(n1)}
residue = np.array([c * 1000 + resid[i] for c in range(COPIES) for i in range(n1)])
segs = ["UBQ"] + ["U%03d" % c for c in range(1, COPIES)]
last = max(resid)
partner = np.zeros(len(pos), dtype=int) - 1
text = open(os.path.join(fixture, "ubiquitin.psf")).read().split("\n")
k = next(i for i, l in enumerate(text) if "!NBOND" in l)
ids = []
for l in text[k + 1:]:
    ids += [int(v) for v in l.split()]
    if len(ids) >= 2 * int(text[k].split()[0]):
        break
for c in range(COPIES):
    for i, j in zip(ids[0::2], ids[1::2]):
        partner[c * n1 + i - 1], partner[c * n1 + j - 1] = c * n1 + j - 1, c * n1 + i - 1

rcoil_of = {"H": 8.3, "HA": 4.4}
rcoil = np.array([rcoil_of.get(names[i % n1], 1.5) if names[i % n1].startswith("H") else 0.0 for i in range(len(pos))])
# A C=O and a C-N entry per peptide bond (True: C=O).
anis = [(index[(c, r, "CA")], index[(c, r, "C")], index[(c, r, "O")] if co else index[(c, r + 1, "N")], co)
        for c in range(COPIES) for r in range(1, last) for co in (True, False)]
amide = np.array([i for i in range(len(pos)) if names[i % n1] == "H"])
charge_of = {"H": 0.7, "C": 1.6, "N": -1.7, "O": -2.3}
charged = np.array([i for i in range(len(pos)) if names[i % n1] in charge_of])
charges = np.array([f32(charge_of[names[i % n1]]) for i in charged])
ring_atoms = {"PHE": ("CG CD1 CE1 CZ CE2 CD2", 1.05), "TYR": ("CG CD1 CE1 CZ CE2 CD2", 0.92), "HIS": ("CG ND1 CE1 NE2 CD2", 0.43)}
rings = []
for c in range(COPIES):
    for r in sorted(set(resid)):
        n = resname[resid.index(r)]
        if n in ring_atoms:
            rings.append(([index[(c, r, a)] for a in ring_atoms[n][0].split()], f32(ring_atoms[n][1]), n))
protons = [i for i in range(len(pos)) if names[i % n1].startswith("H")]


def sel(i):
    return "( segid %s and resid %d and name %s )" % (segs[i // n1], resid[i % n1], names[i % n1])


def description():
    lines = ["PROTonshifts", "  RCOIl ( name H* ) 1.5", "  RCOIl ( name H ) 8.3", "  RCOIl ( name HA ) 4.4"]
    for a, b, d, co in anis:
        lines.append("  ANISotropy %s %s %s %s NONE BB" % (sel(a), sel(b), sel(d), "CO" if co else "CN"))
    lines += ["  AMIDes ( name H )", "  CARBons ( name C )", "  NITRogens ( name N )", "  OXYGens ( name O )",
              "  ALPHas ( name HA )"]
    for atoms, _, n in rings:
        lines.append("  RING %s %s" % (n, " ".join(sel(a) for a in atoms)))
    return lines


def picked(n):
    """n protons spread evenly over the copies, so that every count sees
    the same mix of inner and outer copies."""
    return np.linspace(0, len(protons) - 1, n).astype(int)


def observed(n, obs):
    return ["  FORCe 1.0"] + ["  OBSErved %s %.3f" % (sel(protons[k]), obs[k]) for k in picked(n)] + ["END"]


def engine_time(lines):
    """The engine's seconds per evaluation and its energy."""
    d = pb.scratch()
    with open(os.path.join(d, "prot.inp"), "w") as fh:
        fh.write("\n".join(lines) + "\n")
    head = "SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n" % (
        fixture, fixture)
    for c in range(1, COPIES):
        head += "DUPLicate SELEction=( segid UBQ ) SEGId=%s END\n" % segs[c]
        head += "COORdinate TRANslate VECTor=( %g %g %g ) SELEction=( segid %s ) END\n" % (tuple(shift[c]) + (segs[c],))
    head += "@prot.inp\nFLAGs EXCLude * INCLude PROT END\n"
    tail = "SET DISPlay-file=prot.dat END\nDISPLAY $PROT[F26.10]\nCLOSe prot.dat END\nSTOP\n"
    seconds = pb.energy_cpu(head, tail)
    return seconds, float(open(os.path.join(d, "prot.dat")).read())


def cross(a, b):
    return np.cross(a, b)


def numpy_shifts(P, pidx):
    """Calculated shifts of the protons pidx at positions P."""
    res = residue[pidx]
    is_amide = np.isin(pidx, amide)
    a = np.array(anis)
    A1, A2, A3 = pos[a[:, 0]], pos[a[:, 1]], pos[a[:, 2]]
    co = a[:, 3].astype(bool)
    f = np.where(co, f32(0.905), f32(0.85))
    x1, x2 = np.where(co, f32(-13.0), f32(-11.0)), np.where(co, f32(-4.0), f32(1.4))
    d = A3 - A2
    n = cross(A1 - A2, d)
    t = cross(d, n)
    r = P[:, None, :] - (A2 + f[:, None] * d)[None]
    r2 = np.einsum("ijk,ijk->ij", r, r)
    cn = np.einsum("ijk,jk->ij", r, n) ** 2 / (np.einsum("jk,jk->j", n, n)[None] * r2)
    ct = np.einsum("ijk,jk->ij", r, t) ** 2 / (np.einsum("jk,jk->j", t, t)[None] * r2)
    skip = np.where(co[None], res[:, None] == residue[a[:, 1]][None],
                    is_amide[:, None] & (res[:, None] == residue[a[:, 2]][None])) | (r2 > 144.0)
    term = -0.333333333333333 * (x1 * (1 - 3 * cn) + x2 * (1 - 3 * ct)) / r2 ** 1.5
    shifts = rcoil[pidx] + np.where(skip, 0.0, term).sum(axis=1)

    u = P - pos[partner[pidx]]
    u /= np.linalg.norm(u, axis=1)[:, None]
    r = P[:, None, :] - pos[charged][None]
    r2 = np.einsum("ijk,ijk->ij", r, r)
    ok = (r2 <= 36.0) & (res[:, None] != residue[charged][None]) & ~is_amide[:, None]
    e = f32(0.6) * charges[None] * np.einsum("ijk,ik->ij", r, u) / np.where(ok, r2, 1.0) ** 1.5
    shifts += np.where(ok, e, 0.0).sum(axis=1)

    alpha = np.isin(pidx, [i for i in range(len(pos)) if names[i % n1] == "HA"])
    for atoms, intensity, _ in rings:
        R = pos[atoms]
        centre = (R[0] + R[2] + R[4]) / 3.0
        ok = (np.einsum("ij,ij->i", P - centre, P - centre) <= 225.0) & ((res != residue[atoms[0]]) | alpha)
        m, total = len(atoms), 0.0
        for k in range(m):
            av, bv = R[k] - P, R[(k + 1) % m] - P
            nk = cross(R[k] - R[(k + 1) % m], R[(k + 2) % m] - R[(k + 1) % m])
            total = total + (cross(av, bv) @ nk / np.linalg.norm(nk)) * (
                np.linalg.norm(av, axis=1) ** -3 + np.linalg.norm(bv, axis=1) ** -3)
        shifts += np.where(ok, f32(2.7274) * intensity * total, 0.0)
    return shifts


def numpy_energy(n, obs):
    pidx = np.array(protons)[picked(n)]
    obs = obs[picked(n)]
    calc = np.concatenate([numpy_shifts(pos[pidx[s:s + 500]], pidx[s:s + 500]) for s in range(0, n, 500)])
    return np.sum((calc - obs) ** 2)


rng = np.random.default_rng(5)
obs = np.round(rng.uniform(0.0, 9.0, len(protons)), 3)  # as the input writes them
print("%d atoms, %d anisotropy entries, %d charges, %d rings"
      % (len(pos), len(anis), len(charged), len(rings)))
te, got = engine_time(description() + observed(N, obs))
tn, e = pb.timed(numpy_energy, N, obs)
tn = min(tn, pb.best(lambda: numpy_energy(N, obs), 2, time.process_time))
pb.result("PROT energy, %d protons, 20 ubiquitins" % N, te, "numpy", tn, abs(got - e) <= ENERGY_TOLERANCE * abs(e),
          "PROT %.6f, numpy %.6f (numpy without the gradient)" % (got, e))
for n in (N // 4, N // 2):
    tq, _ = engine_time(description() + observed(n, obs))
    print("%6d protons  engine %9.1f ms  (%.2f us a proton; %.2f us at %d)" % (n, tq * 1e3, tq / n * 1e6, te / N * 1e6, N))
