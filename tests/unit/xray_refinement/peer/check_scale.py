"""SCALE and SHAPE of DO over 3000 random reflections of an orthorhombic P1
cell with noisy amplitudes, BINResolution 40 2 and 8 bins. Per bin, SCALE's
K must equal numpy's sum|x||y| / sum|y|^2, and SHAPE's K and B must equal
scipy.optimize.least_squares on the same model K exp(-B s^2 / 4) to the
engine's convergence limit; every element's value must be its bin's fitted
function. The bins are rebuilt in numpy as shells of equal reciprocal volume.
SHAPE's fit reports its cycles at the highest message level only: none at the
default level, and the cycles and convergence of every bin at ALL.
Exits 77 when numpy or scipy is not installed for /usr/bin/python3.
Usage: check_scale.py BUILD/bin/qvx
"""
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from scipy.optimize import least_squares
except ImportError:
    print("numpy or scipy is not installed for /usr/bin/python3: SCALE/SHAPE peer check skipped")
    sys.exit(77)

CELL = (30.0, 35.0, 40.0)
LOW, HIGH = 40.0, 2.0
NBIN = 8
COUNT = 3000
# The true falloff of Y against X per bin (K, B), and the noise on |X|.
K_TRUE, B_TRUE, NOISE = 0.7, 6.0, 0.05


def reflections(rng):
    top = [int(x / HIGH) + 1 for x in CELL]
    pool = np.array([(h, k, l) for h in range(-top[0], top[0] + 1) for k in range(-top[1], top[1] + 1)
                     for l in range(1, top[2] + 1)])
    s2 = ((pool / np.array(CELL)) ** 2).sum(axis=1)
    pool = pool[(s2 > 1 / LOW ** 2) & (s2 < 1 / HIGH ** 2)]
    return pool[rng.choice(len(pool), COUNT, replace=False)]


def shells(s2):
    """Bin per reflection (1 = highest resolution), equal volumes in s^3."""
    vhigh, vlow = (1 / HIGH) ** 3, (1 / LOW) ** 3
    limit = np.cbrt(vhigh + np.arange(NBIN + 1) * (vlow - vhigh) / NBIN) ** 2
    limit[0] += 1e-10
    limit[NBIN] -= 1e-10
    bins = np.zeros(len(s2), int)
    for b in range(NBIN, 0, -1):
        bins[(limit[b] <= s2) & (s2 <= limit[b - 1])] = b
    return bins


def run(qvx, hkl, x, y, folder):
    lines = ["XRAY A=%g B=%g C=%g" % CELL, " REFLection"]
    for name in ("FX", "FY"):
        lines.append("  DECLare NAME=%s DOMAin=RECI TYPE=COMP END" % name)
    lines.append("  DECLare NAME=WK DOMAin=RECI TYPE=REAL END")
    lines.append("  DECLare NAME=WS DOMAin=RECI TYPE=REAL END")
    for (h, k, l), a, b in zip(hkl, x, y):
        lines.append("  INDE %d %d %d FX %.9f %.6f FY %.9f %.6f" % (h, k, l, abs(a), np.degrees(np.angle(a)),
                                                                abs(b), np.degrees(np.angle(b))))
    k_syms = " ".join("$K_BIN%d" % b for b in range(1, NBIN + 1))
    kb_syms = " ".join("$K_BIN%d $B_BIN%d" % (b, b) for b in range(1, NBIN + 1))
    lines += [" END", " BINResolution %g %g BINs=%d" % (LOW, HIGH, NBIN), " DO (WK = SCALE(FX, FY)) (ALL)", "END",
              "SET DISPLAY=scale.txt END", "SET PRECISION=12 END", "DISPLAY " + k_syms,
              "XRAY", " DO (WS = SHAPE(FX, FY)) (ALL)", " WRITe REFLection OUTPut=w.hkl WK WS END", "END",
              "SET DISPLAY=shape.txt END", "DISPLAY " + kb_syms, "SET DISPLAY=OUTPUT END",
              "DISPLAY @@ALL", "SET MESSage=ALL END", "XRAY DO (WS = SHAPE(FX, FY)) (ALL) END", "STOP"]
    res = subprocess.run([qvx], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=folder)
    if res.returncode != 0:
        sys.exit("qvx failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    scale = [float(v) for v in open(os.path.join(folder, "scale.txt")).read().split()]
    shape = [float(v) for v in open(os.path.join(folder, "shape.txt")).read().split()]
    values = {}
    for line in open(os.path.join(folder, "w.hkl")):
        w = line.replace("=", " ").split()
        if w and w[0] == "INDE":
            values[(int(w[1]), int(w[2]), int(w[3]))] = (float(w[5]), float(w[7]))
    return scale, shape[0::2], shape[1::2], values, res.stdout


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(99)
    hkl = reflections(rng)
    s2 = ((hkl / np.array(CELL)) ** 2).sum(axis=1)
    y = (rng.uniform(5, 50, COUNT)) * np.exp(1j * rng.uniform(0, 2 * np.pi, COUNT))
    x = K_TRUE * np.exp(-B_TRUE * s2 / 4) * np.abs(y) * (1 + NOISE * rng.standard_normal(COUNT))
    x = x * np.exp(1j * rng.uniform(0, 2 * np.pi, COUNT))
    with tempfile.TemporaryDirectory() as folder:
        k_scale, k_shape, b_shape, values, out = run(qvx, hkl, x, y, folder)
    bins = shells(s2)
    bad = []
    normal, verbose = out.split("\n@@ALL\n")
    if "XSCLSQ" in normal or "XSCALE" in normal:
        bad.append("SHAPE reported its fit at the default message level")
    if verbose.count(" XSCALE: normal termination - convergence.") != NBIN or "XSCLSQ: " not in verbose:
        bad.append("SHAPE did not report its cycles and convergence in every bin at message level ALL")
    ax, ay = np.abs(x), np.abs(y)
    for b in range(1, NBIN + 1):
        m = bins == b
        if m.sum() < 10:
            bad.append("bin %d holds only %d reflections: the fixture is too thin" % (b, m.sum()))
            continue
        k_np = (ax[m] * ay[m]).sum() / (ay[m] ** 2).sum()
        if abs(k_scale[b - 1] - k_np) > 1e-9 * k_np:
            bad.append("bin %d: SCALE K %.10f, numpy %.10f" % (b, k_scale[b - 1], k_np))
        fit = least_squares(lambda p: ax[m] - p[0] * np.exp(-p[1] * s2[m] / 4) * ay[m], [1.0, 0.0],
                            xtol=1e-14, ftol=1e-14, gtol=1e-14).x
        # The engine stops once a cycle changes its target by less than its
        # EPS of 0.001: its residual is then within that fraction of the
        # optimum, and K and B lie close to it.
        res = lambda k, bb: ((ax[m] - k * np.exp(-bb * s2[m] / 4) * ay[m]) ** 2).sum()
        got, best = res(k_shape[b - 1], b_shape[b - 1]), res(*fit)
        if got > best * (1 + 1e-3):
            bad.append("bin %d: SHAPE residual %.6g, scipy's %.6g" % (b, got, best))
        if abs(k_shape[b - 1] - fit[0]) > 5e-3 * fit[0] or abs(b_shape[b - 1] - fit[1]) > 0.1:
            bad.append("bin %d: SHAPE K %.6f B %.4f, scipy %.6f %.4f" % (b, k_shape[b - 1], b_shape[b - 1], *fit))
    for i, h in enumerate(map(tuple, hkl)):
        b = bins[i]
        want_k = k_scale[b - 1]
        want_s = k_shape[b - 1] * np.exp(-b_shape[b - 1] * s2[i] / 4)
        wk, ws = values[h]
        # WRITe REFLection prints three decimals.
        if abs(wk - want_k) > 6e-4 or abs(ws - want_s) > 6e-4:
            bad.append("%s: values %.3f %.3f, expected %.5f %.5f" % (h, wk, ws, want_k, want_s))
            break
    if bad:
        sys.exit("\n".join(bad))
    print("SCALE matches numpy and SHAPE matches scipy in %d bins" % NBIN)


if __name__ == "__main__":
    main()
