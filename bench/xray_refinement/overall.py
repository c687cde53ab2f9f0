"""Times OPTImize OVERall ANISotropic (K and the tensor, L-BFGS) on 100,000
reflections in a monoclinic cell against scipy.optimize.minimize (L-BFGS-B) on
the same fixed-scale residual target over the parameters the cell leaves free,
and prints the evaluations and times of both and their ratios. The engine's
time is that of a qvx run with the statement less that of the same run without
it (reading the reflections). The frame's L-BFGS callback evaluates once more
at every print request of the core, so about half of the engine's evaluations
repeat a point.
Usage: /usr/bin/python3 overall.py BUILD/bin/qvx
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "unit",
                                "xray_refinement", "peer"))
import check_overall as co  # noqa: E402

import numpy as np  # noqa: E402
from scipy.optimize import minimize  # noqa: E402

co.CELL = (60.0, 70.0, 80.0, 90.0, 105.0, 90.0)
NREF = 100000
FREE = [0, 1, 2, 3, 5]  # K, B11, B22, B33, B13: B12 and B23 vanish in this cell


def run(qvx, folder, refine):
    lines = ["@refl.inp"]
    if refine:
        lines.append("XRAY OPTImize OVERall KSCAle=TRUE ANISotropic=TRUE METHod=LBFGS NSTEp=500"
                     " END END")
    lines.append("STOP")
    t0 = time.perf_counter()
    res = subprocess.run([qvx], input="\n".join(lines) + "\n", cwd=folder, capture_output=True, text=True,
                         check=True)
    return time.perf_counter() - t0, res.stdout


def main():
    qvx = os.path.abspath(sys.argv[1])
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
    t0 = time.perf_counter()
    fit = minimize(restricted, np.array([1.0, 0, 0, 0, 0]), jac=True, method="L-BFGS-B",
                   options={"ftol": 1e-14, "gtol": 1e-9})
    t_scipy = time.perf_counter() - t0

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "refl.inp"), "w") as out:
            out.write("XRAY A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n NREFlections=%d\n REFLection\n"
                      % (co.CELL + (NREF,)))
            out.write("  DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n  DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END\n")
            for (h, k, l), a, z, o in zip(hkl.astype(int), amp, fc, fobs):
                out.write("  INDE %d %d %d FCALC %.6f %.3f FOBS %.6f 0\n" % (h, k, l, a, np.degrees(np.angle(z)), o))
            out.write(" END\n TARGet=( RESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\n"
                      " DTARget=( DRESI[K=1](AMPLITUDE(FOBS), FCALC, 1) )\nEND\n")
        t_read, _ = run(qvx, folder, False)
        t_all, out = run(qvx, folder, True)
    t_engine = t_all - t_read
    n = out.count(" --------------- cycle=")
    k = [l for l in out.splitlines() if "$KSCALE=" in l]
    print("engine: %d evaluations in %.3f s (%s); scipy L-BFGS-B: %d evaluations in %.3f s (K %.5f)"
          % (n, t_engine, k[-1].strip() if k else "no result", fit.nfev, t_scipy, fit.x[0]))
    print("ratio engine/scipy: evaluations %.2f, time %.2f, time per evaluation %.2f"
          % (n / fit.nfev, t_engine / t_scipy, (t_engine / max(n, 1)) / (t_scipy / fit.nfev)))


if __name__ == "__main__":
    main()
