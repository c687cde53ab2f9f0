"""Runs SIGA and SIGACV[SIGMa=0.05] of DO on synthetic normalised amplitudes
in P2(1) (numpy, fixed seed): per bin about 2000 acentric and 500 centric
pairs (E1 observed, E2 calculated) drawn with a true sigmaA per bin from 0.8
at low to 0.3 at high resolution, linear in s^2, over 20 shells between 20
and 2 A, written as a reflection file. Checks:
- both return every bin within 0.05 of the truth with $STATUS "COMPLETE";
- SIGA per bin equals scipy.optimize.minimize_scalar of the bin's minus log
  likelihood (written with scipy.special.i0e) to 1e-4, and its mean FOM
  (i1e/i0e, tanh) the printed one;
- SIGACV equals scipy.optimize.minimize of the restrained joint target from
  the same start (the correlation of the squared arguments) to 1e-4.
The amplitudes are normalised per bin (weights 2 acentric, 1 centric), as
SIGA's Newton equation assumes: its root is then the likelihood's minimum.
At sigmaA 0.3 the standard error of a bin of 2500 pairs is about 0.03, so the
check against the truth holds for this seed (2) rather than for every seed:
about half the seeds put some bin of SIGA beyond 0.05. The comparisons with
scipy are the exact ones. Results are written as two
integers (four decimals and six more) to escape the output format.
Usage: /usr/bin/python3 check_sigmaa.py QVX. Exits 77 without numpy or scipy.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy import optimize, special
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: sigmaA peer check skipped")
    sys.exit(77)

CELL = (240.0, 50.0, 240.0)
NBIN = 20
LOW, HIGH = 20.0, 2.0
SIGMA = 0.05
ITEM = re.compile(r"(\w+)=\s*(-?\d+)")


def shells():
    """Shell limits as s^2 (high resolution first) of equal reciprocal volume, widened as the engine does."""
    low, high = 1 / LOW - 1e-10, 1 / HIGH + 1e-10
    vol = [high ** 3 + i * (low ** 3 - high ** 3) / NBIN for i in range(NBIN + 1)]
    lim = [v ** (2 / 3) for v in vol]
    lim[0] += 1e-10
    lim[NBIN] -= 1e-10
    return np.array(lim)


def bins_of(s2):
    lim = shells()
    b = np.zeros(len(s2), dtype=int)
    for j in range(NBIN, 0, -1):
        b[(lim[j] <= s2) & (s2 <= lim[j - 1])] = j
    return b


def s_squared(hkl):
    return ((hkl / np.array(CELL)) ** 2).sum(axis=1)


def pool():
    """One index per orbit of P2(1) (h > 0, or h = 0 and l > 0; k >= 0), no axial (0,k,0)."""
    h, k, l = np.meshgrid(np.arange(0, 121), np.arange(0, 26), np.arange(-120, 121), indexing="ij")
    hkl = np.stack([h.ravel(), k.ravel(), l.ravel()], axis=1)
    keep = (hkl[:, 0] > 0) | ((hkl[:, 0] == 0) & (hkl[:, 2] > 0))
    hkl = hkl[keep]
    s2 = s_squared(hkl)
    b = bins_of(s2)
    # Away from every shell limit, so that rounding cannot move a reflection.
    lim = shells()
    margin = np.min(np.abs(s2[:, None] - lim[None, :]), axis=1) > 1e-7
    return hkl[(b > 0) & margin], b[(b > 0) & margin]


def truth_of_bins():
    lim = shells()
    mid = (lim[:-1] + lim[1:]) / 2
    return 0.8 - 0.5 * (mid - mid[-1]) / (mid[0] - mid[-1])


def draw(rng, n, s, centric):
    if centric:
        c = rng.normal(size=n)
        o = s * c + math.sqrt(1 - s * s) * rng.normal(size=n)
    else:
        c = (rng.normal(size=n) + 1j * rng.normal(size=n)) / math.sqrt(2)
        o = s * c + math.sqrt(1 - s * s) * (rng.normal(size=n) + 1j * rng.normal(size=n)) / math.sqrt(2)
    return np.abs(o), np.abs(c)


def make_data(rng, acentric, centric):
    """Indices, bins, centric flags, E1 and E2 (rounded as written), per bin acentric + centric pairs."""
    hkl, b = pool()
    truth = truth_of_bins()
    rows = []
    for j in range(1, NBIN + 1):
        for cen, count in ((False, acentric), (True, centric)):
            idx = np.flatnonzero((b == j) & ((hkl[:, 1] == 0) == cen))
            pick = rng.choice(idx, count, replace=False)
            e1, e2 = draw(rng, count, truth[j - 1], cen)
            rows.append((pick, np.full(count, cen), e1, e2))
    pick = np.concatenate([r[0] for r in rows])
    cen = np.concatenate([r[1] for r in rows])
    e1 = np.concatenate([r[2] for r in rows])
    e2 = np.concatenate([r[3] for r in rows])
    bins = b[pick]
    w = np.where(cen, 1.0, 2.0)
    for j in range(1, NBIN + 1):
        m = bins == j
        e1[m] *= math.sqrt(w[m].sum() / (w[m] * e1[m] ** 2).sum())
        e2[m] *= math.sqrt(w[m].sum() / (w[m] * e2[m] ** 2).sum())
    e1 = np.array([float("%.6f" % x) for x in e1])
    e2 = np.array([float("%.6f" % x) for x in e2])
    return hkl[pick], bins, cen, e1, e2, truth


def write_reflections(path, hkl, e1, e2):
    with open(path, "w") as f:
        f.write("REFLection\n DECLare NAME=E1 DOMAin=RECI TYPE=REAL END\n DECLare NAME=E2 DOMAin=RECI TYPE=REAL END\n")
        for (h, k, l), a, b in zip(hkl, e1, e2):
            f.write(" INDE %d %d %d E1 %.6f E2 %.6f\n" % (h, k, l, a, b))
        f.write("END\n")


def header():
    return ("XRAY A=%r B=%r C=%r ALPHa=90 BETA=90 GAMMa=90\n SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n"
            " @refl.inp\n BINResolution %r %r BINs=%d\n" % (CELL + (LOW, HIGH, NBIN)))


def script(functions, write=True):
    """functions: (output file, expression) pairs; each result written as two integers (unless not write)."""
    text = "SET MESSage=NORMal END\n" + header()
    text += (" DECLare NAME=SA DOMAin=RECI TYPE=REAL END DECLare NAME=SAA DOMAin=RECI TYPE=INTE END\n"
             " DECLare NAME=SAB DOMAin=RECI TYPE=INTE END DECLare NAME=TY DOMAin=RECI TYPE=INTE END\n"
             " DO (TY = TYPE) (ALL)\nEND\n")
    for out, expr in functions:
        if not write:
            text += "XRAY\n DO (SA = %s) (ALL)\nEND\n" % expr
            continue
        text += ("XRAY\n DO (SA = %s) (ALL)\n DO (SAA = INT(SA*1e4)) (ALL)\n DO (SAB = INT((SA*1e4 - SAA)*1e6)) (ALL)\n"
                 " WRITe REFLection OUTPut=%s SAA SAB TY END\nEND\nDISPLAY STATUS=$STATUS\n" % (expr, out))
    return text + "STOP\n"


def canonical(h):
    h, k, l = h
    return max((h, k, l), (-h, k, -l), (-h, -k, -l), (h, -k, l))


def records(path):
    recs, last = {}, None
    for line in open(path):
        w = line.split()
        if w and w[0] == "INDE":
            last = canonical((int(w[1]), int(w[2]), int(w[3])))
            recs[last] = {}
        if last is not None:
            recs[last].update((k, int(v)) for k, v in ITEM.findall(line))
    return recs


def run(qvx, folder, hkl, e1, e2, functions, write=True):
    write_reflections(os.path.join(folder, "refl.inp"), hkl, e1, e2)
    return subprocess.run([qvx], input=script(functions, write), cwd=folder, capture_output=True, text=True).stdout


# ---- the reference computations -----------------------------------------------------------------

def nll_terms(s, a, b, cen):
    """Minus log likelihood per reflection and its derivative in s."""
    q = 1 - s * s
    x = 2 * a * b * s / q
    base = (a * a + s * s * b * b) / q + np.log(q)
    lncosh = np.abs(x / 2) + np.log1p(np.exp(-np.abs(x))) - math.log(2)
    lni0 = np.abs(x) + np.log(special.i0e(x))
    e = np.where(cen, 0.5 * base - lncosh, base - lni0)
    m = fom(x, cen)
    g = np.where(cen, 1.0, 2.0) * (s * (a * a + b * b + s * s - 1) - a * b * m * (1 + s * s)) / (q * q)
    return e, g


def fom(x, cen):
    return np.where(cen, np.tanh(x / 2), special.i1e(x) / special.i0e(x))


def siga_reference(bins, cen, e1, e2):
    out = np.zeros(NBIN)
    for j in range(1, NBIN + 1):
        m = bins == j
        f = lambda s: nll_terms(s, e1[m], e2[m], cen[m])[0].sum()
        out[j - 1] = optimize.minimize_scalar(f, bounds=(0.001, 0.999), method="bounded",
                                              options={"xatol": 1e-10}).x
    return out


def neighbours(usable, b):
    """The two usable bins (from 1) of the interpolation for bin b."""
    up = [i for i in range(b + 1, NBIN + 1) if usable[i - 1]]
    down = [i for i in range(b - 1, 0, -1) if usable[i - 1]]
    if up and down:
        return up[0], down[0]
    return (up[0], up[1]) if len(up) > 1 else (down[0], down[1])


def restrained(sig, bins, cen, e1, e2, S, weight):
    """The joint target and gradient over the bins (every bin usable)."""
    e, g = nll_terms(sig[bins - 1], e1, e2, cen)
    f = e.sum()
    grad = np.bincount(bins - 1, weights=g, minlength=NBIN).astype(float)
    usable = [True] * NBIN
    for b in range(1, NBIN + 1):
        i1, i2 = neighbours(usable, b)
        t = (S[i2 - 1] - S[b - 1]) / (S[i2 - 1] - S[i1 - 1])
        if b < min(i1, i2) and sig[i1 - 1] > sig[i2 - 1]:
            est, t = sig[i1 - 1], 1.0
        else:
            est = t * sig[i1 - 1] + (1 - t) * sig[i2 - 1]
        est = min(max(est, 0.001), 0.999)
        d = sig[b - 1] - est
        w = weight / 4 if (i1 - b) * (i2 - b) > 0 else weight
        f += w * d * d
        grad[b - 1] += 2 * w * d
        grad[i1 - 1] -= 2 * w * t * d
        grad[i2 - 1] -= 2 * w * (1 - t) * d
    return f, grad


def correlation_start(bins, e1, e2):
    start = np.zeros(NBIN)
    for j in range(1, NBIN + 1):
        m = bins == j
        start[j - 1] = math.sqrt(np.corrcoef(e1[m] ** 2, e2[m] ** 2)[0, 1])
    return start


def sigacv_reference(hkl, bins, cen, e1, e2):
    S = np.bincount(bins - 1, weights=s_squared(hkl), minlength=NBIN) / np.bincount(bins - 1, minlength=NBIN) / 4
    start = correlation_start(bins, e1, e2)
    res = optimize.minimize(restrained, start, args=(bins, cen, e1, e2, S, 1 / SIGMA ** 2), jac=True,
                            method="L-BFGS-B", bounds=[(0.001, 0.999)] * NBIN,
                            options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
    return res.x


# ---- the check -------------------------------------------------------------------------------------

def engine_bins(path, hkl):
    recs = records(path)
    keys = [canonical(tuple(h)) for h in hkl]
    values = np.array([recs[k]["SAA"] * 1e-4 + recs[k]["SAB"] * 1e-10 for k in keys])
    types = np.array([recs[k]["TY"] for k in keys])
    return values, types


def main():
    qvx = sys.argv[1]
    rng = np.random.default_rng(2)
    hkl, bins, cen, e1, e2, truth = make_data(rng, 2000, 500)
    bad = []
    with tempfile.TemporaryDirectory() as tmp:
        out = run(qvx, tmp, hkl, e1, e2, [("siga.hkl", "SIGA(E1, E2)"), ("sigacv.hkl", "SIGACV[SIGMa=%g](E1, E2)" % SIGMA)])
        status = re.findall(r"STATUS=(\w+)", out)
        if status != ["COMPLETE", "COMPLETE"]:
            print(out[-3000:])
            bad.append("$STATUS %s" % status)
        results = {}
        for name in ("siga", "sigacv"):
            values, types = engine_bins(os.path.join(tmp, name + ".hkl"), hkl)
            if not np.array_equal(types <= 0, cen):
                bad.append("%s: the engine's centric flags differ from k = 0" % name)
            per_bin = np.array([values[bins == j].mean() for j in range(1, NBIN + 1)])
            if any(np.ptp(values[bins == j]) > 0 for j in range(1, NBIN + 1)):
                bad.append("%s: values differ within a bin" % name)
            results[name] = per_bin
    fom_lines = [float(x) for x in re.findall(r"Overall mean FOM is\s*(\S+)", out)]
    siga = siga_reference(bins, cen, e1, e2)
    sigacv = sigacv_reference(hkl, bins, cen, e1, e2)
    want_fom = fom(2 * e1 * e2 * results["siga"][bins - 1] / (1 - results["siga"][bins - 1] ** 2), cen).mean()
    for name, ref in (("siga", siga), ("sigacv", sigacv)):
        got = results[name]
        print("%s\n  engine %s\n  scipy  %s\n  truth  %s" % (name, np.round(got, 5), np.round(ref, 5), np.round(truth, 3)))
        if np.abs(got - truth).max() > 0.05:
            bad.append("%s: bin %d is %.4f against the truth %.4f" % (
                name, np.argmax(np.abs(got - truth)) + 1, got[np.argmax(np.abs(got - truth))],
                truth[np.argmax(np.abs(got - truth))]))
        if np.abs(got - ref).max() > 1e-4:
            bad.append("%s: largest difference from scipy %.3g (bin %d)" % (
                name, np.abs(got - ref).max(), np.argmax(np.abs(got - ref)) + 1))
    if not fom_lines or abs(fom_lines[0] - want_fom) > 2e-5:
        bad.append("SIGA mean FOM %s against %.5f" % (fom_lines[:1], want_fom))
    if bad:
        print("\n".join(bad))
        sys.exit(1)
    print("SIGA and SIGACV agree with scipy and the truth over %d reflections" % len(hkl))


if __name__ == "__main__":
    main()
