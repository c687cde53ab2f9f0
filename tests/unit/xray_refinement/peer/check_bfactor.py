"""OPTImize BFACtor on a 100-atom model (ten 10-atom chains) in a P1 cell.
Amplitudes come from gemmi's structure factors at 2 A with B between 10 and
40; from B = 25 everywhere the unrestrained refinement must end within 0.5 of
every true B, and scipy.optimize.minimize on the same least-squares target
(structure factors in numpy, checked against gemmi's) must end at the same B
within 0.1, and the run must warn nothing. With BMAX below the largest true
B, the run must warn once for each atom it leaves at BMAX and for no other,
and those atoms must include every atom whose true B lies 0.5 above BMAX and
sit at the bound of scipy's bounded minimisation. With restraints on, the
restraint statistics of the engine must equal numpy's evaluation over the
model's bonds and angles.
Exits 77 when numpy, scipy or gemmi is not installed for /usr/bin/python3.
Usage: check_bfactor.py BUILD/bin/qvx
"""
import os
import re
import sys
import tempfile

try:
    import gemmi
    import numpy as np
    from scipy.optimize import minimize
    from p1_model import gemmi_sf, reflections, run
except ImportError:
    print("numpy, scipy or gemmi is not installed for /usr/bin/python3: B-factor peer check skipped")
    sys.exit(77)

CELL = (20.0, 22.0, 24.0)
NCHAIN, NRES = 10, 10
DMIN = 2.0
BMAX_HELD = 35.0  # below the largest true B
CARBON = gemmi.Element("C").it92


def model(rng):
    xyz = rng.uniform(0, 1, (NCHAIN * NRES, 3)) * np.array(CELL)
    b = np.round(rng.uniform(10, 40, NCHAIN * NRES), 2)
    return xyz, b


def carbon_sf(xyz, b, hkl):
    return gemmi_sf(CELL, [("C", p, bi, 1.0) for p, bi in zip(xyz, b)], hkl)


class NumpySF:
    """The same structure factors as products, for a fast target and gradient."""

    def __init__(self, xyz, hkl):
        s = hkl / np.array(CELL)
        self.s2 = (s ** 2).sum(axis=1)
        q = self.s2 / 4
        a, bb = np.array(CARBON.a), np.array(CARBON.b)
        self.f0 = (a[None, :] * np.exp(-bb[None, :] * q[:, None])).sum(axis=1) + CARBON.c
        self.phase = np.exp(2j * np.pi * (hkl @ (xyz / np.array(CELL)).T))  # refl x atoms

    def sf(self, b):
        return (self.f0[:, None] * np.exp(-np.outer(self.s2 / 4, b)) * self.phase).sum(axis=1)


def lsq(sf, fobs):
    def f(b):
        t = sf.f0[:, None] * np.exp(-np.outer(sf.s2 / 4, b)) * sf.phase
        fc = t.sum(axis=1)
        r = np.abs(fc) - fobs
        dfc = -(sf.s2 / 4)[:, None] * t  # dF/dB_j
        dabs = (np.conj(fc)[:, None] * dfc).real / np.maximum(np.abs(fc), 1e-12)[:, None]
        return (r ** 2).sum(), 2 * (r[:, None] * dabs).sum(axis=0)
    return f


def topology():
    names = ["C%d" % (i + 1) for i in range(NRES)]
    atoms = "\n".join("    ATOM %s TYPE=C CHARge=0.0 END" % n for n in names)
    bonds = " ".join("BOND %s %s" % (names[i], names[i + 1]) for i in range(NRES - 1))
    angles = " ".join("ANGLe %s %s %s" % (names[i], names[i + 1], names[i + 2]) for i in range(NRES - 2))
    return ("TOPOlogy\n  MASS C 12.011\n  RESIdue TST\n    GROUp\n%s\n    %s\n    %s\n  END\nEND\n"
            "SEGMent NAME A MOLEcule NAME TST NUMBer=%d END END\n" % (atoms, bonds, angles, NCHAIN)), names


def coordinates(xyz, b, names):
    lines = ["COORdinate"]
    for i, p in enumerate(xyz):
        name = names[i % NRES]
        lines.append("ATOM  %5d %-4s TST  %4d    %8.3f%8.3f%8.3f%6.2f%6.2f      A   "
                     % (i + 1, " " + name if len(name) < 4 else name, i // NRES + 1, p[0], p[1], p[2], 1.0, b[i]))
    lines.append("END")
    return "\n".join(lines) + "\n"


def read_b(path):
    return np.array([float(l[60:66]) for l in open(path) if l.startswith("ATOM")])


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(7)
    xyz, b_true = model(rng)
    hkl = reflections(CELL, DMIN)
    f_gemmi = carbon_sf(xyz, b_true, hkl)
    sf = NumpySF(xyz, hkl)
    bad = []
    if np.abs(sf.sf(b_true) - f_gemmi).max() > 1e-4 * np.abs(f_gemmi).max():
        bad.append("numpy's structure factors differ from gemmi's")
    fobs = np.abs(f_gemmi)
    top, names = topology()
    scat = " ".join("%g %g" % (a, bb) for a, bb in zip(CARBON.a, CARBON.b)) + " %g" % CARBON.c
    refl = "\n".join("    INDE %d %d %d FOBS %.6f %.4f" % (h, k, l, a, np.degrees(np.angle(f)))
                     for (h, k, l), a, f in zip(hkl, fobs, f_gemmi))
    xray = ("XRAY\n  A=%g B=%g C=%g ALPHa=90 BETA=90 GAMMa=90\n  REFLection\n"
            "    DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END\n%s\n  END\n"
            "  SCATter ( all ) %s\n  METHod=DIREct\n  DO ( FPART = 0 ) ( ALL )\nEND\n" % (CELL + (refl, scat)))
    head = top + coordinates(xyz, b_true, names) + xray
    with tempfile.TemporaryDirectory() as folder:
        # Restraint statistics on the true B-factors (no step is taken).
        out = run(qvx, head + "SET PRECISION=12 END\nXRAY OPTImize BFACtor NSTEp=0 RWEIght=1 END END\n"
                  "SET DISPLAY=rms.txt END\nDISPlay $BRMS_BOND $BRMS_ANGL $BN_BOND $BN_ANGL\nSTOP\n", folder)
        rms = [float(v) for v in open(os.path.join(folder, "rms.txt")).read().split()]
        bonds = [(c * NRES + i, c * NRES + i + 1) for c in range(NCHAIN) for i in range(NRES - 1)]
        angles = [(c * NRES + i, c * NRES + i + 2) for c in range(NCHAIN) for i in range(NRES - 2)]
        for kind, pairs, got, count, sig in (("bond", bonds, rms[0], rms[2], 1.5), ("angle", angles, rms[1], rms[3], 2.0)):
            d = np.array([b_true[i] - b_true[j] for i, j in pairs])
            if count != len(pairs) or abs(got - np.sqrt((d ** 2).mean())) > 1e-8:
                bad.append("%s restraints: %d with rms %.10f, numpy %d with %.10f"
                           % (kind, count, got, len(pairs), np.sqrt((d ** 2).mean())))
            energy = (4 * d ** 2 / (2 * sig) ** 2).sum()
            want = "Initial sum (bi-bj)/%ssigma^2: %10.5f" % (kind[0], np.sqrt(energy / len(pairs)))
            if want not in out:
                bad.append("no line %r" % want)
        # Unrestrained refinement from B = 25.
        out = run(qvx, head + "DO ( B = 25 ) ( all )\nXRAY OPTImize BFACtor NSTEp=500 METHod=LBFGS RWEIght=0 END END\n"
                  "WRITe COORdinates OUTPut=refined.pdb END\nSTOP\n", folder)
        b_qvx = read_b(os.path.join(folder, "refined.pdb"))
        bad += ["a run inside its limits warned: " + l for l in out.splitlines() if "-WRN:" in l]
        # The same held below BMAX: every atom left there is named once.
        out = run(qvx, head + "DO ( B = 25 ) ( all )\nXRAY OPTImize BFACtor NSTEp=500 METHod=LBFGS RWEIght=0 BMAX=%g"
                  " END END\nWRITe COORdinates OUTPut=held.pdb END\nSTOP\n" % BMAX_HELD, folder)
        b_held = read_b(os.path.join(folder, "held.pdb"))
        warned = [int(m) for m in re.findall(r"^ %XBREF-WRN: group (\d+) \(B\) ends with 1 of 1 atoms at BMAX="
                                               r"[0-9.]+, first \( A    TST", out, re.M)]
    if np.abs(b_qvx - b_true).max() > 0.5:
        bad.append("refined B off the truth by %.3f" % np.abs(b_qvx - b_true).max())
    fit = minimize(lsq(sf, fobs), np.full(len(b_true), 25.0), jac=True, method="L-BFGS-B",
                   options={"maxiter": 2000, "ftol": 1e-15, "gtol": 1e-10}).x
    if np.abs(fit - b_qvx).max() > 0.1:
        bad.append("scipy's B differ from the engine's by %.3f" % np.abs(fit - b_qvx).max())
    bounded = minimize(lsq(sf, fobs), np.full(len(b_true), 25.0), jac=True, method="L-BFGS-B",
                       bounds=[(2.0, BMAX_HELD)] * len(b_true),
                       options={"maxiter": 2000, "ftol": 1e-15, "gtol": 1e-10}).x
    at_bound = [i + 1 for i in range(len(b_true)) if bounded[i] >= BMAX_HELD - 1e-6]
    held = [i + 1 for i in range(len(b_true)) if b_held[i] == BMAX_HELD]
    clear = [i + 1 for i in range(len(b_true)) if b_true[i] > BMAX_HELD + 0.5]
    if warned != held or not set(clear) <= set(warned) <= set(at_bound):
        bad.append("BMAX=%g warned for %s; the engine left %s there, scipy's bounded fit %s, the truth lies above "
                   "it for %s" % (BMAX_HELD, warned, held, at_bound, clear))
    if bad:
        sys.exit("\n".join(bad))
    print("OPTImize BFACtor reaches the true B within %.3f, scipy's within %.3f; restraint statistics match numpy"
          % (np.abs(b_qvx - b_true).max(), np.abs(fit - b_qvx).max()))
    print("BMAX=%g: %d atoms warned, all at the bound of scipy's bounded fit (%d there)"
          % (BMAX_HELD, len(warned), len(at_bound)))


if __name__ == "__main__":
    main()
