#!/usr/bin/python3
"""Energy and gradient of 10,000 metal-frame restraints per term on ubiquitin:
XPCS (amide H) and XRDC (N-H pairs) in a frame fixed by four C-alpha atoms,
XCCR (N-H pairs with a C-alpha as the metal, weight r^3) and XANGle (N-H
bonds against an axis), each against numpy's vectorised evaluation of the
same formulas.

    bench/paramagnetic/metalframe.py BUILD_DIR [RESTRAINTS]

The engine's time per evaluation is its processor time around ENERgy
repeated inside one run (peerbench's energy_cpu); numpy's is, in processor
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

atoms, pos = {}, []
for line in open(os.path.join(fixture, "ubiquitin.pdb")):
    if line.startswith("ATOM"):
        atoms[(int(line[22:26]), line[12:16].strip())] = len(pos)
        pos.append([float(line[30:38]), float(line[38:46]), float(line[46:54])])
pos = np.array(pos)
frame = [(30, "CA"), (5, "CA"), (45, "CA"), (68, "CA")]
amides = sorted(r for r, n in atoms if n == "H" and (r, "N") in atoms)
rng = np.random.default_rng(7)
A1, A2, K = 1500.0, 600.0, 5.0


def sel(a):
    return "( resid %d and name %s )" % a


def statements(kind):
    pcs = kind == "XPCS"
    roles = [frame + ([] if pcs else [(amides[k % len(amides)], "N")]) + [(amides[k % len(amides)], "H")]
             for k in range(N)]
    obs = rng.uniform(-1.0, 1.0, N) if pcs else rng.uniform(-8.0, 8.0, N)
    lines = [kind, "  NREStraints %d" % N, "  COEFficient %.1f %.1f" % (A1, A2)]
    for r, o in zip(roles, obs):
        lines.append("  ASSIgn " + " ".join(sel(a) for a in r) + " %.3f 0.05" % o)
    idx = np.array([[atoms[a] for a in r] for r in roles])
    if pcs:  # the metal again in role M
        idx = np.concatenate([idx[:, :4], idx[:, :1], idx[:, 4:]], axis=1)
    return lines, idx, obs


def ccr_statements():
    pairs = [amides[k % len(amides)] for k in range(N)]
    obs = rng.uniform(-3.0, 3.0, N)
    lines = ["XCCR", "  NREStraints %d" % N, "  COEFficient %.1f" % A1, "  WEIP 1"]
    for r, o in zip(pairs, obs):
        lines.append("  ASSIgn %s %s %s %.3f 0.05" % (sel(frame[0]), sel((r, "N")), sel((r, "H")), o))
    idx = np.array([[atoms[frame[0]], atoms[(r, "N")], atoms[(r, "H")]] for r in pairs])
    return lines, idx, obs


def angle_statements():
    pairs = [amides[k % len(amides)] for k in range(N)]
    theta, phi = rng.uniform(-180.0, 180.0, N), rng.uniform(-180.0, 180.0, N)
    lines = ["XANGle", "  NREStraints %d" % N]
    for r, t, p in zip(pairs, theta, phi):
        lines.append("  ASSIgn %s %s %.1f %.1f 0.05" % (sel((r, "H")), sel((r, "N")), t, p))
    idx = np.array([[atoms[(r, "H")], atoms[(r, "N")]] for r in pairs])
    return lines, idx, np.round(np.stack([theta, phi], axis=1), 1)


def engine_time(kind, text):
    with open(os.path.join(pb.scratch(), "restraints.inp"), "w") as fh:
        fh.write("\n".join(text) + "\nEND\n")
    head = ("SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\n"
            "COORdinate @%s/ubiquitin.pdb\n@restraints.inp\nFLAGs EXCLude * INCLude %s END\n"
            % (fixture, fixture, kind))
    return pb.energy_cpu(head)


def numpy_eval(idx, obs, power, natom):
    p = pos[idx]
    z, x, y, v = p[:, 1] - p[:, 0], p[:, 2] - p[:, 0], p[:, 3] - p[:, 0], p[:, 5] - p[:, 4]
    dot = lambda a, b: np.einsum("ij,ij->i", a, b)
    r = np.linalg.norm(v, axis=1)
    zl, xl, yl = (np.linalg.norm(w, axis=1) for w in (z, x, y))
    vx, vy = dot(v, x), dot(v, y)
    u = dot(v, z) / (r * zl)
    a, b = yl * vx, xl * vy
    q = a * a + b * b
    c2, s2 = (a * a - b * b) / q, 2 * a * b / q
    f = A1 * (3 * u * u - 1) + 1.5 * A2 * (1 - u * u) * c2
    scale = r ** -power
    calc = f * scale
    d = calc - obs
    delta = np.where(d < -0.05, d + 0.05, np.where(d > 0.05, d - 0.05, 0.0))
    e = np.sum(K * delta ** 2)
    g = 2 * K * delta * scale
    fu, fp = g * (6 * A1 * u - 3 * A2 * u * c2), g * (-3 * A2 * (1 - u * u) * s2)
    col = lambda s: s[:, None]
    du_dv = col(1 / (r * zl)) * z - col(u / r ** 2) * v
    du_dz = col(1 / (r * zl)) * v - col(u / zl ** 2) * z
    dp_dv = col(a * xl / q) * y - col(b * yl / q) * x
    dp_dx = col(a * vy / (xl * q)) * x - col(b * yl / q) * v
    dp_dy = col(a * xl / q) * v - col(b * vx / (yl * q)) * y
    gv = col(fu) * du_dv + col(fp) * dp_dv - col(power * 2 * K * delta * calc / r ** 2) * v
    gz, gx, gy = col(fu) * du_dz, col(fp) * dp_dx, col(fp) * dp_dy
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([-(gz + gx + gy), gz, gx, gy, -gv, gv], axis=1))
    return e, grad


def numpy_ccr(idx, obs, natom):
    dot = lambda a, b: np.einsum("ij,ij->i", a, b)
    col = lambda s: s[:, None]
    a, b = pos[idx[:, 1]] - pos[idx[:, 2]], pos[idx[:, 1]] - pos[idx[:, 0]]
    ab, a2, b2 = dot(a, b), dot(a, a), dot(b, b)
    r = np.sqrt(b2)
    n, q = 3 * ab ** 2 - a2 * b2, a2 * r ** 5
    d = A1 * n / q - obs
    delta = np.where(d < -0.05, d + 0.05, np.where(d > 0.05, d - 0.05, 0.0))
    w = r ** 3
    e = np.sum(K * w * delta ** 2)
    s = 2 * K * w * delta * A1 / q ** 2
    gk = col(s) * ((-6 * col(ab) * b + 2 * col(b2) * a) * col(q) + col(n * 2 * r ** 5) * a)
    gm = col(s) * ((-6 * col(ab) * a + 2 * col(a2) * b) * col(q) + col(n * 5 * a2 * r ** 3) * b)
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([gm, -(gm + gk), gk], axis=1))
    return e, grad


def numpy_angle(idx, axis, natom):
    dot = lambda a, b: np.einsum("ij,ij->i", a, b)
    col = lambda s: s[:, None]
    t, p = axis[:, 0] * 0.017453292519943334, axis[:, 1] * 0.017453292519943334
    u = np.stack([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)], axis=1)
    v = pos[idx[:, 0]] - pos[idx[:, 1]]
    r = np.linalg.norm(v, axis=1)
    s = dot(v, u)
    sin2 = 1 - (s / r) ** 2
    on = (sin2 > 0.05) & (sin2 > 0)
    e = np.sum(K * np.where(on, sin2 - 0.05, 0.0))
    g = col(np.where(on, -K * 2 * s / r ** 3, 0.0)) * (col(r) * u - col(s / r) * v)
    grad = np.zeros((natom, 3))
    np.add.at(grad, idx, np.stack([g, -g], axis=1))
    return e, grad


def numpy_time(evaluate, *args):
    return pb.best(lambda: evaluate(*args, len(pos)), 20, time.process_time)


def main():
    print("restraints per term %d" % N)
    for kind, power in (("XPCS", 3), ("XRDC", 0)):
        text, idx, obs = statements(kind)
        tn = numpy_time(lambda i, o, n: numpy_eval(i, o, power, n), idx, obs)
        pb.result(work(kind), engine_time(kind, text), "numpy", tn)
    for kind, build, evaluate in (("XCCR", ccr_statements, numpy_ccr), ("XANG", angle_statements, numpy_angle)):
        text, idx, data = build()
        pb.result(work(kind), engine_time(kind, text), "numpy", numpy_time(evaluate, idx, data))


def work(kind):
    return "%s energy and gradient, %d restraints" % (kind, N)


if __name__ == "__main__":
    main()
