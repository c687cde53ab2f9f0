#!/usr/bin/python3
"""Energy and gradient of 10,000 anisotropy restraints per term on ubiquitin:
DANI and SANI on N-H vectors in a frame fixed by four C-alpha atoms, VEAN on
the N-H vectors of neighbouring residues, each against numpy's vectorised
evaluation of the same formulas (timed as in metalframe.py). No result is
compared.

    bench/paramagnetic/anisotropy.py BUILD_DIR [RESTRAINTS]"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from metalframe import (N, amides, atoms, engine_time, frame, np, numpy_time, pb, pos, rng,  # noqa: E402
                        sel, work)

K = 5.0
DANI_C = (10.0, 1.5, 0.3, 600.0, 60.0)
SANI_C = (0.3, 1.2, 0.7)
dot = lambda a, b: np.einsum("ij,ij->i", a, b)
col = lambda s: s[:, None]


def vector_statements(kind, coefficients, low, high):
    pairs = [amides[k % len(amides)] for k in range(N)]
    obs = rng.uniform(low, high, N)
    lines = [kind, "  NREStraints %d" % N, "  FORCeconstant %.1f" % K,
             "  COEFficients " + " ".join("%.1f" % c for c in coefficients)]
    head = " ".join(sel(a) for a in frame)
    for r, o in zip(pairs, obs):
        lines.append("  ASSIgn %s %s %s %.3f 0.05" % (head, sel((r, "N")), sel((r, "H")), o))
    idx = np.array([[atoms[a] for a in frame] + [atoms[(r, "N")], atoms[(r, "H")]] for r in pairs])
    return lines, idx, obs


def angle_statements():
    neighbours = [r for r in amides if r + 1 in amides]
    pairs = [neighbours[k % len(neighbours)] for k in range(N)]
    lines = ["VEAN", "  NREStraints %d" % N]
    for r in pairs:
        lines.append("  ASSIgn %s %s %s %s 30 10 150 10" % (sel((r, "H")), sel((r, "N")), sel((r + 1, "H")),
                                                          sel((r + 1, "N"))))
    idx = np.array([[atoms[(r, "H")], atoms[(r, "N")], atoms[(r + 1, "H")], atoms[(r + 1, "N")]] for r in pairs])
    return lines, idx, None


def squared_cosines(idx):
    p = pos[idx]
    axes = [p[:, 2] - p[:, 0], p[:, 3] - p[:, 0], p[:, 1] - p[:, 0]]  # x = K - I, y = L - I, z = J - I
    v = p[:, 5] - p[:, 4]
    vv = dot(v, v)
    return axes, v, vv, [dot(a, v) ** 2 / (dot(a, a) * vv) for a in axes]


def numpy_dani(idx, obs, natom):
    (x, y, z), v, vv, (cx, cy, cz) = squared_cosines(idx)
    c0, a, e, c3, c4 = (float(np.float32(c)) for c in DANI_C)
    rho = (3 + (a - 1) * e) / (3 - (a - 1) * e)
    s = (1 + rho) * (1 + a / 2)
    f = 1 / (c0 * float(np.float32(1e-9)))
    dx, dy, dz = f / (2 * s), rho * f / (2 * s), a * (1 + rho) * f / (4 * s)
    d = (dx + dy + dz) / 3
    w = np.sqrt(d * d - (dx * dy + dx * dz + dy * dz) / 3)
    t = np.array([1 / (4 * dx + dy + dz), 1 / (dx + 4 * dy + dz), 1 / (dx + dy + 4 * dz), 1 / (6 * (d + w)),
                  1 / (6 * (d - w))])
    q = np.array([dx - d, dy - d, dz - d]) / w
    w3, w4 = 6283185.4820251465 * c3, 6283185.4820251465 * c4
    qc = (0.00015999999595806003 * w4) ** 2 * 0.13333334028720856
    L = lambda om: t / (1 + om ** 2 * t ** 2)
    r1j = 519864134.39593047 * (1.5 * L(w4) + 0.5 * L(w3 + w4) + 3 * L(w3 - w4)) + qc / 2 * L(w4)
    r2j = (259932067.19796523 * (2 * L(0) + 1.5 * L(w4) + 3 * L(w3) + 0.5 * L(w3 + w4) + 3 * L(w3 - w4))
           + qc / 6 * (2 * L(0) + 1.5 * L(w4)))
    dd = (3 * (cx ** 2 + cy ** 2 + cz ** 2) - 1) / 2
    g = (q[0] * (3 * cx ** 2 + 6 * cy * cz - 1) + q[1] * (3 * cy ** 2 + 6 * cx * cz - 1)
         + q[2] * (3 * cz ** 2 + 6 * cx * cy - 1)) / 6
    amp = np.stack([6 * cy * cz, 6 * cx * cz, 6 * cx * cy, dd - g, dd + g], axis=1)
    r1, r2 = amp @ r1j, amp @ r2j
    calc = r2 / r1
    delta = calc - obs
    on = np.abs(delta) >= 0.05
    energy = np.sum(np.where(on, K * delta ** 2, 0.0))
    dj = (r2j[None, :] - calc[:, None] * r1j[None, :]) / r1[:, None]
    dg = [q[0] * cx + q[1] * cz + q[2] * cy, q[0] * cz + q[1] * cy + q[2] * cx, q[0] * cy + q[1] * cx + q[2] * cz]
    sym = (dj[:, 3] + dj[:, 4]) * 3
    anti = dj[:, 4] - dj[:, 3]
    dc = [dj[:, 1] * 6 * cz + dj[:, 2] * 6 * cy + sym * cx + anti * dg[0],
          dj[:, 0] * 6 * cz + dj[:, 2] * 6 * cx + sym * cy + anti * dg[1],
          dj[:, 0] * 6 * cy + dj[:, 1] * 6 * cx + sym * cz + anti * dg[2]]
    scale = np.where(on, 2 * K * delta, 0.0)
    gv = np.zeros_like(v)
    ga = []
    for axis, cc, dcc in zip((x, y, z), (cx, cy, cz), dc):
        av, aa = dot(axis, v), dot(axis, axis)
        gv += col(scale * dcc) * (col(2 * av / (aa * vv)) * axis - col(2 * cc / vv) * v)
        ga.append(col(scale * dcc) * (col(2 * av / (aa * vv)) * v - col(2 * cc / aa) * axis))
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([-(ga[0] + ga[1] + ga[2]), ga[2], ga[0], ga[1], -gv, gv], axis=1))
    return energy, grad


def numpy_sani(idx, obs, natom):
    p = pos[idx]
    z, x, y, v = p[:, 1] - p[:, 0], p[:, 2] - p[:, 0], p[:, 3] - p[:, 0], p[:, 5] - p[:, 4]
    c0, c1, c2 = (float(np.float32(c)) for c in SANI_C)
    r, zl, xl, yl = (np.linalg.norm(w, axis=1) for w in (v, z, x, y))
    vx, vy = dot(v, x), dot(v, y)
    u = dot(v, z) / (r * zl)
    a, b = yl * vx, xl * vy
    qq = a * a + b * b
    cos2, sin2 = (a * a - b * b) / qq, 2 * a * b / qq
    calc = c0 + c1 * (3 * u * u - 1) + 1.5 * c1 * c2 * (1 - u * u) * cos2
    delta = calc - obs
    g = np.where(np.abs(delta) >= 0.05, 2 * K * delta, 0.0)
    energy = np.sum(np.where(np.abs(delta) >= 0.05, K * delta ** 2, 0.0))
    fu, fp = g * (6 * c1 * u - 3 * c1 * c2 * u * cos2), g * (-3 * c1 * c2 * (1 - u * u) * sin2)
    gv = (col(fu) * (col(1 / (r * zl)) * z - col(u / r ** 2) * v)
          + col(fp) * (col(a * xl / qq) * y - col(b * yl / qq) * x))
    gz = col(fu) * (col(1 / (r * zl)) * v - col(u / zl ** 2) * z)
    gx = col(fp) * (col(a * vy / (xl * qq)) * x - col(b * yl / qq) * v)
    gy = col(fp) * (col(a * xl / qq) * v - col(b * vx / (yl * qq)) * y)
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([-(gz + gx + gy), gz, gx, gy, -gv, gv], axis=1))
    return energy, grad


def numpy_vean(idx, _, natom):
    p = pos[idx]
    v1, v2 = p[:, 0] - p[:, 1], p[:, 2] - p[:, 3]
    l1, l2 = np.sqrt(np.maximum(dot(v1, v1), 1e-4)), np.sqrt(np.maximum(dot(v2, v2), 1e-4))
    u1, u2 = v1 / col(l1), v2 / col(l2)
    cos = dot(u1, u2)
    theta = np.arccos(np.clip(cos, -1, 1))
    a, b, c, d = np.radians([20.0, 40.0, 140.0, 160.0])
    ph = (theta - b) * 2 * np.pi / (c - b) - np.pi
    e = np.where(theta < a, 200 * (theta - a) ** 2, np.where(theta < b, 0.0, np.where(
        theta < c, 25 * (1 + np.cos(ph)), np.where(theta < d, 0.0, 200 * (theta - d) ** 2))))
    g = np.where(theta < a, 400 * (theta - a), np.where(theta < b, 0.0, np.where(
        theta < c, np.pi * 50 * np.sin(ph) / (b - c), np.where(theta < d, 0.0, 400 * (theta - d)))))
    h = g / np.maximum(np.sqrt(np.maximum(1 - cos ** 2, 0)), 1e-4)
    gi = col(h / l1) * (col(cos) * u1 - u2)
    gk = col(h / l2) * (col(cos) * u2 - u1)
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([gi, -gi, gk, -gk], axis=1))
    return np.sum(e), grad


def main():
    print("restraints per term %d" % N)
    cases = (("DANI", lambda: vector_statements("DANIsotropy", DANI_C, 0.5, 12.0), numpy_dani),
             ("SANI", lambda: vector_statements("SANIsotropy", SANI_C, -2.0, 3.0), numpy_sani),
             ("VEAN", angle_statements, numpy_vean))
    for kind, build, evaluate in cases:
        text, idx, data = build()
        pb.result(work(kind), engine_time(kind, text), "numpy", numpy_time(evaluate, idx, data))


if __name__ == "__main__":
    main()
