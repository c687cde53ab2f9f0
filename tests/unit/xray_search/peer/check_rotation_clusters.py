"""Clusters 300 random orientations under the proper operators of P2, P222,
P422 and P622 in the three angle conventions and checks the listings against
matrices built independently with scipy: every member lies within EPSIlon of
its head under the operator pair it is listed with (or the identity pair),
and under no earlier pair and near no higher head; no head lies within
EPSIlon of a higher head under any pair; every reported head orientation is
an operator image of the peak it heads. Exits 77 when numpy or scipy is not
installed.
"""
import re
import subprocess
import sys

try:
    import numpy as np
    from scipy.spatial.transform import Rotation
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: rotation clustering peer check skipped")
    sys.exit(77)

GROUPS = {
    "P2": ((5.0, 6.0, 7.0, 90.0, 100.0, 90.0), ["(-X,Y,-Z)"]),
    "P222": ((5.0, 6.0, 7.0, 90.0, 90.0, 90.0), ["(-X,-Y,Z)", "(-X,Y,-Z)", "(X,-Y,-Z)"]),
    "P422": ((5.0, 5.0, 7.0, 90.0, 90.0, 90.0),
             ["(-X,-Y,Z)", "(-Y,X,Z)", "(Y,-X,Z)", "(-X,Y,-Z)", "(X,-Y,-Z)", "(Y,X,-Z)", "(-Y,-X,-Z)"]),
    "P622": ((5.0, 5.0, 7.0, 90.0, 90.0, 120.0),
             ["(-Y,X-Y,Z)", "(-X+Y,-X,Z)", "(-X,-Y,Z)", "(Y,-X+Y,Z)", "(X-Y,X,Z)", "(Y,X,-Z)",
              "(X-Y,-Y,-Z)", "(-X,-X+Y,-Z)", "(-Y,-X,-Z)", "(-X+Y,Y,-Z)", "(X,X-Y,-Z)"]),
}
MODES = {"EULE": (0, 360, 0, 90, 0, 360), "LATT": (0, 720, 0, 90, 0, 720), "SPHE": (0, 180, 0, 360, 0, 180)}
EPS = 0.5
N = 300


def euler(t1, t2, t3):
    return Rotation.from_euler("ZXZ", [t1, t2, t3], degrees=True).as_matrix().T


def matrix(mode, t1, t2, t3):
    if mode == "LATT":
        return euler((t1 + t3) / 2, t2, (t1 - t3) / 2)
    if mode == "SPHE":
        psi, phi, kappa = np.radians([t1, t2, t3])
        n = np.array([np.sin(psi) * np.cos(phi), np.cos(psi), -np.sin(psi) * np.sin(phi)])
        return Rotation.from_rotvec(kappa * n).as_matrix().T
    return euler(t1, t2, t3)


def orthogonalisation(a, b, c, al, be, ga):
    al, be, ga = np.radians([al, be, ga])
    v = np.sqrt(1 - np.cos(al) ** 2 - np.cos(be) ** 2 - np.cos(ga) ** 2 + 2 * np.cos(al) * np.cos(be) * np.cos(ga))
    return np.array([[a, b * np.cos(ga), c * np.cos(be)],
                     [0, b * np.sin(ga), c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)],
                     [0, 0, c * v / np.sin(ga)]])


def operator(text):
    rows = []
    for expr in text.strip("()").split(","):
        row = [0, 0, 0]
        for sign, var in re.findall(r"([+-]?)([XYZ])", expr):
            row["XYZ".index(var)] = -1 if sign == "-" else 1
        rows.append(row)
    return np.array(rows, dtype=float)


def pairs(cell, ops):
    o = orthogonalisation(*cell)
    f = np.linalg.inv(o)
    cart = [np.eye(3)] + [o @ operator(t) @ f for t in ops]
    # self false: the right-hand operator is operator 1 only
    return [((1, s2 + 1), np.eye(3), c) for s2, c in enumerate(cart)]


def d2(a, b):
    return float(np.sum((a - b) ** 2))


def run(driver, cell, ops, mode, rng):
    lim = MODES[mode]
    hi = {"EULE": (360, 180, 360), "LATT": (720, 180, 720), "SPHE": (180, 360, 180)}[mode]
    angles = rng.uniform(0, 1, (N, 3)) * hi
    if mode == "LATT":
        angles[:, 2] -= 360
    values = rng.permutation(N) + 1.0
    text = "%r %r %r %r %r %r\n" % cell
    text += "%s 0 %r %s\n" % (mode, EPS, " ".join(str(x) for x in lim))
    text += "%d\n%s\n%d\n" % (len(ops), "\n".join(ops), N)
    text += "".join("%.10f %.10f %.10f %r\n" % (a[0], a[1], a[2], v) for a, v in zip(angles, values))
    out = subprocess.run([driver], input=text, capture_output=True, text=True, check=True).stdout
    order = np.argsort(-values, kind="stable")  # rank r (from 1) is input order[r-1]
    mats = [matrix(mode, *angles[order[r]]) for r in range(N)]
    return out, mats


ROW = re.compile(r"^ +(\d+) +(\d+) +(?:\[ *(\d+), *(\d+)\] )?\( *(-?[\d.]+) +(-?[\d.]+) +(-?[\d.]+)\) +(-?[\d.]+)$")


def check(out, mats, prs, mode, label):
    head_part = out.index(" List of the highest peaks")
    members, heads = {}, []
    for line in out[:head_part].splitlines():
        m = ROW.match(line)
        if not m:
            continue
        rank, prio = int(m.group(1)), int(m.group(2))
        pair = (int(m.group(3)), int(m.group(4))) if m.group(3) else (1, 1)
        if prio > len(heads):
            heads.append(rank)
        else:
            members[rank] = (heads[prio - 1], pair)
    errors = []
    if len(heads) + len(members) != N:
        errors.append("%s: %d rows listed" % (label, len(heads) + len(members)))
    eps2 = EPS * EPS
    near = lambda k, h, p: d2(p[2] @ mats[k - 1] @ p[1], mats[h - 1]) < eps2
    for k, (h, pair) in members.items():
        chosen = [p for p in prs if p[0] == pair]
        if not chosen or not near(k, h, chosen[0]):
            errors.append("%s: member %d not within EPSIlon of head %d under %s" % (label, k, h, pair))
        earlier = prs[:prs.index(chosen[0])] if chosen else []
        if any(near(k, h, p) for p in earlier):
            errors.append("%s: member %d joined under a later pair" % (label, k))
        if any(near(k, g, p) for g in heads if g < h for p in prs):
            errors.append("%s: member %d near a higher head" % (label, k))
    for i, h in enumerate(heads):
        if any(near(h, g, p) for g in heads[:i] for p in prs):
            errors.append("%s: head %d near a higher head" % (label, h))
    shown = "EULE" if mode == "LATT" else mode
    for line in out[head_part:].splitlines():
        m = ROW.match(line)
        if not m:
            continue
        rank = int(m.group(1))
        got = matrix(shown, *(float(m.group(i)) for i in (5, 6, 7)))
        if min(d2(p[2] @ mats[rank - 1] @ p[1], got) for p in prs) > 1e-6:
            errors.append("%s: reported head %d is no image of its peak" % (label, rank))
    return errors, len(heads)


def main():
    rng = np.random.default_rng(11)
    errors = []
    for name, (cell, ops) in GROUPS.items():
        prs = pairs(cell, ops)
        for mode in MODES:
            out, mats = run(sys.argv[1], cell, ops, mode, rng)
            e, nheads = check(out, mats, prs, mode, name + " " + mode)
            errors += e
            print("%s %s: %d clusters of %d peaks" % (name, mode, nheads, N))
    for e in errors[:20]:
        print(e)
    sys.exit(1 if errors else 0)


main()
