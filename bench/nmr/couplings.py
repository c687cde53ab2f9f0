#!/usr/bin/python3
"""Energy and gradient of 10,000 coupling restraints per term on ubiquitin:
COUP harmonic, COUP MULTiple and ONEB, each against numpy's vectorised
evaluation of the same formulas in the same run.

    bench/nmr/couplings.py BUILD_DIR [RESTRAINTS]

The engine's time per evaluation is its processor time around ENERgy
repeated inside one run (peerbench's energy_cpu); numpy's is, in processor
time, the best of
several timed evaluations. No result is compared."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
fixture = pb.data("ubiquitin")
N = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

atoms, pos = {}, []
for line in open(os.path.join(fixture, "ubiquitin.pdb")):
    if line.startswith("ATOM"):
        atoms[(int(line[22:26]), line[12:16].strip())] = len(pos)
        pos.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
pos = np.array(pos)
last = max(r for r, _ in atoms)
hnha = [[(r, n) for n in ("H", "N", "CA", "HA")] for r in range(1, last + 1)
        if all((r, n) in atoms for n in ("H", "N", "CA", "HA"))]
phipsi = [[(r - 1, "C"), (r, "N"), (r, "CA"), (r, "C"), (r, "N"), (r, "CA"), (r, "C"), (r + 1, "N")]
          for r in range(2, last)]
rng = np.random.default_rng(7)


def sel(a):
    return "( resid %d and name %s )" % a


def statements(kind):
    lines = []
    if kind == "ONEB":
        quads = [phipsi[k % len(phipsi)] for k in range(N)]
        obs = rng.uniform(140.0, 150.0, N)
        lines += ["ONEBond", "  NREStraints %d" % N, "  POTEntial HARMonic"]
        for q, o in zip(quads, obs):
            lines.append("  ASSIgn " + " ".join(sel(a) for a in q[:4]))
            lines.append("    " + " ".join(sel(a) for a in q[4:]) + " %.3f 0.3" % o)
        return lines, [atoms[a] for q in quads for a in q], obs
    multiple = kind == "MULT"
    width = 2 if multiple else 1
    quads = [hnha[(k + j) % len(hnha)] for k in range(N) for j in range(width)]
    obs = rng.uniform(2.0, 10.0, N * width)
    lines += ["COUPling", "  NREStraints %d" % N]
    if multiple:
        lines += ["  POTEntial MULTiple", "  FORCe 50.0 10.0"]
    for k in range(N):
        for j in range(width):
            lines.append("  ASSIgn " if j == 0 else "    ")
            lines[-1] += " ".join(sel(a) for a in quads[width * k + j])
        lines[-1] += " " + " ".join("%.3f 0.4" % obs[width * k + j] for j in range(width))
    return lines, [atoms[a] for q in quads for a in q], obs


def engine_time(kind, text):
    with open(os.path.join(pb.scratch(), "restraints.inp"), "w") as fh:
        fh.write("\n".join(text) + "\nEND\n")
    head = ("SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\n"
            "COORdinate @%s/ubiquitin.pdb\n@restraints.inp\nFLAGs EXCLude * INCLude %s END\n"
            % (fixture, fixture, "ONEB" if kind == "ONEB" else "COUP"))
    return pb.energy_cpu(head)


def dihedral_and_gradient(p):
    """IUPAC dihedrals of quadruples p (n, 4, 3) and d(angle)/dr (n, 4, 3)."""
    b0, b1, b2 = p[:, 0] - p[:, 1], p[:, 2] - p[:, 1], p[:, 3] - p[:, 2]
    n1, n2 = np.cross(b0, b1), np.cross(b1, b2)
    l1 = np.linalg.norm(b1, axis=1)
    y = np.einsum("ij,ij->i", np.cross(n1, n2), b1) / l1
    x = np.einsum("ij,ij->i", n1, n2)
    ang = np.arctan2(y, x)
    a2, b2n = np.einsum("ij,ij->i", n1, n1), np.einsum("ij,ij->i", n2, n2)
    g0 = -(l1 / a2)[:, None] * n1
    g3 = (l1 / b2n)[:, None] * n2
    f0 = (np.einsum("ij,ij->i", b0, b1) / (l1 * l1))[:, None]
    f3 = (np.einsum("ij,ij->i", b2, b1) / (l1 * l1))[:, None]
    g1 = -g0 + f0 * g0 - f3 * g3
    g2 = -g3 - f0 * g0 + f3 * g3
    return ang, np.stack([g0, g1, g2, g3], axis=1)


def numpy_eval(kind, index, obs, natom):
    idx = np.array(index).reshape(-1, 4)
    A, B, C, P = 6.98, -1.38, 1.72, np.radians(-60.0)
    grad = np.zeros((natom, 3))
    t, g = dihedral_and_gradient(pos[idx])
    if kind == "ONEB":
        phi, psi, gphi, gpsi = t[0::2], t[1::2], g[0::2], g[1::2]
        p1, p3 = np.radians(138.0), np.radians(30.0)
        j = 140.3 + 1.4 * np.sin(psi + p1) - 4.1 * np.cos(2 * (psi + p1)) + 2.0 * np.cos(2 * (phi + p3))
        d = j - obs
        e = np.sum(50.0 * d * d)
        djpsi = 1.4 * np.cos(psi + p1) + 8.2 * np.sin(2 * (psi + p1))
        djphi = -4.0 * np.sin(2 * (phi + p3))
        f = 100.0 * d
        contrib = np.concatenate([(f * djphi)[:, None, None] * gphi, (f * djpsi)[:, None, None] * gpsi], axis=1)
        np.add.at(grad, idx.reshape(-1, 8), contrib)
        return e, grad
    th = t + P
    c, s = np.cos(th), np.sin(th)
    jv = A * c * c + B * c + C
    dj = -(2 * A * c + B) * s
    if kind == "HARM":
        d = jv - obs
        e = np.sum(50.0 * d * d)
        np.add.at(grad, idx, (100.0 * d * dj)[:, None, None] * g)
        return e, grad
    j1, j2, o1, o2 = jv[0::2], jv[1::2], obs[0::2], obs[1::2]
    S, dd, D = j1 + j2 - o1 - o2, np.abs(j1 - j2), np.abs(o1 - o2)
    k1, k2 = 50.0, 10.0
    diff = np.where(dd > D, k1 * (dd - D) ** 2,
                    np.where(dd >= D / 2, k1 * k2 * (D - dd) ** 2, k1 * k2 * (D * D / 2 - dd * dd)))
    ddiff = np.where(dd > D, 2 * k1 * (dd - D), np.where(dd >= D / 2, -2 * k1 * k2 * (D - dd), -2 * k1 * k2 * dd))
    e = np.sum(k1 * S * S + diff)
    sg = np.sign(j1 - j2)
    de = np.empty_like(jv)
    de[0::2] = (2 * k1 * S + ddiff * sg) * dj[0::2]
    de[1::2] = (2 * k1 * S - ddiff * sg) * dj[1::2]
    np.add.at(grad, idx, de[:, None, None] * g)
    return e, grad


print("restraints per term %d" % N)
for kind, label in (("HARM", "COUP harmonic"), ("MULT", "COUP MULTiple"), ("ONEB", "ONEB")):
    text, index, obs = statements(kind)
    te = engine_time(kind, text)
    tn = pb.best(lambda: numpy_eval(kind, index, obs, len(pos)), 20, time.process_time)
    pb.result("%s, %d restraints" % (label, N), te, "numpy", tn)
