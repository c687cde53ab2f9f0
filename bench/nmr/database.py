#!/usr/bin/python3
"""The conformational database term on 10,000 assignments (2-D class of 36
steps, 4-D class of 12 steps) and the radius-of-gyration term on 100,000
atoms, each against numpy's vectorised evaluation of the same data, with
gradients.

    bench/nmr/database.py BUILD_DIR

The engine's times are those of bench_nmr (BM_Rama2D, BM_Rama4D,
BM_Collapse), whose data this script rebuilds; numpy's is the best of
several timed evaluations. No result is compared."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

N, NRES, COLL_ATOMS = 10000, 1000, 100000
TWOPI = 6.2831853071796


def chain():
    """bench_nmr's chain of 1,000 four-atom dihedrals."""
    r = np.arange(NRES)
    phi, ox = 0.7 * r, 3.0 * r
    p = np.zeros((NRES, 4, 3))
    p[:, 0] = np.stack([ox - 0.5, np.ones(NRES), np.zeros(NRES)], 1)
    p[:, 1] = np.stack([ox, np.zeros(NRES), np.zeros(NRES)], 1)
    p[:, 2] = np.stack([ox + 1.5, np.zeros(NRES), np.zeros(NRES)], 1)
    p[:, 3] = np.stack([ox + 2.0, np.cos(phi), np.sin(phi)], 1)
    return p.reshape(-1, 3)


def dihedral_and_gradient(p):
    """IUPAC dihedrals of quadruples p (n, 4, 3) and d(angle)/dr (n, 4, 3)."""
    b0, b1, b2 = p[:, 0] - p[:, 1], p[:, 2] - p[:, 1], p[:, 3] - p[:, 2]
    n1, n2 = np.cross(b0, b1), np.cross(b1, b2)
    l1 = np.linalg.norm(b1, axis=1)
    ang = np.arctan2(np.einsum("ij,ij->i", np.cross(n1, n2), b1) / l1, np.einsum("ij,ij->i", n1, n2))
    g0 = -(l1 / np.einsum("ij,ij->i", n1, n1))[:, None] * n1
    g3 = (l1 / np.einsum("ij,ij->i", n2, n2))[:, None] * n2
    f0 = (np.einsum("ij,ij->i", b0, b1) / (l1 * l1))[:, None]
    f3 = (np.einsum("ij,ij->i", b2, b1) / (l1 * l1))[:, None]
    return ang, np.stack([g0, -g0 + f0 * g0 - f3 * g3, -g3 - f0 * g0 + f3 * g3, g3], axis=1)


def rama(pos, d, steps):
    t = np.arange(N)
    res = [(t + m) % NRES for m in range(d)]
    idx = np.stack([4 * r[:, None] + np.arange(4) for r in res], 1)  # (N, d, 4)
    grid = 2.0 + np.sin(0.001 * np.arange(steps ** d)).reshape((steps,) * d, order="F")

    def evaluate():
        ang, g = dihedral_and_gradient(pos[idx.reshape(-1, 4)])
        a = np.where(ang < 0, ang + TWOPI, ang).reshape(N, d)
        w = TWOPI / steps
        lo = np.floor(a / w).astype(int)
        f = a / w - lo
        hi = (lo + 1) % steps
        e = np.zeros(N)
        slope = np.zeros((N, d))
        for corner in range(1 << d):
            up = [(corner >> m) & 1 for m in range(d)]
            v = grid[tuple(hi[:, m] if up[m] else lo[:, m] for m in range(d))]
            wt = [f[:, m] if up[m] else 1 - f[:, m] for m in range(d)]
            e += v * np.prod(wt, axis=0)
            for m in range(d):
                others = np.prod([wt[k] for k in range(d) if k != m], axis=0) if d > 1 else 1.0
                slope[:, m] += (v if up[m] else -v) * others
        grad = np.zeros_like(pos)
        np.add.at(grad, idx.reshape(-1, 4), (slope.reshape(-1) / w)[:, None, None] * g)
        return e.sum(), grad

    return evaluate


def collapse():
    i = np.arange(1, COLL_ATOMS + 1)
    t = 0.01 * i
    pos = np.stack([20.0 * np.cos(t), 20.0 * np.sin(t), 0.001 * i], 1)

    def evaluate():
        dev = pos - pos.mean(axis=0)
        s = np.sum(dev * dev)
        rg = np.sqrt(s / COLL_ATOMS)
        return (rg - 1.0) ** 2, (2.0 * (rg - 1.0) / np.sqrt(COLL_ATOMS * s)) * dev

    return evaluate


engine = pb.gbench("bench_nmr", "--benchmark_filter=Rama|Collapse")
pos = chain()
for name, label, fn in (("BM_Rama2D", "RAMA 2-D, 10,000 assignments", rama(pos, 2, 36)),
                        ("BM_Rama4D", "RAMA 4-D, 10,000 assignments", rama(pos, 4, 12)),
                        ("BM_Collapse", "COLL, 10^5 atoms", collapse())):
    pb.result(label, engine[name]["seconds"], "numpy", pb.best(fn, 10))
