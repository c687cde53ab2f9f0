#!/usr/bin/python3
"""Energy and gradient of 10,000 NOE restraints on ubiquitin, of three kinds
(single proton pairs, 3x3 methyl pairs under R-6 averaging, ambiguous
restraints of four alternatives), against numpy's vectorised evaluation of
the same formulas and, for the single pairs, OpenMM's CustomBondForce on the
CPU platform with one thread.

    bench/noe/energy.py BUILD_DIR [RESTRAINTS]

The engine's time per evaluation is its processor time around ENERgy
repeated inside one run (peerbench's energy_cpu); the others' are, in processor
time, the best of
20 evaluations. No result is compared."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
fixture = pb.data("ubiquitin")
N = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
K = 300 * 0.0009935955  # BIHA at TEMPerature 300, SCALe and WEIGht 1: K / error^2

atoms, pos, names = {}, [], []
for line in open(os.path.join(fixture, "ubiquitin.pdb")):
    if line.startswith("ATOM"):
        key = (int(line[22:26]), line[12:16].strip())
        atoms[key] = len(pos)
        names.append(key)
        pos.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
pos = np.array(pos)
protons = [k for k in names if k[1].startswith("H")]
methyls = sorted({(r, n[:-1]) for r, n in protons if n[-1] == "1" and (r, n[:-1] + "3") in atoms})
rng = np.random.default_rng(11)


def sel(r, n):
    return "( resid %d and name %s )" % (r, n)


def methyl_sel(m):
    return "( resid %d and name %s# )" % m


def proton_pairs(n):
    a = rng.integers(0, len(protons), n)
    b = (a + rng.integers(1, len(protons), n)) % len(protons)
    return [(protons[i], protons[j]) for i, j in zip(a, b)]


def restraints(kind):
    """Statements and, per restraint, its alternatives as atom-index pairs of sets."""
    d = rng.uniform(2.5, 5.0, N)
    lines, alts = ["NOE", "  NREStraints %d" % (40 * N)], []
    for k in range(N):
        if kind == "single":
            (p, q), = proton_pairs(1)
            lines.append("  ASSIgn %s %s %.3f 1.0 0.5" % (sel(*p), sel(*q), d[k]))
            alts.append([([atoms[p]], [atoms[q]])])
        elif kind == "methyl":
            i, j = rng.choice(len(methyls), 2, replace=False)
            mi, mj = methyls[i], methyls[j]
            lines.append("  ASSIgn %s %s %.3f 1.0 0.5" % (methyl_sel(mi), methyl_sel(mj), d[k]))
            alts.append([([atoms[(mi[0], mi[1] + c)] for c in "123"], [atoms[(mj[0], mj[1] + c)] for c in "123"])])
        else:
            four = proton_pairs(4)
            lines.append("  ASSIgn %s %s %.3f 1.0 0.5" % (sel(*four[0][0]), sel(*four[0][1]), d[k]))
            lines += ["      OR %s %s" % (sel(*p), sel(*q)) for p, q in four[1:]]
            alts.append([([atoms[p]], [atoms[q]]) for p, q in four])
    return lines + ["END"], alts, d


def engine_time(text):
    with open(os.path.join(pb.scratch(), "restraints.inp"), "w") as fh:
        fh.write("\n".join(text) + "\n")
    head = ("SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\n"
            "COORdinate @%s/ubiquitin.pdb\n@restraints.inp\nFLAGs EXCLude * INCLude NOE END\n" % (fixture, fixture))
    return pb.energy_cpu(head)


def numpy_setup(alts):
    """Flat pair lists: pair -> alternative -> restraint, as index arrays."""
    i, j, alt, res = [], [], [], []
    a = 0
    for n, r in enumerate(alts):
        for s1, s2 in r:
            for x in s1:
                for y in s2:
                    i.append(x), j.append(y), alt.append(a), res.append(n)
            a += 1
    alt_res = np.array([n for n, r in enumerate(alts) for _ in r])
    return np.array(i), np.array(j), np.array(alt), np.array(res), alt_res


def numpy_eval(setup, d):
    i, j, alt, res, alt_res = setup
    v = pos[i] - pos[j]
    r2 = np.einsum("ij,ij->i", v, v)
    rp = r2 ** -3
    na = len(alt_res)
    S = np.bincount(alt, rp, na)
    W = np.bincount(alt, None, na)
    ra = (S / W) ** (-1 / 6)
    T = np.bincount(alt_res, ra ** -6, len(d))
    R = T ** (-1 / 6)
    err = np.where(R <= d, 1.0, 0.5)
    k = np.minimum(30.0, K / err ** 2)
    e = np.sum(k * (R - d) ** 2)
    # dR/dx of a pair's atom i: R^7 r^-8 (xi - xj) / W of its alternative.
    f = (2 * k * (R - d))[res] * (R ** 7)[res] / W[alt] * rp / r2
    g = f[:, None] * v
    grad = np.zeros_like(pos)
    np.add.at(grad, i, g)
    np.add.at(grad, j, -g)
    return e, grad


def openmm_time(alts, d):
    openmm = pb.optional("openmm") or pb.optional("simtk.openmm")
    if openmm is None:
        return None
    unit = pb.optional("openmm.unit") or pb.optional("simtk.unit")
    system = openmm.System()
    for _ in range(len(pos)):
        system.addParticle(1.0)
    force = openmm.CustomBondForce("step(d-r)*kl*(r-d)^2 + step(r-d)*kh*(r-d)^2")
    for name in ("d", "kl", "kh"):
        force.addPerBondParameter(name)
    for r, dist in zip(alts, d):
        (s1, s2), = r
        # OpenMM works in nm and kJ/mol; the constants scale, the cost does not.
        force.addBond(s1[0], s2[0], [dist / 10, min(30.0, K), min(30.0, K / 0.25)])
    system.addForce(force)
    try:
        platform = openmm.Platform.getPlatformByName("CPU")  # from the libopenmm-plugins package
    except Exception:
        return None
    context = openmm.Context(system, openmm.VerletIntegrator(0.001), platform, pb.OPENMM_CPU)
    context.setPositions(pos / 10 * unit.nanometer)
    return pb.best(lambda: context.getState(getEnergy=True, getForces=True), 20, time.process_time)


print("restraints per kind %d" % N)
for kind in ("single", "methyl", "ambiguous"):
    text, alts, d = restraints(kind)
    te = engine_time(text)
    setup = numpy_setup(alts)
    work = "NOE %s, %d restraints" % (kind, N)
    pb.result(work, te, "numpy", pb.best(lambda: numpy_eval(setup, d), 20, time.process_time))
    if kind == "single":
        pb.result(work, te, "OpenMM", openmm_time(alts, d), detail="CustomBondForce, CPU platform, one thread")
