#!/usr/bin/python3
"""The conjugate-gradient core against scipy's CG on Rosenbrock's function in
2 and 100 dimensions and on quadratics with condition numbers 10 to 1e4: both
must reach the same point; the ratio of their evaluation counts is reported."""
import os
import subprocess
import sys

try:
    import numpy as np
    from scipy.optimize import minimize
except ImportError as e:
    print("skipped: numpy or scipy is not installed (%s)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import analytic  # noqa: E402

DRIVER = sys.argv[1]
ACCURACY = 1e-14  # on G.G, so each gradient component is below 1e-7
TOL = 1e-5


def core(kind, x0, a):
    text = "%s %d %r 100000 0.1\n%s\n%s\n" % (kind, len(x0), ACCURACY, " ".join(map(repr, x0)),
                                             " ".join(map(repr, a)))
    out = subprocess.run([DRIVER], input=text, capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), np.array([float(v) for v in out[2:]])


cases = analytic.cases(7)

ok = True
for name, kind, x0, a, fun in cases:
    code, evals, x = core(kind, x0, a)
    ref = minimize(fun, x0, jac=True, method="CG", options={"gtol": 1e-8, "maxiter": 100000})
    err = np.max(np.abs(x - ref.x))
    print("%-20s code %3d  evaluations %6d  scipy %6d  ratio %.2f  max |dx| %.1e" %
          (name, code, evals, ref.nfev, evals / ref.nfev, err))
    if code != 0 or err > TOL:
        ok = False
sys.exit(0 if ok else 1)
