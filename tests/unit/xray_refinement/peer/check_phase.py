"""Checks the phase-probability functions against numpy: on 10^4 random
acentric and centric reflections (four operators with translations) GET_FOM,
GET_NORM, GET_ML, GET_DML and GET_DSML equal a numpy evaluation of the same
sums on the same phase grid (steps 1 and 5, full-circle switch off and on) to
1e-12 of the size of the summed terms; GET_NORM lies within the grid's error
of scipy.integrate.quad of the continuous integral; and on an anomalous P1
set read by the engine the Friedel-pair forms GET_AML, GET_DAML and GET_DSAML
pair each reflection with the mate numpy finds by its indices.
Exits 77 when numpy or scipy is not installed.
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import integrate
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: phase peer check skipped")
    sys.exit(77)

PI = 3.1415926535898  # the engine's pi
DEG, DEG2 = 0.017453292519943334, 0.03490658503988667
FLOOR = 1e-10
RTOL = 1e-12
N = 10000
OPS = [(0, 0, 0), (12, 0, 12), (0, 12, 12), (12, 12, 0)]  # translations in 1/24

rng = np.random.default_rng(84)
failures = []


def driver(text):
    return subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True, check=True).stdout


def compare(what, got, want, scale):
    bad = np.abs(got - want) > RTOL * scale
    if bad.any():
        i = np.argmax(bad)
        failures.append(f"{what}: {bad.sum()} of {len(got)} off, e.g. {got[i]!r} against {want[i]!r} (scale {scale[i]!r})")


def grid(step):
    n = int(np.floor(360.0 / step + 0.5))
    phi = np.arange(n) * step
    return n, np.sin(phi * DEG), np.cos(phi * DEG), np.sin(phi * DEG2), np.cos(phi * DEG2)


def exponents(t, hl):
    _, s, c, s2, c2 = t
    a, b, cc, d = (x[:, None] for x in hl)
    return a * c + b * s + cc * c2 + d * s2


def log_norm(step, e):
    top = np.maximum(0.0, e.max(axis=1)) if e.shape[1] else np.zeros(len(e))
    return top + np.log(step * np.exp(e - top[:, None]).sum(axis=1)), top


# ---- the five per-reflection functions on random reflections -----------------------------

def reflections():
    h, k, l = (rng.integers(-10, 11, N) for _ in range(3))
    centric = rng.random(N) < 0.3
    op = rng.integers(1, 5, N)
    index = np.arange(1, N + 1)
    ctype = np.where(centric, -(op + index * len(OPS)), 1)
    # Mostly moderate coefficients, some sharp distributions and some flat ones.
    size = rng.choice([0.0, 3.0, 30.0], N, p=[0.05, 0.8, 0.15])
    hl = [rng.uniform(-1, 1, N) * size for _ in range(4)]
    p = rng.uniform(0, 20, N) * (rng.random(N) > 0.05)
    q = rng.uniform(0, 30, N) * np.exp(1j * rng.uniform(0, 2 * np.pi, N))
    f = rng.uniform(0, 40, N)
    w = rng.uniform(0.1, 2, N)
    return h, k, l, ctype, hl, p, q, f, w


def centric_phase(h, k, l, ctype):
    op = (-ctype - 1) % len(OPS)
    t = np.array(OPS)[op]
    return (h * t[:, 0] + k * t[:, 1] + l * t[:, 2]) * (PI / 24)


def two_point(x):
    m = np.abs(x)
    return m + np.log(np.exp(x - m) + np.exp(-x - m))


def block_text(name, step, cen3, ctype, h, k, l, args):
    lines = [f"block {name} {step!r} {int(cen3)} {len(OPS)} {N}"]
    lines += [" ".join(str(v) for v in t) for t in OPS]
    for i in range(N):
        cols = " ".join(f"{complex(a[i]).real!r} {complex(a[i]).imag!r}" for a in args)
        lines.append(f"{ctype[i]} {h[i]} {k[i]} {l[i]} {cols}")
    return "\n".join(lines) + "\n"


def run_block(name, step, cen3, ctype, h, k, l, args):
    out = driver(block_text(name, step, cen3, ctype, h, k, l, args))
    v = np.array([[float(x) for x in line.split()] for line in out.splitlines()])
    return v[:, 0] + 1j * v[:, 1]


def closure(kind, z, f, u):
    az = np.abs(z)
    r = az - f
    if kind == "GET_ML":
        return r * r * u, r * r * u
    if kind == "GET_DML":
        return z * r / np.maximum(az, FLOOR) * u, np.abs(r) * u
    return r * u, np.abs(r) * u


def expected(kind, step, cen3, h, k, l, ctype, hl, p, q, f, w, g):
    t = grid(step)
    e = exponents(t, hl)
    two = (ctype < 1) & (not cen3)
    phic = centric_phase(h, k, l, ctype)
    x = hl[0] * np.cos(phic) + hl[1] * np.sin(phic)
    if kind in ("GET_FOM", "GET_NORM"):
        norm, top = log_norm(step, e)
        if kind == "GET_NORM":
            return np.where(two, -two_point(x), -norm), 1 + np.where(two, np.abs(x), top)
        pk = np.exp(e - norm[:, None])
        fom = step * ((t[2] * pk).sum(axis=1) + 1j * (t[1] * pk).sum(axis=1))
        fom2 = (np.exp(x - two_point(x)) - np.exp(-(x + two_point(x)))) * np.exp(1j * phic)
        return np.where(two, fom2, fom), np.ones(N)
    factor = w if kind == "GET_ML" else 2 * w
    z = q[:, None] + p[:, None] * (t[2] + 1j * t[1])
    val, size = closure(kind, z, f[:, None], np.exp(g[:, None] + e))
    acentric, scale = factor * step * val.sum(axis=1), factor * step * size.sum(axis=1)
    ez = np.exp(1j * phic)
    vp, sp = closure(kind, q + p * ez, f, np.exp(g + x))
    vm, sm = closure(kind, q - p * ez, f, np.exp(g - x))
    return np.where(two, factor * (vp + vm), acentric), np.where(two, factor * (sp + sm), scale) + 1e-300


h, k, l, ctype, hl, p, q, f, w = reflections()
for step in (1.0, 5.0):
    for cen3 in (False, True):
        norm = run_block("GET_NORM", step, cen3, ctype, h, k, l, hl).real
        want, scale = expected("GET_NORM", step, cen3, h, k, l, ctype, hl, p, q, f, w, None)
        compare(f"GET_NORM phi={step} cen3={cen3}", norm, want, scale)
        got = run_block("GET_FOM", step, cen3, ctype, h, k, l, hl)
        want, scale = expected("GET_FOM", step, cen3, h, k, l, ctype, hl, p, q, f, w, None)
        compare(f"GET_FOM phi={step} cen3={cen3}", got, want, scale)
        g = norm  # the engine's own normalisation, as a script would pass it
        # Arguments 1 and 3 may be complex: only their real parts count.
        pa = p + 1j * rng.uniform(-1, 1, N)
        for name in ("GET_ML", "GET_DML", "GET_DSML"):
            got = run_block(name, step, cen3, ctype, h, k, l, [pa, q, f + 1j, w, g] + hl)
            want, scale = expected(name, step, cen3, h, k, l, ctype, hl, p, q, f, w, g)
            compare(f"{name} phi={step} cen3={cen3}", got, want, scale)
            if name != "GET_DML" and np.any(got.imag != 0):
                failures.append(f"{name}: nonzero imaginary part")

# ---- GET_NORM against the continuous integral ---------------------------------------------

M = 300
hq = [rng.uniform(-4, 4, M) for _ in range(4)]
ones = np.ones(M, dtype=int)
for step in (1.0, 5.0):
    text = [f"block GET_NORM {step!r} 0 1 {M}", "0 0 0"]
    text += [f"1 1 0 0 " + " ".join(f"{c[i]!r} 0" for c in hq) for i in range(M)]
    got = np.array([float(line.split()[0]) for line in driver("\n".join(text) + "\n").splitlines()])
    for i in range(M):
        a, b, c, d = (x[i] for x in hq)
        top = abs(a) + abs(b) + abs(c) + abs(d)

        def density(phi):
            r = np.radians(phi)
            return np.exp(a * np.cos(r) + b * np.sin(r) + c * np.cos(2 * r) + d * np.sin(2 * r) - top)

        value, err = integrate.quad(density, 0, 360, limit=400, epsabs=0, epsrel=1e-13)
        exact = -(top + np.log(value))
        # The grid's error: the rule at this step against the rule at half of it.
        coarse, fine = (log_norm(s, exponents(grid(s), [np.array([a]), np.array([b]), np.array([c]),
                                                          np.array([d])]))[0][0] for s in (step, step / 2))
        tol = 2 * abs(coarse - fine) + err / value + 1e-12 * (1 + top)
        if abs(got[i] - exact) > tol:
            failures.append(f"GET_NORM phi={step} against quad: {got[i]!r} against {exact!r} (tolerance {tol!r})")
            break

# ---- the Friedel-pair forms on an anomalous P1 set -------------------------------------

def anomalous_set():
    seen, rows = set(), []
    while len(rows) < 3000:
        hkl = tuple(int(v) for v in rng.integers(-7, 8, 3))
        if hkl == (0, 0, 0) or hkl in seen:
            continue
        group = [hkl]
        mate = tuple(-v for v in hkl)
        if rng.random() < 0.85 and mate not in seen:
            group.append(mate)
        for r in group:
            seen.add(r)
            rows.append(r)
    return rows


NAMES = ["P", "Q", "F", "W", "G", "HA", "HB", "HC", "HD"]
OUT = ["T1", "T2", "T3", "T4"]
records = []
for hkl in anomalous_set():
    amp, ph = rng.uniform(0, 30), rng.uniform(-180, 180)
    vals = dict(P=rng.uniform(0, 20), F=rng.uniform(0, 40), W=rng.uniform(0.1, 2), G=rng.uniform(-8, -4),
                HA=rng.uniform(-3, 3), HB=rng.uniform(-3, 3), HC=rng.uniform(-1, 1), HD=rng.uniform(-1, 1))
    cols = " ".join(f"{n} {v!r}" for n, v in vals.items())
    records.append(f"INDE {hkl[0]} {hkl[1]} {hkl[2]} Q {amp!r} {ph!r} {cols}")
args = "(P, Q, F, W, G, HA, HB, HC, HD)"
script = ["A=10 B=10 C=10 ANOMalous=TRUE", "REFLection"]
script += [f"DECLare NAME={n} DOMAin=RECI TYPE={'COMP' if n in ('Q', 'T2', 'T3') else 'REAL'} END"
           for n in NAMES + ["T1", "T2", "T3"]] + ["DECLare NAME=T4 DOMAin=RECI TYPE=REAL END"]
script += records + ["END",
                     f"DO (T1 = GET_AML{args}) (ALL)", f"DO (T2 = GET_DAML{args}) (ALL)",
                     f"DO (T3 = GET_DSAML[PHI=5]{args}) (ALL)",
                     f"DO (T4 = GET_AML{args}) (H >= 0)", "END"]
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "anomalous.inp")
    with open(path, "w") as fh:
        fh.write("\n".join(script) + "\n")
    out = driver(f"script {path} " + " ".join(NAMES + OUT) + "\n")
values = out.split("@values\n", 1)[1].splitlines()
table = np.array([[float(x) for x in line.split()] for line in values])
if len(table) != len(records):
    failures.append(f"anomalous set: {len(table)} reflections stored, {len(records)} read")
hkl = table[:, :3].astype(int)
col = {n: table[:, 3 + 2 * j] + 1j * table[:, 4 + 2 * j] for j, n in enumerate(NAMES + OUT)}
where = {tuple(r): i for i, r in enumerate(hkl)}
mate = np.array([where.get(tuple(-r), -1) for r in hkl])


def pair_expected(kind, step, selected):
    t = grid(step)
    hlc = [col[n].real for n in ("HA", "HB", "HC", "HD")]
    pv, qv, fv, wv, gv = col["P"].real, col["Q"], col["F"].real, col["W"].real, col["G"].real
    ok = (mate >= 0) & selected & selected[np.maximum(mate, 0)]
    j = np.maximum(mate, 0)
    z = qv[:, None] + pv[:, None] * (t[2] + 1j * t[1])
    y = qv[j][:, None] + pv[j][:, None] * (t[2] - 1j * t[1])
    az = np.abs(z)
    d = az + (fv[j] - fv)[:, None] - np.abs(y)
    u = np.exp(gv[:, None] + exponents(t, hlc))
    factor = wv if kind == "GET_AML" else 2 * wv
    if kind == "GET_AML":
        val, size = d * d * u, d * d * u
    elif kind == "GET_DAML":
        val, size = z * d / np.maximum(az, FLOOR) * u, np.abs(d) * u
    else:
        val, size = d * u, np.abs(d) * u
    val, size = factor * step * val.sum(axis=1), factor * step * size.sum(axis=1)
    return np.where(ok, val, 0), np.where(ok, size, 0) + 1e-300


every = np.ones(len(hkl), dtype=bool)
if (mate >= 0).sum() < 2000 or (mate < 0).sum() < 100:
    failures.append("anomalous set: too few pairs or single reflections to check")
for name, kind, step, selected in (("T1", "GET_AML", 1.0, every), ("T2", "GET_DAML", 1.0, every),
                                   ("T3", "GET_DSAML", 5.0, every), ("T4", "GET_AML", 1.0, hkl[:, 0] >= 0)):
    want, scale = pair_expected(kind, step, selected)
    compare(f"{kind} ({name})", col[name], want, scale)
if not np.any(col["T1"].real[mate >= 0] > 0):
    failures.append("anomalous set: no pair got a value")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("phase-probability functions agree with numpy and scipy")
