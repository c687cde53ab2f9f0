#!/usr/bin/python3
"""The translation-search blocks against numpy, with gemmi's symmetry operators.

- Multiplicities: every used reflection's M is the size of its orbit (images
  h R and, for HERMitian data, their Friedel mates), and the used M add up to
  the reflections of the full sphere.
- Sweeps: the coefficients of the three kernels (dense double, dense single,
  sparse rows) equal a numpy sum of the expanded intensity terms.
- Shrinking transform: irfftn of the half-complex workspace, times the number
  of points, taken at every u-th point.
Usage: check_numpy.py DRIVER
"""
import itertools
import subprocess
import sys

try:
    import numpy as np
    import gemmi
except ImportError as e:
    print(f"{e.name} is not installed for /usr/bin/python3: peer check skipped")
    sys.exit(77)

rng = np.random.default_rng(20261219)
T = 24


def ops_of(name):
    out = []
    for op in gemmi.SpaceGroup(name).operations():
        rot = np.array(op.rot) // gemmi.Op.DEN
        out.append((rot, np.array(op.tran) * T // gemmi.Op.DEN))
    return out


def hemisphere(h, k, l):
    for v in (l, k, h):
        if v:
            return 1 if v > 0 else -1
    return 0


def run(requests):
    r = subprocess.run([sys.argv[1]], input="".join(requests), capture_output=True, text=True)
    if r.returncode != 0:
        print("driver failed:", r.stderr)
        sys.exit(1)
    return r.stdout.split("\n")


failures = []


def check(label, got, want, tol):
    scale = max(1.0, float(np.max(np.abs(want))))
    err = float(np.max(np.abs(got - want))) / scale
    status = "ok" if err <= tol else "FAIL"
    print(f"{label}: relative error {err:.2e} (limit {tol:g}) {status}")
    if err > tol:
        failures.append(label)


# ---- sweeps ----------------------------------------------------------------------------------
requests, cases = [], []
limits = (3, 2, 2)
for name in ["P 1", "P 1 21 1", "P 21 21 21"]:
    ops = ops_of(name)
    for herm, fpart in [(True, True), (False, True), (True, False)]:
        refl = []
        for l in range(-limits[2], limits[2] + 1):
            for k in range(-limits[1], limits[1] + 1):
                for h in range(-limits[0], limits[0] + 1):
                    hem = hemisphere(h, k, l)
                    if hem == 0 or (herm and hem < 0):
                        continue
                    refl.append((h, k, l, int(rng.uniform() < 0.9)))
        n = len(refl)
        fobs = rng.uniform(0.5, 2, n)
        fc = rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)
        fp = rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)
        for term in (1, 2, 3):
            f = 8 if term == 3 else 4
            grid = [f * m + 1 + (a % 2) for a, m in enumerate(limits)]
            head = f"SWEEP {term} {int(herm)} {int(fpart)} {len(ops)} {grid[0]} {grid[1]} {grid[2]} {n}\n"
            body = "".join(" ".join(str(int(x)) for x in list(rot.reshape(-1)) + list(tr)) + "\n" for rot, tr in ops)
            body += "".join(f"{h} {k} {l} {s} {fobs[i]!r} {fc[i].real!r} {fc[i].imag!r} {fp[i].real!r} {fp[i].imag!r}\n"
                            for i, (h, k, l, s) in enumerate(refl))
            requests.append(head + body)
            cases.append((name, herm, fpart, term, grid, ops, refl, fobs, fc, fp))

lines = run(requests)
pos = 0
for name, herm, fpart, term, grid, ops, refl, fobs, fc, fp in cases:
    label = f"{name} herm={herm} fpart={fpart} term {term}"
    n = len(refl)
    mult = np.array([int(s) for s in lines[pos:pos + n]])
    pos += n
    hkl = np.array([r[:3] for r in refl])
    sel = np.array([r[3] for r in refl])
    # Multiplicities against orbit sizes.
    members = set()
    for i in range(n):
        orbit = set()
        for rot, _ in ops:
            g = tuple(int(x) for x in hkl[i] @ rot)
            orbit.add(g)
            if herm:
                orbit.add(tuple(-x for x in g))
        if mult[i] > 0 and mult[i] != len(orbit):
            failures.append(f"{label}: M of {tuple(hkl[i])} is {mult[i]}, orbit {len(orbit)}")
        if mult[i] > 0:
            members |= orbit
    if term == 1:
        full = int(np.sum(mult))
        closed = len(members)
        print(f"{label}: sum of M {full}, members of the used orbits {closed}")
        # One representative per orbit: the orbits of the used reflections are disjoint.
        if full != closed:
            failures.append(f"{label}: sum of M {full} != {closed}")
    # Direct coefficients.
    fmap = {}
    for i in range(n):
        if sel[i]:
            fmap[tuple(hkl[i])] = fc[i]
            if herm:
                fmap[tuple(-hkl[i])] = np.conj(fc[i])
    used = mult > 0
    w = mult.astype(float)
    if term == 2:
        io = fobs ** 2
        di = io - np.sum(w[used] * io[used]) / np.sum(w[used])
        w = w * di
    u = np.nonzero(used)[0]
    nsym = len(ops)
    img = np.zeros((nsym, len(u), 3), dtype=int)
    amp = np.zeros((nsym, len(u)), dtype=complex)
    for j, (rot, tr) in enumerate(ops):
        img[j] = hkl[u] @ rot
        phase = np.exp(2j * np.pi * ((hkl[u] @ tr) % T) / T)
        amp[j] = np.array([fmap.get(tuple(g), 0) for g in img[j]]) * phase
    G = grid
    want = np.zeros((G[2], G[1], (2 * ((G[0] + 3) // 2)) // 2), dtype=complex)

    def put(g, c):
        keep = (g[:, 0] >= 0) & (g[:, 0] < G[0] // 2)
        assert np.all(np.abs(g[:, 1]) <= (G[1] - 1) // 2) and np.all(np.abs(g[:, 2]) <= (G[2] - 1) // 2)
        np.add.at(want, (g[keep, 2] % G[2], g[keep, 1] % G[1], g[keep, 0]), c[keep])

    def pair(g, c):
        put(-g, c)
        put(g, np.conj(c))

    wu = w[u]
    FP = fp[u] if fpart else np.zeros(len(u))
    P = np.abs(FP) ** 2
    A, Ac = amp, np.conj(amp)
    if term in (1, 2):
        for p in range(nsym):
            if fpart:
                pair(img[p], wu * FP * Ac[p])
            for q in range(nsym):
                put(img[q] - img[p], wu * Ac[p] * A[q])
    else:
        for p in range(nsym):
            if fpart:
                pair(img[p], 2 * wu * P * FP * Ac[p])
            for q in range(nsym):
                if fpart:
                    put(img[q] - img[p], 4 * wu * P * Ac[p] * A[q])
                    pair(img[p] + img[q], wu * FP ** 2 * Ac[p] * Ac[q])
                for s in range(nsym):
                    if fpart:
                        pair(img[p] - img[q] + img[s], 2 * wu * FP * Ac[p] * A[q] * Ac[s])
                    for v in range(nsym):
                        put(img[v] - img[s] + img[q] - img[p], wu * Ac[p] * A[q] * Ac[s] * A[v])
    want = want.reshape(-1)
    for kind, tol in (("dense double", 1e-12), ("dense single", 1e-5), ("sparse rows", 1e-12)):
        got_lines = lines[pos:pos + want.size]
        pos += want.size
        pairs = np.array([[float(t) for t in s.split()] for s in got_lines])
        check(f"{label} {kind}", pairs[:, 0] + 1j * pairs[:, 1], want, tol)

# ---- shrinking transform ---------------------------------------------------------------------
requests, cases = [], []
for prec in ("SING", "DOUB"):
    for n, u in [((4, 3, 5), (1, 1, 1)), ((6, 5, 4), (3, 2, 4)), ((5, 8, 3), (2, 3, 5)), ((10, 10, 10), (3, 3, 3))]:
        G = [a * b for a, b in zip(n, u)]
        m1h, m2, m3 = (2 * ((G[0] + 3) // 2)) // 2, G[1] + 1, G[2]
        w = rng.uniform(-1, 1, (m3, m2, m1h)) + 1j * rng.uniform(-1, 1, (m3, m2, m1h))
        if prec == "SING":
            w = w.astype(np.complex64).astype(complex)
        requests.append(f"SHR {prec} {n[0]} {n[1]} {n[2]} {u[0]} {u[1]} {u[2]}\n" +
                        "".join(f"{v.real!r} {v.imag!r}\n" for v in w.reshape(-1)))
        half = w[:, :G[1], :G[0] // 2 + 1]
        full = np.fft.irfftn(half, s=(G[2], G[1], G[0])) * (G[0] * G[1] * G[2])
        cases.append((f"shrfft {prec} map {n} multipliers {u}", full[::u[2], ::u[1], ::u[0]].reshape(-1)))
lines = run(requests)
pos = 0
for label, want in cases:
    got = np.array([float(s) for s in lines[pos:pos + want.size]])
    pos += want.size
    # The 1-D transforms are single precision in both modes.
    check(label, got, want, 1e-5)

if failures:
    print("FAILED:", *failures, sep="\n  ")
    sys.exit(1)
print("all checks passed")
