"""Checks the rotation conventions against rotations built with numpy.

The engine's matrices are applied as r' = U r and are the transposes of the
right-handed rotations that describe them: EULE is (Rz(t1) Rx(t2) Rz(t3))^T,
LATT the same with t1 = (t+ + t-)/2 and t3 = (t+ - t-)/2, SPHE and AXIS the
transpose of the rotation by kappa about the axis, QUAT the transpose of the
rotation of the unit quaternion (q0; q1, q2, q3). Random descriptions are
built by the driver given as the first argument and compared with these; random
rotations are decomposed by the driver, and every description it returns must
rebuild the rotation here, within its promised ranges. Exits 77 when numpy is
not installed.
"""
import math
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: rotation peer check skipped")
    sys.exit(77)

DEG = 0.017453292519943334  # the engine's degree factor


def rz(t):
    c, s = math.cos(t), math.sin(t)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1.0]])


def rx(t):
    c, s = math.cos(t), math.sin(t)
    return np.array([[1.0, 0, 0], [0, c, -s], [0, s, c]])


def about(n, kappa):
    """Right-handed rotation by kappa (radians) about the unit vector n."""
    n = np.asarray(n, dtype=float)
    k = np.array([[0, -n[2], n[1]], [n[2], 0, -n[0]], [-n[1], n[0], 0]])
    return np.eye(3) + math.sin(kappa) * k + (1 - math.cos(kappa)) * (k @ k)


def euler(t1, t2, t3):
    return (rz(t1 * DEG) @ rx(t2 * DEG) @ rz(t3 * DEG)).T


def sphe_axis(psi, phi):
    p, f = psi * DEG, phi * DEG
    return [math.sin(p) * math.cos(f), math.cos(p), -math.sin(p) * math.sin(f)]


def quat(q):
    w, x, y, z = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]]).T


def main():
    rng = np.random.default_rng(2206)
    builds = []  # (request, expected matrix)
    for _ in range(200):
        t = rng.uniform([0, 0, 0], [360, 180, 360])
        builds.append((f"EULE {t[0]!r} {t[1]!r} {t[2]!r}", euler(*t)))
        lp, lm = rng.uniform(0, 720), rng.uniform(0, 360)
        builds.append((f"LATT {lp!r} {t[1]!r} {lm!r}", euler((lp + lm) / 2, t[1], (lp - lm) / 2)))
        s = rng.uniform([0, -180, 0], [180, 180, 360])
        builds.append((f"SPHE {s[0]!r} {s[1]!r} {s[2]!r}", about(sphe_axis(s[0], s[1]), s[2] * DEG).T))
        v = rng.standard_normal(3) * rng.uniform(0.1, 10)
        k = rng.uniform(-360, 360)
        builds.append((f"AXIS {v[0]!r} {v[1]!r} {v[2]!r} {k!r}", about(v / np.linalg.norm(v), k * DEG).T))
        q = rng.standard_normal(4)
        q /= np.linalg.norm(q)
        builds.append((f"QUAT {q[0]!r} {q[1]!r} {q[2]!r} {q[3]!r}", quat(q)))
    rotations = [quat(q / np.linalg.norm(q)) for q in rng.standard_normal((200, 4))]
    rotations += [about(n / np.linalg.norm(n), math.pi).T for n in rng.standard_normal((20, 3))]
    rotations += [euler(a, 0.0, 0.0) for a in (0.0, 30.0, 200.0)] + [euler(a, 180.0, 0.0) for a in (0.0, 75.0)]
    decos = [(conv, u) for u in rotations for conv in ("EULE", "LATT", "SPHE", "AXIS", "QUAT")]
    text = "".join(req + "\n" for req, _ in builds)
    text += "".join(f"DECO {c} " + " ".join(repr(float(x)) for x in u.flatten()) + "\n" for c, u in decos)
    out = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    bad = []
    for (req, want), line in zip(builds, out):
        got = np.array([float(x) for x in line.split()[-9:]]).reshape(3, 3)
        if np.max(np.abs(got - want)) > 1e-12:
            bad.append(f"{req}: matrix differs by {np.max(np.abs(got - want)):.3e}")
    ranges = {"EULE": ((0, 360), (0, 180), (0, 360)), "LATT": ((0, 720), (0, 180), (0, 360)),
              "SPHE": ((0, 180), (0, 180), (0, 360))}
    for (conv, u), line in zip(decos, out[len(builds):]):
        f = line.split()
        v = [float(x) for x in f[:10]]
        t, axis, q = v[:3], np.array(v[3:6]), np.array(v[6:10])
        if f[10] != "OK":
            bad.append(f"{conv} of {u.tolist()}: refused")
            continue
        if conv in ranges:
            rebuilt = euler(*t) if conv == "EULE" else \
                euler((t[0] + t[2]) / 2, t[1], (t[0] - t[2]) / 2) if conv == "LATT" else \
                about(sphe_axis(t[0], t[1]), t[2] * DEG).T
            if any(not (lo <= x <= hi) for x, (lo, hi) in zip(t, ranges[conv])):
                bad.append(f"{conv} {t} out of range")
        elif conv == "AXIS":
            rebuilt = about(axis, t[2] * DEG).T
            if not (0 <= t[2] <= 180) or abs(np.linalg.norm(axis) - 1) > 1e-12:
                bad.append(f"AXIS {axis} {t[2]} out of range")
        else:
            rebuilt = quat(q)
            if abs(np.linalg.norm(q) - 1) > 1e-12:
                bad.append(f"QUAT {q} not of unit length")
        err = float(np.max(np.abs(rebuilt - u)))
        # Half turns and gimbal lock go through thresholds of 1e-8 on cosines.
        if err > 1e-7:
            bad.append(f"{conv} of {u.tolist()}: rebuilt matrix differs by {err:.3e}")
    if len(out) != len(builds) + len(decos):
        bad.append(f"driver answered {len(out)} of {len(builds) + len(decos)} requests")
    for line in bad:
        print(line)
    print(f"rotation conventions against numpy: {len(builds) + len(decos)} requests, {len(bad)} differences")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
