"""Times OPTImize OVERall ANISotropic (K and the tensor, L-BFGS) on 100,000
reflections in a monoclinic cell against scipy.optimize.minimize (L-BFGS-B) on
the same fixed-scale residual target over the parameters the cell leaves free,
and prints the evaluations and times of both and their ratios. The engine's
time is its processor time of the statement inside one run, after the
reflections are read and reduced to the asymmetric unit (DELEte without a
selection), best of three runs; scipy's the best processor time of three
minimisations. The frame's L-BFGS
callback evaluates once more at every print request of the core, so about half
of the engine's evaluations repeat a point. The results agree when the scales K
agree to K_TOLERANCE.
Usage: /usr/bin/python3 overall.py BUILD_DIR
"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
minimize = pb.peer("scipy.optimize").minimize
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
import check_overall as co  # noqa: E402

co.CELL = (60.0, 70.0, 80.0, 90.0, 105.0, 90.0)
NREF = 100000
FREE = [0, 1, 2, 3, 5]  # K, B11, B22, B33, B13: B12 and B23 vanish in this cell
K_TOLERANCE = 1e-4  # relative: both stop at their default convergence tests, not at the same point


def engine():
    """A minimisation does not repeat inside one run (the second would start
    where the first ended): one statement a run."""
    return pb.engine_cpu("@refl.inp\nXRAY DELEte END\nEND\n",
                         "XRAY\n OPTImize OVERall KSCAle=TRUE ANISotropic=TRUE METHod=LBFGS NSTEp=500 END\nEND\n",
                         most=1)


def main():
    rng = np.random.default_rng(90)
    hkl = np.array([(h, k, l) for h in range(-40, 41) for k in range(0, 50) for l in range(1, 50)], float)
    hkl = hkl[rng.choice(len(hkl), NREF, replace=False)]
    fc = rng.normal(size=NREF) + 1j * rng.normal(size=NREF)
    fobs = co.scale_factor(hkl, 1.4, np.array([9.0, 15.0, 12.0, 0.0, -3.0, 0.0])) * np.abs(fc)
    fobs = np.round(fobs * (1 + 0.02 * rng.normal(size=NREF)), 6)
    amp = np.round(np.abs(fc), 6)
    f = co.residual(hkl, fobs, amp)

    def restricted(q):
        p = np.zeros(7)
        p[FREE] = q
        value, g = f(p)
        return value, g[FREE]
    fits = [pb.timed(lambda: minimize(restricted, np.array([1.0, 0, 0, 0, 0]), jac=True, method="L-BFGS-B",
                                      options={"ftol": 1e-14, "gtol": 1e-9}), clock=time.process_time)
            for _ in range(3)]
    t_scipy, fit = min(fits, key=lambda f: f[0])

    with open(os.path.join(pb.scratch(), "refl.inp"), "w") as out:
        out.write("XRAY A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n NREFlections=%d\n REFLection\n"
                  % (co.CELL + (NREF,)))
        out.write("  DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n  DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END\n")
        for (h, k, l), a, z, o in zip(hkl.astype(int), amp, fc, fobs):
            out.write("  INDE %d %d %d FCALC %.6f %.3f FOBS %.6f 0\n" % (h, k, l, a, np.degrees(np.angle(z)), o))
        out.write(" END\n TARGet=( RESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\n"
                  " DTARget=( DRESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\nEND\n")
    refined = engine()
    t_engine = refined.seconds
    n = refined.run.out.count(" --------------- cycle=")
    k = re.findall(r"\$KSCALE=\s*(\S+)", refined.run.out)
    k_engine = float(k[-1]) if k else None
    pb.result("OPTImize OVERall ANISotropic, %d refl" % NREF, t_engine, "scipy", t_scipy,
              k_engine is not None and abs(k_engine - fit.x[0]) <= K_TOLERANCE * fit.x[0],
              "K %s, scipy %.5f; evaluations %d (the statement's conjugate-gradient core), scipy %d; "
              "time per evaluation ratio %.2f"
              % (k[-1] if k else "none", fit.x[0], n, fit.nfev, (t_engine / max(n, 1)) / (t_scipy / fit.nfev)))


if __name__ == "__main__":
    main()
