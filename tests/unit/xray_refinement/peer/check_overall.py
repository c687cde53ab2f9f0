"""OPTImize OVERall ANISotropic on gemmi's structure factors of a 40-atom model
in a monoclinic cell (P1 symmetry, beta = 104 degrees). FCALC is gemmi's
complex structure factor; FOBS its amplitude times a known K and anisotropic
B (with a little noise), so the minimum of the fixed-scale residual target
lies near the truth. The engine must recover K within 1e-3 relative and every
B term within 0.05 A^2, agree with scipy.optimize.minimize on the same target,
and with RESTriction ALL give exactly B12 = B23 = 0 (the cell's cos alpha* and
cos gamma* vanish); scipy minimises over the parameters left free. The printed DO recipe, applied with the engine's own
$ASTAR .. $CSTAR, must reproduce the best target of the run.
Exits 77 when numpy, scipy or gemmi is not installed for /usr/bin/python3.
Usage: check_overall.py BUILD/bin/qvx
"""
import os
import sys
import tempfile

try:
    import gemmi
    import numpy as np
    from scipy.optimize import minimize

    from p1_model import gemmi_sf, run
except ImportError:
    print("numpy, scipy or gemmi is not installed for /usr/bin/python3: overall scale peer check skipped")
    sys.exit(77)

CELL = (9.0, 11.0, 13.0, 90.0, 104.0, 90.0)
NATOM = 40
DMIN = 1.6
K_TRUE = 1.7
B_TRUE = np.array([8.0, 14.0, 11.0, 0.0, -2.5, 0.0])  # B11 B22 B33 B12 B13 B23
NAMES = ["KSCALE", "B_11", "B_22", "B_33", "B_12", "B_13", "B_23"]


def reciprocal():
    """a*, b*, c* as lengths (the tensor acts on h a*, k b*, l c*)."""
    rc = gemmi.UnitCell(*CELL).reciprocal()
    return np.array([rc.a, rc.b, rc.c])


def structure_factors(rng, hkl):
    cell = gemmi.UnitCell(*CELL)
    atoms = []
    for i, frac in enumerate(rng.uniform(0, 1, (NATOM, 3))):
        p = cell.orthogonalize(gemmi.Fractional(*frac))
        atoms.append((("C", "N", "O")[i % 3], (p.x, p.y, p.z), float(rng.uniform(5, 25)), 1.0))
    return gemmi_sf(CELL, atoms, hkl)


def scale_factor(hkl, k, b):
    hp = hkl * reciprocal()
    q = (b[0] * hp[:, 0] ** 2 + b[1] * hp[:, 1] ** 2 + b[2] * hp[:, 2] ** 2
         + 2 * (b[3] * hp[:, 0] * hp[:, 1] + b[4] * hp[:, 0] * hp[:, 2] + b[5] * hp[:, 1] * hp[:, 2]))
    return k * np.exp(-q / 4)


def residual(hkl, fobs, amp):
    """sum (|Fo| - |K E Fc|)^2 / sum |Fo|^2 over (K, B11 .. B23), with its gradient."""
    hp = hkl * reciprocal()
    terms = np.stack([hp[:, 0] ** 2, hp[:, 1] ** 2, hp[:, 2] ** 2,
                      2 * hp[:, 0] * hp[:, 1], 2 * hp[:, 0] * hp[:, 2], 2 * hp[:, 1] * hp[:, 2]], axis=1)
    norm = (fobs ** 2).sum()

    def f(p):
        e = np.exp(-terms @ p[1:] / 4)
        r = fobs - p[0] * e * amp
        g = np.empty(7)
        g[0] = -2 * (r * e * amp).sum()
        g[1:] = 2 * ((r * p[0] * e * amp)[:, None] * terms / 4).sum(axis=0)
        return (r ** 2).sum() / norm, g / norm
    return f


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(90)
    hkl = np.array(gemmi.make_miller_array(gemmi.UnitCell(*CELL), gemmi.SpaceGroup("P 1"), DMIN))
    fc = structure_factors(rng, hkl)
    fobs = scale_factor(hkl, K_TRUE, B_TRUE) * np.abs(fc) * (1 + 0.003 * rng.standard_normal(len(hkl)))
    # numpy works on the values as written for the engine.
    fobs, amp = np.round(fobs, 8), np.round(np.abs(fc), 8)
    refl = "\n".join("    INDE %d %d %d FCALC %.8f %.6f FOBS %.8f 0" % (h, k, l, a, np.degrees(np.angle(f)), o)
                     for (h, k, l), a, f, o in zip(hkl, amp, fc, fobs))
    head = ("XRAY\n  A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n  REFLection\n"
            "    DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END\n%s\n  END\n  DO ( FPART = 0 ) ( ALL )\n"
            "  TARGet=( RESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\n"
            "  DTARget=( DRESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\nEND\n" % (CELL + (refl,)))
    recipe = ("XRAY DO ( FCALC = $KSCALE*exp(-( $B_11*h*h*$astar*$astar + $B_22*k*k*$bstar*$bstar"
              " + $B_33*l*l*$cstar*$cstar + 2.0*$B_12*h*k*$astar*$bstar + 2.0*$B_13*h*l*$astar*$cstar"
              " + 2.0*$B_23*k*l*$bstar*$cstar )/4.0)*FCALC ) ( ALL ) PRINt TARGet END\n")
    with tempfile.TemporaryDirectory() as folder:
        out = run(qvx, head + "SET PRECISION=14 END\n"
                  "XRAY OPTImize OVERall KSCAle=TRUE ANISotropic=TRUE METHod=LBFGS NSTEp=500 TOLErance=1e-9"
                  " END END\nSET DISPLAY=overall.txt END\nDISPlay %s\n" % " ".join("$" + n for n in NAMES)
                  + recipe + "DISPlay $TARGET\nSTOP\n", folder)
        values = [float(v) for v in open(os.path.join(folder, "overall.txt")).read().split()]
    got, target_after = np.array(values[:7]), values[7]
    bad = []
    if abs(got[0] - K_TRUE) > 1e-3 * K_TRUE:
        bad.append("K = %.6f, true %.6f" % (got[0], K_TRUE))
    if np.abs(got[1:] - B_TRUE).max() > 0.05:
        bad.append("B = %s, true %s" % (got[1:], B_TRUE))
    if got[4] != 0.0 or got[6] != 0.0:
        bad.append("RESTriction ALL left B12 = %r and B23 = %r" % (got[4], got[6]))
    f = residual(hkl, fobs, amp)
    # The same target on the parameters the cell leaves free: K, B11, B22, B33, B13.
    free = [0, 1, 2, 3, 5]

    def restricted(q):
        p = np.zeros(7)
        p[free] = q
        value, g = f(p)
        return value, g[free]
    q = minimize(restricted, np.array([1.0, 0, 0, 0, 0]), jac=True, method="BFGS", options={"gtol": 1e-12}).x
    fit = np.zeros(7)
    fit[free] = q
    if abs(fit[0] - got[0]) > 1e-4 * fit[0] or np.abs(fit[1:] - got[1:]).max() > 0.01:
        bad.append("scipy's minimum %s differs from the engine's %s" % (fit, got))
    best = f(got)[0]
    if abs(target_after - best) > 1e-9 * max(best, 1e-12) + 1e-14:
        bad.append("the recipe gives the target %.12g, numpy %.12g" % (target_after, best))
    if "XOVERB: using the parameters (at cycle" not in out:
        bad.append("no best-cycle line")
    if bad:
        sys.exit("\n".join(bad))
    print("OPTImize OVERall: K %.5f (true %.2f), B %s (true %s); scipy within %.2g; recipe target %.6g"
          % (got[0], K_TRUE, np.round(got[1:], 4), B_TRUE, np.abs(fit - got).max(), target_after))


if __name__ == "__main__":
    main()
