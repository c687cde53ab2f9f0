#!/usr/bin/python3
"""Energy and gradient of 10,000 angle database entries (N-CA-C angles and
chi1 torsions over 36 x 36 grids, table slopes on) and of 10,000 carbon
shift restraints (180 x 180 tables) on ubiquitin, each against numpy's
vectorised evaluation of the same rules in the same run.

    bench/nmr/angledb_shifts.py BUILD_DIR [RESTRAINTS]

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
DEG, INV_TWOPI, PI = 0.017453292519943334, 0.15915494309189498, 3.1415926535898
ABOVE, MISSING = float(np.float32(1e17)), float(np.float32(1e20))

atoms, pos = {}, []
for line in open(os.path.join(fixture, "ubiquitin.pdb")):
    if line.startswith("ATOM"):
        atoms[(int(line[22:26]), line[12:16].strip())] = len(pos)
        pos.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
pos = np.array(pos)
last = max(r for r, _ in atoms)
backbone = [r for r in range(2, last)]
chi = [r for r in backbone if (r, "CG") in atoms]  # residues with a chi1 through CG


def sel(a):
    return "( resid %d and name %s )" % a


def assign(group, tail=""):
    rows = [" ".join(sel(a) for a in group[k:k + 4]) for k in range(0, len(group), 4)]
    return "  ASSIgn " + "\n    ".join(rows) + tail


def phi_psi(r):
    return [(r - 1, "C"), (r, "N"), (r, "CA"), (r, "C"), (r, "N"), (r, "CA"), (r, "C"), (r + 1, "N")]


# ---- the inputs -----------------------------------------------------------------------------

def andb_input():
    grid = 110.0 + 4.0 * np.sin(2 * np.pi * np.arange(1, 37) / 36)[:, None] + \
        3.0 * np.cos(2 * np.pi * np.arange(1, 37) / 36)[None, :]
    lines = ["ANGLedb", "  NREStraints %d" % N]
    entries = {1: [], 2: []}
    for c, (kind, name) in enumerate((("ANGLe", "ncac"), ("DIHEdral", "chi1")), start=1):
        lines += ["  CLASsification %s" % name, "  SIZE %s 36 36" % kind, "  DERIvatives ON",
                  "  PHASe 0 360 0 0 360 0" + (" 0 360 0" if c == 2 else "")]
        lines += ["  EXPEcted %d %d %r" % (i + 1, j + 1, float(grid[i, j]) * (1.0 if c == 1 else 2.0))
                  for i in range(36) for j in range(36)]
        count = N // 2 if c == 1 else N - N // 2
        for t in range(count):
            if c == 1:
                r = backbone[t % len(backbone)]
                group = phi_psi(r) + [(r, "N"), (r, "CA"), (r, "C")]
            else:
                r = chi[t % len(chi)]
                group = phi_psi(r) + [(r, "N"), (r, "CA"), (r, "CB"), (r, "CG")]
            lines.append(assign(group))
            entries[c].append([atoms[a] for a in group])
    tables = [grid * DEG, grid * 2.0 * DEG]
    return lines + ["END"], {c: np.array(v) for c, v in entries.items()}, tables


def carb_input(rng):
    p = np.arange(1, 181)[:, None]
    q = np.arange(1, 181)[None, :]
    ca = 2.5 * np.sin(2 * np.pi * p / 180) + 1.5 * np.cos(2 * np.pi * q / 180)
    cb = -1.2 * np.cos(2 * np.pi * p / 180) + 0.8 * np.sin(4 * np.pi * q / 180)
    lines = ["CARBon", "  NREStraints %d" % N]
    lines += ["  EXPEcted %d %d %r 0.3 %r 0.3" % (i + 1, j + 1, float(ca[i, j]), float(cb[i, j]))
              for i in range(180) for j in range(180)]
    lines += ["  RCOIl %s 52.0 30.0" % sel((r, "CA")) for r in backbone]
    index, obs = [], rng.uniform(-3.0, 3.0, (N, 2)) + np.array([52.0, 30.0])
    for t in range(N):
        r = backbone[t % len(backbone)]
        group = [(r - 1, "C"), (r, "N"), (r, "CA"), (r, "C"), (r + 1, "N")]
        lines.append(assign(group, " %.4f %.4f" % tuple(obs[t])))
        index.append([atoms[a] for a in group])
    return lines + ["END"], np.array(index), np.round(obs, 4), (ca, cb)


# ---- numpy's evaluation ---------------------------------------------------------------------

def dihedrals(p):
    """IUPAC dihedrals of quadruples p (n, 4, 3) and d(angle)/dr (n, 4, 3)."""
    F, G, H = p[:, 0] - p[:, 1], p[:, 1] - p[:, 2], p[:, 3] - p[:, 2]
    A, B = np.cross(F, G), np.cross(H, G)
    g = np.linalg.norm(G, axis=1)
    ang = np.arctan2(np.einsum("ij,ij->i", np.cross(B, A), G) / g, np.einsum("ij,ij->i", A, B))
    d0 = -(g / np.einsum("ij,ij->i", A, A))[:, None] * A
    d3 = (g / np.einsum("ij,ij->i", B, B))[:, None] * B
    fg = (np.einsum("ij,ij->i", F, G) / (np.einsum("ij,ij->i", A, A) * g))[:, None] * A
    hg = (np.einsum("ij,ij->i", H, G) / (np.einsum("ij,ij->i", B, B) * g))[:, None] * B
    return ang, np.stack([d0, -d0 + fg - hg, -d3 - fg + hg, d3], axis=1)


def bond_angles(p):
    u, v = p[:, 0] - p[:, 1], p[:, 2] - p[:, 1]
    lu, lv = np.linalg.norm(u, axis=1)[:, None], np.linalg.norm(v, axis=1)[:, None]
    e1, e2 = u / lu, v / lv
    c = np.clip(np.einsum("ij,ij->i", e1, e2), -1, 1)[:, None]
    s = np.sqrt(1 - c * c)
    gr, gt = (e1 * c - e2) / (s * lu), (e2 * c - e1) / (s * lv)
    return np.arccos(c[:, 0]), np.stack([gr, -gr - gt, gt], axis=1)


def slope(v, lo, hi, n):
    okl, okh = lo <= ABOVE, hi <= ABOVE
    d = np.where(okl & okh, (hi - lo) / 2, np.where(okh, hi - v, np.where(okl, v - lo, 0.0)))
    return d * n * INV_TWOPI


def andb_eval(entries, tables):
    grad = np.zeros_like(pos)
    e = 0.0
    for c, idx in entries.items():
        t = tables[c - 1]
        phi, gphi = dihedrals(pos[idx[:, 0:4]])
        psi, gpsi = dihedrals(pos[idx[:, 4:8]])
        x = lambda a: (np.where(a < 0, a + 360 * DEG, a)) * (36 * INV_TWOPI)
        bp, bq = np.trunc(x(phi)).astype(int) % 36, np.trunc(x(psi)).astype(int) % 36
        v = t[bp, bq]
        if c == 1:
            a, ga = bond_angles(pos[idx[:, 8:11]])
        else:
            a, ga = dihedrals(pos[idx[:, 8:12]])
            a = np.where(a < 0, a + 360 * DEG, a)
        d = a - v
        e += np.sum(d * d)
        np.add.at(grad, idx[:, 8:8 + ga.shape[1]], (2 * d)[:, None, None] * ga)
        dphi = slope(v, t[(bp - 1) % 36, bq], t[(bp + 1) % 36, bq], 36)
        dpsi = slope(v, t[bp, (bq - 1) % 36], t[bp, (bq + 1) % 36], 36)
        np.add.at(grad, idx[:, 0:4], (-2 * d * dphi)[:, None, None] * gphi)
        np.add.at(grad, idx[:, 4:8], (-2 * d * dpsi)[:, None, None] * gpsi)
    return e, grad


def carb_eval(index, obs, tables):
    ca, cb = tables
    grad = np.zeros_like(pos)
    phi, gphi = dihedrals(pos[index[:, 0:4]])
    psi, gpsi = dihedrals(pos[index[:, 1:5]])
    pos_of = lambda a: (np.floor((a * 180 / PI + 180) * 0.5 + 0.5).astype(int) - 1) % 180
    p, q = pos_of(phi), pos_of(psi)
    dca, dcb = ca[p, q] - (obs[:, 0] - 52.0), cb[p, q] - (obs[:, 1] - 30.0)
    e = 50.0 * np.sum(dca * dca + dcb * dcb)
    sp = lambda t, a, b: (t[(a + 1) % 180, b] - t[(a - 1) % 180, b]) / 2 * 180 * INV_TWOPI
    dphi = 100.0 * (dca * sp(ca, p, q) + dcb * sp(cb, p, q))
    dpsi = 100.0 * (dca * sp(ca.T, q, p) + dcb * sp(cb.T, q, p))
    np.add.at(grad, index[:, 0:4], dphi[:, None, None] * gphi)
    np.add.at(grad, index[:, 1:5], dpsi[:, None, None] * gpsi)
    return e, grad


# ---- timing ---------------------------------------------------------------------------------

def engine_time(term, text):
    with open(os.path.join(pb.scratch(), "restraints.inp"), "w") as fh:
        fh.write("\n".join(text) + "\n")
    head = ("SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\n"
            "COORdinate @%s/ubiquitin.pdb\n@restraints.inp\nFLAGs EXCLude * INCLude %s END\n"
            % (fixture, fixture, term))
    return pb.energy_cpu(head)


rng = np.random.default_rng(54)
print("restraints per term %d" % N)
text, entries, tables = andb_input()
pb.result("ANDB, %d entries" % N, engine_time("ANDB", text), "numpy",
          pb.best(lambda: andb_eval(entries, tables), 20, time.process_time))
text, index, obs, tables = carb_input(rng)
pb.result("CARB, %d restraints" % N, engine_time("CARB", text), "numpy",
          pb.best(lambda: carb_eval(index, obs, tables), 20, time.process_time))
