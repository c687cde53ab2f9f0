"""Peaks of the FFT translation function against numpy. A model of point
atoms is placed in a P2(1) and a P2(1)2(1)2(1) crystal with gemmi's
operators; after EXPAnd, SEARch TSMAp scores every grid translation of the
model with FMAP's operators (those of the group, rotations included) and
PSEArch lists the peaks. numpy places the model at each listed position,
completes the crystal with the same operators and scores it as the FFT
method does, by the correlation of the observed and calculated intensities
over the engine's reflections; every listed value must be that score, and
$PSMAX the largest score numpy finds over the whole grid. In P2(1) the
function is a ridge along y, so that the top histogram bin alone holds more
peaks than PSEArch wants, and it must still list NLISt of them.
Exits 77 when gemmi or numpy is not installed.
"""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "xray_maps", "peer"))
try:
    import gemmi
    import numpy as np
    from gemmi_ops import operations
except ImportError:
    print("skipped: gemmi or numpy is not installed for /usr/bin/python3 (translation-peak peer check)")
    sys.exit(77)

# Model atoms (fractional, unit point scatterers), the true translation and
# the listing length. The true translation has the higher c of its pair of
# symmetry mates, so that the grid point listed for it is not the one the
# flag map keeps for its class.
# A ridge case has more equal maxima than NLISt + 100: in P2(1) on a
# 16 x 60 x 12 grid the model scores 1 at four origins times 60 along y, in
# 120 classes of two. The 36 A cell is one whose P1 grid (27 along b) could
# not hold the screw axis.
CASES = [
    dict(group="P 1 21 1", cell=(22, 80, 16, 90, 100, 90), res=4.0,
         atoms=[(0.1, 0.05, 0.2), (0.3, 0.12, 0.05), (0.02, 0.21, 0.13)], t0=(0.25, 0.3, 0.75), nlist=10,
         ridge=True),
    dict(group="P 1 21 1", cell=(22, 36, 16, 90, 100, 90), res=4.0,
         atoms=[(0.1, 0.05, 0.2), (0.3, 0.12, 0.05), (0.02, 0.21, 0.13)], t0=(0.25, 0.3, 0.75), nlist=150),
    dict(group="P 21 21 21", cell=(12, 10, 14, 90, 90, 90), res=2.4,
         atoms=[(0.1, 0.05, 0.2), (0.25, 0.15, 0.05), (0.05, 0.3, 0.12)], t0=(0.375, 0.25, 0.6666666666666666),
         nlist=40),
]
# Densities are printed to six significant digits, and the FFT method's
# one-dimensional transforms run in single precision.
TOLERANCE = 1e-5


def combine(name, atoms, ops):
    """DO statements summing into NAME the structure factor of the atoms under the operators."""
    text = [" DO (%s = 0) (ALL)" % name]
    for op in ops:
        rot = np.array(op.rot) / gemmi.Op.DEN
        tran = np.array(op.tran) / gemmi.Op.DEN
        for x in atoms:
            y = rot @ np.array(x) + tran
            text.append(" DO (%s = %s + COMBINE(1, 360*(H*(%.15g) + K*(%.15g) + L*(%.15g)))) (ALL)" % ((name, name) + tuple(y)))
    return "\n".join(text)


def script(case, ops):
    placed = [tuple(np.array(x) + np.array(case["t0"])) for x in case["atoms"]]
    sym = " ".join("SYMMetry=(%s)" % op.triplet().upper() for op in ops[1:])
    return "\n".join([
        "XRAY",
        " A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g MAPResolution=%g" % (case["cell"] + (case["res"],)),
        " " + sym,
        " DECLare NAME=FOBS DOMAin=RECI TYPE=REAL END",
        " DECLare NAME=FCRY DOMAin=RECI TYPE=COMP END",
        " DECLare NAME=FC DOMAin=RECI TYPE=COMP END",
        " GENErate 100 %g" % case["res"],
        combine("FCRY", placed, ops),
        " DO (FOBS = AMPLITUDE(FCRY)) (ALL)",
        " EXPAnd",
        combine("FC", case["atoms"], ops[:1]),
        " DECLare NAME=TF DOMAin=REAL END",
        " FMAP " + sym + " USESymmetry=TRUE ACTIon=BUILd END",
        " SEARch TSMAp FOBSfrom=FOBS P1FCalcfrom=FC TO=TF BAILout=FALSE VERBose=FALSE END",
        " PSEArch FROM=TF NLISt=%d FRACtional=TRUE END" % case["nlist"],
        " DISPLAY @@GRID $NA $NB $NC @@PSMAX $PSMAX",
        " SHOW ELEMent (FOBS) (ALL)",
        "END",
        "STOP",
        ""])


def run(qvx, case, ops):
    res = subprocess.run([qvx], input=script(case, ops), capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    peaks, hkl, grid, psmax, warnings = [], [], None, None, 0
    for line in res.stdout.splitlines():
        if line.startswith(" PSEARCH:") and "Dens =" in line:
            dens = float(line.split("Dens =")[1].split()[0])
            pos = [float(v) for v in line.split("(")[1].split(")")[0].split(",")]
            peaks.append((dens, pos))
        elif line.startswith(" [H="):
            f = line.replace("[", " ").replace("]", " ").replace("=", " ").split()
            hkl.append((int(f[1]), int(f[3]), int(f[5])))
        elif line.startswith("@@GRID"):
            f = line.split()
            grid = tuple(int(float(v)) for v in f[1:4])
            psmax = float(f[5])
        elif "%TSMAP-WRN: FMAP operators with a rotation part" in line:
            warnings += 1
    return peaks, np.array(hkl), grid, psmax, warnings


def structure_factors(hkl, atoms, ops, points):
    """F(h, t) of the atoms moved by each translation t and completed by the operators."""
    f = np.zeros((len(hkl), len(points)), dtype=complex)
    for op in ops:
        rot = np.array(op.rot) / gemmi.Op.DEN
        tran = np.array(op.tran) / gemmi.Op.DEN
        for x in atoms:
            # h.(R(x + t) + s) = h.(R x + s) + (h R).t
            f += np.exp(2j * np.pi * (hkl @ (rot @ np.array(x) + tran)))[:, None] * \
                np.exp(2j * np.pi * ((hkl @ rot) @ points.T))
    return f


def scores(hkl, case, ops, points):
    """Correlation of |F|^2 of the crystal with |F(t)|^2 of the model at each t."""
    io = np.abs(structure_factors(hkl, case["atoms"], ops, np.array([case["t0"]])))[:, 0] ** 2
    ic = np.abs(structure_factors(hkl, case["atoms"], ops, points)) ** 2
    io_c = io - io.mean()
    ic_c = ic - ic.mean(axis=0)
    return (io_c @ ic_c) / np.sqrt((io_c @ io_c) * (ic_c * ic_c).sum(axis=0))


def grid_points(n):
    c, b, a = np.meshgrid(np.arange(n[2]), np.arange(n[1]), np.arange(n[0]), indexing="ij")
    return np.stack([a.ravel() / n[0], b.ravel() / n[1], c.ravel() / n[2]], axis=1)


def check(qvx, case, bad):
    ops = operations(gemmi.SpaceGroup(case["group"]))
    peaks, hkl, grid, psmax, warnings = run(qvx, case, ops)
    name = "%s NLISt=%d" % (case["group"], case["nlist"])
    if grid is None or len(hkl) == 0:
        return bad.append("%s: no grid or reflections in the output" % name)
    if warnings != 1:
        bad.append("%s: %d warnings about rotating operators, expected 1" % (name, warnings))
    if len(peaks) != case["nlist"]:
        bad.append("%s: %d peaks listed" % (name, len(peaks)))
    whole = scores(hkl, case, ops, grid_points(grid))
    top_bin = (whole.max() - whole.min()) / 1024
    if case.get("ridge") and (whole > whole.max() - top_bin).sum() <= case["nlist"] + 100:
        bad.append("%s: not a ridge, the top bin holds %d points" % (name, (whole > whole.max() - top_bin).sum()))
    if psmax is None or abs(psmax - whole.max()) > TOLERANCE:
        bad.append("%s: $PSMAX %s, numpy's maximum %.6f" % (name, psmax, whole.max()))
    worst = 0.0
    for i, (dens, pos) in enumerate(peaks, 1):
        # The printed position to its grid point, which is the exact translation.
        t = np.array([round(p * m) % m / m for p, m in zip(pos, grid)])
        want = scores(hkl, case, ops, t[None, :])[0]
        worst = max(worst, abs(dens - want))
        if abs(dens - want) > TOLERANCE:
            bad.append("%s: peak %d at %s listed %.6f, the model placed there scores %.6f" % (name, i, pos, dens, want))
    return len(peaks), whole.max(), worst


def main():
    qvx = sys.argv[1]
    bad, lines = [], []
    for case in CASES:
        got = check(qvx, case, bad)
        if got:
            lines.append("%s NLISt=%d: %d peaks, top %.6f, largest difference %.2g" % ((case["group"], case["nlist"]) + got))
    if bad:
        print("\n".join(bad))
        sys.exit("%d problems" % len(bad))
    print("every listed peak scores its listed value:\n" + "\n".join(lines))


main()
