"""Checks the intensity target and the target with phase probabilities.

MLI in its series form against scipy.integrate.quad of the intensity
distribution of a model with error (Rice for acentric, folded normal for
centric reflections) convolved with the Gaussian error of Io, on a table
that reaches each series (x <= 0, 0 < x <= 4, x > 4) and negative Io; MLHL
on 10^4 random reflections against a numpy evaluation of its closed and
integrated forms with scipy's i0e; DMLI and DMLHL against central
differences of MLI and MLHL in Re and Im of Fc. Exits 77 when numpy or scipy
is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
    from scipy import integrate
    from scipy import special as sp
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: ML target peer check skipped")
    sys.exit(77)

rng = np.random.default_rng(85)
DEGREE = 0.017453292519943334
failures = []


def run(lines):
    out = subprocess.run([sys.argv[1]], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    return np.array([[float(w) for w in line.split()] for line in out if line])


def compare(what, got, want, rtol, atol=0.0):
    got, want = np.asarray(got, float), np.asarray(want, float)
    bad = ~(np.abs(got - want) <= rtol * np.abs(want) + atol)
    if bad.any():
        i = np.argmax(bad)
        failures.append(f"{what}: {bad.sum()} of {bad.size} off, e.g. {got.flat[i]!r} against {want.flat[i]!r}")


# ---- MLI against the convolution integral ----------------------------------------------------

def log_amplitude_density(f, acentric, nu, sig):
    """ln p(F) of the amplitude, with sig the variance per complex (acentric) or real (centric) component."""
    if acentric:
        z = 2 * nu * f / sig
        return np.log(2 * f / sig) - (f * f + nu * nu) / sig + np.log(sp.i0e(z)) + z
    z = nu * f / sig
    return 0.5 * np.log(2 / (np.pi * sig)) - (f * f + nu * nu) / (2 * sig) + z + np.log1p(np.exp(-2 * z)) - np.log(2)


def minus_log_likelihood(acentric, io, si, afc, d, sd):
    """-ln of the integral over I = F^2 of p(I) N(io; I, si), less 1/2 ln 2 pi (as MLI leaves it out)."""
    nu, sig = d * afc, sd * sd

    def log_integrand(f):
        return log_amplitude_density(f, acentric, nu, sig) - (io - f * f) ** 2 / (2 * si * si) - np.log(si)

    top = 20 * np.sqrt(max(io, 0) + nu * nu + sig + si) + 10
    grid = np.linspace(1e-9, top, 20001)
    peak = np.max(log_integrand(grid))
    where = grid[np.argmax(log_integrand(grid))]
    value, _ = integrate.quad(lambda f: np.exp(log_integrand(f) - peak), 0, top, points=[where], limit=400,
                              epsabs=0, epsrel=1e-13)
    return -(np.log(value) + peak)


# acentric, Io, sigma I, |Fc|, D, sigma Delta: x = si/t - Io/si crosses both seams.
TABLE = [
    (True, 20, 2, 3, 1, 1), (True, 5, 1, 2, 0.9, 1.3), (True, 3, 2, 1.5, 1, 1), (True, 0.5, 1.5, 2, 1.1, 1),
    (True, -5, 2, 2, 1, 1), (True, -1, 0.8, 1, 1, 0.9), (True, 40, 3, 5, 1, 2), (True, 1, 3, 0.5, 1, 1),
    (False, 20, 2, 3, 1, 1), (False, 5, 1, 2, 0.9, 1.3), (False, 3, 2, 1.5, 1, 1), (False, 0.5, 1.5, 2, 1.1, 0.7),
    (False, -5, 2, 2, 1, 1), (False, -1, 0.8, 1, 1, 0.9), (False, 40, 3, 5, 1, 2), (False, 1, 5, 0.5, 1, 1),
]
lines = [f"mli {1 if ac else -1} 1 1 0 {io!r} {si!r} {afc!r} 0 {d!r} {sd!r}" for ac, io, si, afc, d, sd in TABLE]
got = run(lines)
if not (got[:, 3] == 0).all():
    failures.append(f"MLI table: not every row takes the series form: {got[:, 3]}")
xs = [si / (sd * sd * (1 if ac else 2)) - io / si for ac, io, si, afc, d, sd in TABLE]
if not (min(xs) < 0 and any(0 < x <= 4 for x in xs) and max(xs) > 4):
    failures.append(f"MLI table misses a series: x = {xs}")
compare("MLI series against quad", got[:, 0], [minus_log_likelihood(*row) for row in TABLE], 1e-8, 1e-8)


# ---- MLHL against numpy ------------------------------------------------------------------------

def grid(step):
    if not step >= 1e-10:
        step = 1.0
    n = int(np.rint(360 / step))
    k = np.arange(n) * step
    c, s = np.cos(k * DEGREE), np.sin(k * DEGREE)
    c2, s2 = np.cos(k * 2 * DEGREE), np.sin(k * 2 * DEGREE)
    if n:
        c[0], s[0], c2[0], s2[0] = 1, 0, 1, 0
    return step, c, s, c2, s2


def mlhl_expected(centric, eps, step, fo, so, ph, fc, a, b, c, dhl, d, sd):
    if sd < 1e-10:
        return 0.0
    phi = ph * DEGREE
    afc = abs(fc)
    v = eps * sd * sd + so * so
    x = 2 * fo * d * afc / v
    if centric and np.fmod(phi, 1.5707963267949) < 1e-8:
        y = abs(a * np.cos(phi) + b * np.sin(phi) + fo * d * afc / v)
        return (d * d * afc * afc + fo * fo) / (2 * v) - np.log((1 + np.exp(-2 * y)) / 2) - y
    model = (fo * fo + d * d * afc * afc) / v
    a1, b1 = a + x * np.cos(phi), b + x * np.sin(phi)
    if abs(c) >= 1e-10 or abs(dhl) >= 1e-10:
        st, co, si, co2, si2 = grid(step)
        e = a1 * co + b1 * si + c * co2 + dhl * si2
        top = max(0.0, e.max())
        return model - (top + np.log(st * np.exp(e - top).sum()))
    if abs(a) >= 1e-10 or abs(b) >= 1e-10:
        r = np.hypot(a1, b1)
        return model - (np.log(sp.i0e(r)) + r)
    return (fo - d * afc) ** 2 / v - np.log(sp.i0e(x))


def random_reflection():
    nsym = int(rng.choice([1, 2, 4]))
    mult = int(rng.choice([1, 2, 4]))
    herm = int(rng.random() < 0.7)
    centric = rng.random() < 0.3
    if centric and rng.random() < 0.6:
        ph = float(rng.choice([0, 90, 180, 270, -90, -180, -30, -45.5]))
    else:
        ph = rng.uniform(-180, 360)
    fc = rng.uniform(0, 30) * np.exp(1j * ph * DEGREE)
    kind = rng.choice(4, p=[0.2, 0.35, 0.4, 0.05])
    a, b = (rng.normal(0, 2, 2) if kind >= 1 else (0.0, 0.0))
    c, dhl = (rng.normal(0, 1, 2) if kind == 2 else (0.0, 0.0))
    sd = 1e-11 if kind == 3 else rng.uniform(0.2, 3)
    row = (rng.uniform(0, 40), rng.uniform(0, 2), ph, fc, a, b, c, dhl, rng.uniform(0.5, 1.2), sd)
    step = float(rng.choice([0, 1, 5, 7.5]))
    return centric, mult, nsym, herm, step, row


def mlhl_line(centric, mult, nsym, herm, step, row):
    fo, so, ph, fc, a, b, c, dhl, d, sd = row
    return (f"mlhl {-1 if centric else 1} {mult} {nsym} {herm} {step!r} {fo!r} {so!r} {ph!r} {fc.real!r} "
            f"{fc.imag!r} {a!r} {b!r} {c!r} {dhl!r} {d!r} {sd!r}")


def mlhl_eps(centric, mult, nsym, herm):
    return 2 * nsym / mult if (not centric and herm) else float(nsym // mult)


refl = [random_reflection() for _ in range(10000)]
got = run([mlhl_line(*r) for r in refl])
want = np.array([mlhl_expected(r[0], mlhl_eps(*r[:4]), r[4], *r[5]) for r in refl])
compare("MLHL against numpy", got[:, 0], want, 1e-11, 1e-11)


# ---- gradients against central differences -----------------------------------------------------

H = 1e-6


def mli_diffs(rows):
    """Rows (type, io, si, fc, d, sd) -> analytic and central-difference gradients, forms and values."""
    lines = []
    for t, io, si, fc, d, sd in rows:
        for z in (fc, fc + H, fc - H, fc + 1j * H, fc - 1j * H):
            lines.append(f"mli {t} 1 1 1 {io!r} {si!r} {z.real!r} {z.imag!r} {d!r} {sd!r}")
    out = run(lines).reshape(len(rows), 5, 4)
    fd = ((out[:, 1, 0] - out[:, 2, 0]) + 1j * (out[:, 3, 0] - out[:, 4, 0])) / (2 * H)
    return out[:, 0, 1] + 1j * out[:, 0, 2], fd, out[:, 0, 3], out[:, 0, 0]


mli_rows = []
for _ in range(600):
    t = 1 if rng.random() < 0.6 else -1
    # Left out: the documented non-finite cases, sigma I = 0 with no model
    # error and a negative sigma I of a centric reflection.
    si = float(rng.choice([0.0, -1.0 if t > 0 else 1.0, rng.uniform(0.5, 5)], p=[0.1, 0.05, 0.85]))
    sd = float(rng.choice([0.0 if si != 0 else 0.5, rng.uniform(0.3, 3)], p=[0.1, 0.9]))
    io = rng.uniform(-10, 150) if si != 0 else rng.uniform(0.5, 150)
    fc = rng.uniform(0.2, 20) * np.exp(1j * rng.uniform(0, 2 * np.pi))
    mli_rows.append((t, io, si, fc, rng.uniform(0.5, 1.2), sd))
g, fd, forms, values = mli_diffs(mli_rows)
for form in (0, 1, 2):
    if not (forms == form).any():
        failures.append(f"DMLI sample misses form {form}")
# 1e-6 relative, beside the rounding of the difference quotient: the series
# form is a difference of terms of the size of Io^2 / si^2.
size = np.array([io * io / (si * si) if si else 0.0 for t, io, si, fc, d, sd in mli_rows]) + np.abs(values)
scale = np.maximum(np.abs(fd), 1.0) + 1e-9 * size / H
compare("DMLI against central differences", np.abs(g - fd) / scale, np.zeros(len(g)), 0, 1e-6)

lines = []
sample = [r for r in refl if r[5][9] > 1e-10 and abs(r[5][3]) > 0.5][:600]
for centric, mult, nsym, herm, step, row in sample:
    fo, so, ph, fc, a, b, c, dhl, d, sd = row
    for z in (fc, fc + H, fc - H, fc + 1j * H, fc - 1j * H):
        # The phase argument follows the phase of Fc; a negative phase stays negative.
        p = np.angle(z) / DEGREE
        if ph >= 0 and p < 0:
            p += 360
        elif ph < 0 and p > 0:
            p -= 360
        lines.append(mlhl_line(centric, mult, nsym, herm, step, (fo, so, p, z, a, b, c, dhl, d, sd)))
out = run(lines).reshape(len(sample), 5, 3)
g = out[:, 0, 1] + 1j * out[:, 0, 2]
fd = ((out[:, 1, 0] - out[:, 2, 0]) + 1j * (out[:, 3, 0] - out[:, 4, 0])) / (2 * H)
# Centric phases on the quarter-turn test change form under a perturbation; keep the others.
keep = np.array([not (r[0] and r[5][2] >= 0 and np.fmod(r[5][2] * DEGREE, 1.5707963267949) < 1e-6) for r in sample])
scale = np.maximum(np.abs(fd), 1.0) + 1e-9 * np.abs(out[:, 0, 0]) / H
compare("DMLHL against central differences", (np.abs(g - fd) / scale)[keep], np.zeros(keep.sum()), 0, 1e-6)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ML intensity and phase-probability targets agree with scipy and numpy")
