"""Times MLI over 10^6 reflections in qvx against a vectorised scipy peer that
computes the same function on the same rows, and MLHL[PHI=5] over one block of
10^6 reflections (the stack entries of the expression evaluator, through the
ML target peer driver) against numpy's evaluation on the 72-point grid of the
same step.

MLI: the rows are the driver's made-up block (Io, sigma I, |Fc|, D = 0.9 and
sigma Delta from the row number; Fc real, which leaves |Fc|^2 exact) as a P2
set whose k = 0 reflections, one in five, are centric; every reflection of P2
has epsilon 1. The engine's time is its processor time around the DO
statement repeated inside one run (peerbench's engine_cpu), after the run has
read and reduced the set and made one MLI; the peer's is its processor time,
best of three after a first call. The peer follows the target's case
selection (series, error-free and Gaussian forms) and sums each series to
convergence (a term below 1e-17 of the sum and falling): for x <= 0 by the
forward recurrence from orders 0 and 1 (erfc for acentric, ive for centric
rows), for x > 0 by the backward recurrence from two orders far above the
last term that counts, whose ratio a Gauss-Hermite rule gives, scaled to
order 0 (erfcx, kve). The engine compares its values with the peer's,
written into the set, on every row (agreed: all within TOLERANCE); mpmath,
where installed, checks the peer on a sample of rows against the integrals
behind the series.
MLHL: the driver's time and numpy's are wall time; no result is compared.
Usage: /usr/bin/python3 ml_targets.py BUILD_DIR
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
sp = pb.peer("scipy.special")
mpmath = pb.optional("mpmath")

N = 10**6
STEP = 5.0
DEGREE = 0.017453292519943334
RUNS = 3
D = 0.9
# A difference is measured against the value plus Io^2/(2 sigma I^2): the series
# form is a difference of terms of that size (up to 2e4 here, where the value
# can be 5), whose rounding in double precision alone is 1e-16 of it. The
# engine starts its series for 0 < x <= 4 from an asymptotic form of order 250
# that is good to 1e-13 at x <= 1 and 2e-11 at x = 4, as a factor common to all
# orders, which the logarithm carries; elsewhere the two agree to about 2e-15.
TOLERANCE = 2e-11
SIZE = "(ABS(PEER) + IOBS*IOBS/(2*SIGI*SIGI))"
CONVERGED = 1e-17  # a term this far below the sum leaves no trace in a double
# Gauss-Hermite rule for the ratio of two high orders: 32 nodes reach 6e-16
# against mpmath (24 nodes 1e-13). From order 80 on, the integrand at t = 0 is
# below e^-40 of its peak, so the rule does not see the end of the range.
NODES, WEIGHTS = np.polynomial.hermite.hermgauss(32)
START_MIN = 80
SQRT2 = np.sqrt(2.0)
REFLECTED = 20.0  # beyond, K's share in I of order -1/4 or -3/4 is below 1e-17
RICE_EXA = 0.3989422804014322  # the target's own 1/sqrt(2 pi), 15 digits


# ---- the rows ----------------------------------------------------------------------------------

def mli_rows():
    """Io, sigma I, |Fc|, sigma Delta, centric flag and Miller indices of the block."""
    t = np.arange(N, dtype=float)
    row = np.arange(N)
    hkl = np.stack([row // 5 % 200, row % 5, 1 + row // 1000], axis=1)
    return (np.fmod(t * 0.37, 400) - 20, 2 + np.fmod(t * 0.11, 10), np.fmod(t * 0.61, 25),
            0.5 + np.fmod(t * 0.13, 3), hkl[:, 1] == 0, hkl)


# ---- the peer ----------------------------------------------------------------------------------
# J(nu, x) = (1/Gamma(nu + 1)) int_0^inf t^nu exp(-t^2/2 - x t) dt: order k of the
# acentric series is J(k, x), of the centric J(k - 1/2, x); in both
# J(nu - 1) = x J(nu) + (nu + 1) J(nu + 1).

def j_at_zero(nu):
    return np.exp((nu - 1) / 2 * np.log(2) + sp.gammaln((nu + 1) / 2) - sp.gammaln(nu + 1))


def ratio_quadrature(nu, x):
    """J(nu + 1, x) / J(nu, x): both integrals by one Gauss-Hermite rule around the peak of the integrand."""
    t0 = 2 * nu / (np.sqrt(x * x + 4 * nu) + x)
    width = SQRT2 / np.sqrt(nu / (t0 * t0) + 1)
    t = t0[:, None] + width[:, None] * NODES
    inside = t > 0
    t = np.where(inside, t, t0[:, None])
    f = nu * np.log(t / t0[:, None]) - (t - t0[:, None]) * (t + t0[:, None] + 2 * x[:, None]) / 2 + NODES ** 2
    w = WEIGHTS * np.where(inside, np.exp(f), 0.0)
    return (w * t).sum(axis=1) / (w.sum(axis=1) * (nu + 1))


def top_order(cmax, a):
    """An order above which no row's terms count: c^k/k! J(k + a, 0)/J(a, 0) bounds
    term k over the sum for x > 0, and grows with c."""
    prev, k = 0.0, 0
    while cmax > 0:
        k += 1
        bound = k * np.log(cmax) - sp.gammaln(k + 1) + np.log(j_at_zero(k + a) / j_at_zero(a))
        if bound < np.log(CONVERGED) and bound < prev:
            break
        prev = bound
    return max(k, START_MIN)


def sum_positive(x, c, a, order0):
    """sum_k c^k/k! J(k + a, x) for x > 0, by the backward recurrence (Horner's
    rule for the sum on the way down), scaled to order 0 at the end."""
    n0 = top_order(c.max(initial=0.0), a)
    y, y1 = np.ones_like(x), ratio_quadrature(n0 + a, x)
    total = y.copy()
    for k in range(n0, 0, -1):
        y, y1 = x * y + (k + 1 + a) * y1, y
        total = y + c / k * total
    return total * (order0 / y)


def sum_negative(x, c, a, v0, v1):
    """exp(-x^2/2) sum_k c^k/k! J(k + a, x) for x <= 0 from its orders 0 and 1,
    each row to its own convergence. The terms follow the forward recurrence
    T(k+1) = (c^2/k T(k-1) - c x T(k)) / ((k+1)(k+1+a)), all positive. Rows go
    in order of the terms they need (about sqrt(c|x|) + c^(2/3)), so that those
    still summing stay in front and each pass works on a slice."""
    order = np.argsort(-(np.sqrt(c * -x) + np.cbrt(c * c)).astype(np.int16), kind="stable")
    x, c, before, now = x[order], c[order], v0[order], c[order] * v1[order]
    total, cc, cx, work = before + now, c * c, -c * x, np.empty_like(x)
    m, k = x.size, 1
    while m:
        b, t, w = before[:m], now[:m], work[:m]
        np.multiply(cc[:m], b, out=b)
        b *= 1.0 / k
        np.multiply(cx[:m], t, out=w)
        b += w
        b *= 1.0 / ((k + 1) * (k + 1 + a))
        total[:m] += b
        before, now = now, before
        k += 1
        if k % 4 == 0:  # a few more terms than needed cost less than a test after each
            t, b = now[:m], before[:m]
            live = np.flatnonzero((t > CONVERGED * total[:m]) | (t > 0.5 * b))
            m = live[-1] + 1 if live.size else 0
    out = np.empty_like(total)
    out[order] = total
    return out


def low_orders_acentric(x):
    v0 = np.sqrt(np.pi / 2) * sp.erfc(x / SQRT2)
    return v0, np.exp(-x * x / 2) - x * v0


def low_orders_centric(x):
    """exp(-x^2/2) J(-1/2, x) and exp(-x^2/2) J(1/2, x) for x <= 0, in Bessel functions
    of z = x^2/4; I of order -v as I(v) + (2/pi) sin(pi v) K(v)."""
    s = -x
    z = s * s / 4
    i1, i3 = sp.ive(0.25, z), sp.ive(0.75, z)
    k1, k3, near = np.zeros_like(z), np.zeros_like(z), z < REFLECTED
    k1[near], k3[near] = (sp.kve(v, z[near]) * np.exp(-2 * z[near]) for v in (0.25, 0.75))
    v0 = np.sqrt(np.pi * s) / 2 * (2 * i1 + SQRT2 / np.pi * k1)
    v1 = 2 * (np.sqrt(np.pi) / 4 * s ** 1.5 * (2 * (i3 - i1) + SQRT2 / np.pi * (k3 - k1)) + s * v0)
    return np.where(s > 0, v0, j_at_zero(-0.5)), np.where(s > 0, v1, j_at_zero(0.5))


def log_series(x, c, centric):
    """ln of the acentric series sum c^k/k! J(k, x) or of the centric one sum (c/2)^k/k! J(k - 1/2, x)."""
    a, c = (-0.5, c / 2) if centric else (0.0, c)
    out = np.empty_like(x)
    neg, pos = x <= 0, x > 0
    xn, xp = x[neg], x[pos]
    low = low_orders_centric(xn) if centric else low_orders_acentric(xn)
    out[neg] = np.log(sum_negative(xn, c[neg], a, *low)) + xn * xn / 2
    order0 = (np.sqrt(xp / (2 * np.pi)) * sp.kve(0.25, xp * xp / 4) if centric
              else np.sqrt(np.pi / 2) * sp.erfcx(xp / SQRT2))
    out[pos] = np.log(sum_positive(xp, c[pos], a, order0))
    return out


def forms(io, si, k, sd, centric):
    """x, the coupling V and the form of each row: 0 series, 1 error-free, 2 Gaussian.
    Every row has sigma I > 0 and sigma Delta > 0: the first branch of the
    case selection, whose series here never fail."""
    sig = sd * sd
    t = np.where(centric, 2 * sig, sig)
    x = si / t - io / si
    v = np.where(centric, si * D * D / (2 * sig * sig), si * D * D / (sig * sig)) * k
    other = ((np.abs(x) > 250) & (v > 10)) | (v > 250)
    return x, v, np.where(other, np.where(x < 0, 1, 2), 0)


def mli_peer(io, si, afc, sd, centric):
    k = afc * afc
    x, v, form = forms(io, si, k, sd, centric)
    sig, nu2 = sd * sd, D * D * k
    t = np.where(centric, 2 * sig, sig)
    out = np.empty_like(io)
    for cen in (False, True):
        s = (form == 0) & (centric == cen)
        norm = 0.5 * np.log(si[s] * t[s]) if cen else np.log(sig[s])
        out[s] = io[s] ** 2 / (2 * si[s] ** 2) + nu2[s] / t[s] - log_series(x[s], v[s], cen) + norm
    e = form == 1
    ac, ce = e & ~centric, e & centric
    xb = 2 * D * np.sqrt(k[ac] * io[ac]) / sig[ac]
    out[ac] = (io[ac] + nu2[ac]) / sig[ac] + np.log(RICE_EXA * sig[ac]) - (xb + np.log(sp.i0e(xb)))
    y = np.sqrt(nu2[ce] * io[ce]) / sig[ce]
    out[ce] = ((io[ce] + nu2[ce]) / t[ce] - y + 0.5 * np.log(io[ce] * sig[ce])
               - np.log((1 + np.exp(-2 * y)) / 2))
    g = form == 2
    pg = si[g] ** 2 + (2 * nu2[g] + t[g]) * t[g]
    out[g] = 0.5 * (np.log(pg) + (io[g] - t[g] - nu2[g]) ** 2 / pg)
    return out


# ---- the peer's own check ----------------------------------------------------------------------

def mpmath_mli(io, si, afc, sd, centric, form):
    """MLI of one row in mpmath; the series as the integral it sums (I0 or cosh kernel)."""
    mp = mpmath.mp
    io, si, afc, sd = (mp.mpf(float(v)) for v in (io, si, afc, sd))
    sig, nu2 = sd * sd, (mp.mpf(D) * afc) ** 2
    t = 2 * sig if centric else sig
    if form == 0:
        x = si / t - io / si
        c = si * mp.mpf(D) ** 2 / ((2 if centric else 1) * sig * sig) * afc * afc
        if centric:  # t = u^2 takes away the t^(-1/2) of the kernel
            peak = mp.sqrt(max(-x, 0))
            s = 2 / mp.sqrt(mp.pi) * mp.quad(lambda u: mp.cosh(mp.sqrt(2 * c) * u) * mp.exp(-u ** 4 / 2 - x * u * u),
                                             [0, peak, peak + 3, mp.inf])
            norm = mp.log(si * t) / 2
        else:
            peak = max(-x, 0)
            s = mp.quad(lambda u: mp.besseli(0, 2 * mp.sqrt(c * u)) * mp.exp(-u * u / 2 - x * u),
                        [0, peak, peak + 5, mp.inf])
            norm = mp.log(sig)
        return io ** 2 / (2 * si ** 2) + nu2 / t - mp.log(s) + norm
    if form == 1 and centric:
        y = mp.sqrt(nu2 * io) / sig
        return (io + nu2) / t - y + mp.log(io * sig) / 2 - mp.log((1 + mp.exp(-2 * y)) / 2)
    if form == 1:
        return (io + nu2) / sig + mp.log(mp.mpf(RICE_EXA) * sig) - mp.log(mp.besseli(0, 2 * mp.sqrt(nu2 * io) / sig))
    pg = si ** 2 + (2 * nu2 + t) * t
    return (mp.log(pg) + (io - t - nu2) ** 2 / pg) / 2


def mpmath_check(rows, values):
    """The largest difference of the peer from mpmath, as TOLERANCE measures it,
    over a sample: in each form and kind, for either sign of x, the rows of the
    smallest and largest x and of the largest coupling."""
    io, si, afc, sd, centric, _ = rows
    x, v, form = forms(io, si, afc * afc, sd, centric)
    pick = set()
    for cen in (False, True):
        for f in (0, 1, 2):
            for side in (x <= 0, x > 0):
                idx = np.flatnonzero((form == f) & (centric == cen) & side)
                if idx.size:
                    pick.update(idx[[np.argmin(x[idx]), np.argmax(x[idx]), np.argmax(v[idx])]].tolist())
    mpmath.mp.dps = 30
    worst = max(abs(float(mpmath_mli(io[i], si[i], afc[i], sd[i], centric[i], form[i])) - values[i])
                / (abs(values[i]) + io[i] ** 2 / (2 * si[i] ** 2)) for i in pick)
    return worst, len(pick)


# ---- the engine --------------------------------------------------------------------------------

AGREE = "VORLANE-BENCH-AGREE"


def write_set(rows, peer):
    io, si, afc, sd, _, hkl = rows
    with open(os.path.join(pb.scratch(), "mli.hkl"), "w") as f:
        f.write(" NREFlection=%d\n" % N)
        for name, kind in (("IOBS", "REAL"), ("SIGI", "REAL"), ("FCALC", "COMP"), ("SDEL", "REAL"),
                           ("PEER", "REAL"), ("W", "REAL")):
            f.write(" DECLare NAME=%s DOMAin=RECIprocal TYPE=%s END\n" % (name, kind))
        columns = [c.tolist() for c in (*hkl.T, io, si, afc, sd, peer)]
        f.writelines(" INDE %d %d %d IOBS= %r SIGI= %r FCALC= %r 0 SDEL= %r PEER= %r W= 0\n" % r
                     for r in zip(*columns))


def engine_mli():
    """The engine's seconds of one MLI statement, the rows within TOLERANCE of the
    peer and the largest difference, both as TOLERANCE measures them."""
    statement = "XRAY\n DO (W = MLI(IOBS, SIGI, FCALC, %r, SDEL)) (ALL)\nEND\n" % D
    before = ("SET MESSage=QUIEt END\nXRAY A=400 B=20 C=2000\n SYMMetry=(X,Y,Z) SYMMetry=(-X,Y,-Z)\n"
              " REFLection @mli.hkl END\n DELEte END\nEND\n" + statement)
    # The language's comparisons take values within 1e-8 as equal: the rows within
    # TOLERANCE are those whose difference over TOLERANCE times the size is at most 1.
    after = ("XRAY\n SHOW SUM (W) (ABS(W - PEER)/(%r*%s) <= 1)\n EVALuate ($vbagree = $SELECT)\n"
             " SHOW MAX (ABS(W - PEER)/%s) (ALL)\nEND\n"
             "DISPlay %s $vbagree[F12.0] $RESULT[E22.15]\nSTOP\n" % (TOLERANCE, SIZE, SIZE, AGREE))
    t = pb.engine_cpu(before, statement, after)
    found = re.findall(r"^%s +(\S+) +(\S+)" % AGREE, t.run.out, re.MULTILINE)
    if not found:
        pb.fail("the engine displayed no %s line" % AGREE)
    return t.per_pass, int(float(found[-1][0])), float(found[-1][1])


# ---- MLHL ----------------------------------------------------------------------------------

def mlhl_inputs():
    t = np.arange(N, dtype=float)
    ph = np.fmod(t * 7.3, 360)
    fc = np.fmod(t * 0.61, 25) * np.exp(1j * ph * 0.0174533)
    return (5 + np.fmod(t * 0.37, 20), 1.0, ph, fc, np.fmod(t * 0.7, 4) - 2, np.fmod(t * 0.3, 4) - 2, 0.5, -0.25,
            0.9, 0.5 + np.fmod(t * 0.13, 3))


def mlhl(fo, so, ph, fc, a, b, c, dhl, d, sd):
    phi, afc = ph * DEGREE, np.abs(fc)
    v = 2 * sd * sd + so * so
    x = 2 * fo * d * afc / v
    a1, b1 = a + x * np.cos(phi), b + x * np.sin(phi)
    g = np.arange(int(round(360 / STEP))) * STEP * DEGREE
    total = np.zeros(N)
    top = np.zeros(N)
    chunk = 50000
    for s in range(0, N, chunk):
        e = (a1[s:s + chunk, None] * np.cos(g) + b1[s:s + chunk, None] * np.sin(g) + c * np.cos(2 * g)
             + dhl * np.sin(2 * g))
        top[s:s + chunk] = np.maximum(e.max(axis=1), 0)
        total[s:s + chunk] = np.exp(e - top[s:s + chunk, None]).sum(axis=1)
    return (fo * fo + d * d * afc * afc) / v - (top + np.log(STEP * total))


def main():
    np.seterr(all="ignore")
    rows = mli_rows()
    peer = mli_peer(*rows[:5])
    if not np.isfinite(peer).all():
        pb.fail("the peer gave %d values that are not finite" % (~np.isfinite(peer)).sum())
    checked = ""
    if mpmath is not None:
        worst, count = mpmath_check(rows, peer)
        checked = "; peer within %.0e of mpmath on %d rows" % (worst, count)
    write_set(rows, peer)
    ours, within, largest = engine_mli()
    theirs = pb.best(lambda: mli_peer(*rows[:5]), RUNS, time.process_time)
    detail = "%d of %d rows within %.0e of |MLI| + Io^2/2sI^2, largest %.1e" % (within, N, TOLERANCE, largest)
    pb.result(f"MLI over {N} reflections", ours, "scipy", theirs, within == N, detail + checked)

    args = mlhl_inputs()
    t_mlhl = pb.best(lambda: mlhl(*args), RUNS)
    runs = [pb.run([pb.program("ml_target_peer_driver")], f"bench {N} {STEP}\n").out.split() for _ in range(RUNS)]
    pb.result(f"MLHL[PHI={STEP:g}] over {N} reflections", min(float(r[1]) for r in runs), "numpy", t_mlhl)


if __name__ == "__main__":
    main()
