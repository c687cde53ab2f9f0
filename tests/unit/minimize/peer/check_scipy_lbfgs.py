#!/usr/bin/python3
"""The L-BFGS core against scipy's L-BFGS-B (no bounds, six correction pairs)
on Rosenbrock's function in 2 and 100 dimensions and on quadratics with
condition numbers 10 to 1e4: both must reach the same point. The evaluations
each needs to bring the gradient norm to the same value are reported with
their ratio: the methods differ in their line searches, so the ratio is a
figure to watch, not a bar."""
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
EPS = 1e-10  # on |g| / max(1, |x|)
TOL = 1e-6   # on the end points


def core(kind, x0, a):
    text = "%s %d %r 100000 20\n%s\n%s\n" % (kind, len(x0), EPS, " ".join(map(repr, x0)), " ".join(map(repr, a)))
    out = subprocess.run([DRIVER], input=text, capture_output=True, text=True, check=True).stdout.split("\n")
    messages = [ln for ln in out if ln.startswith(" ")]
    nums = [float(v) for ln in out if ln and not ln.startswith(" ") for v in ln.split()]
    nev = int(nums[0])
    return messages, np.array(nums[1:1 + nev]), np.array(nums[1 + nev:])


def scipy_run(fun, x0):
    norms = []

    def counted(x):
        f, g = fun(x)
        norms.append(np.linalg.norm(g))
        return f, g

    r = minimize(counted, x0, jac=True, method="L-BFGS-B",
                 options={"maxcor": 6, "gtol": 1e-12, "ftol": 0.0, "maxiter": 100000, "maxfun": 100000})
    return r.x, np.array(norms)


def first_below(norms, target):
    hits = np.nonzero(norms <= target)[0]
    return hits[0] + 1 if len(hits) else None


cases = analytic.cases(35)

ok = True
for name, kind, x0, a, fun in cases:
    messages, norms, xbest = core(kind, x0, a)
    xref, ref_norms = scipy_run(fun, x0)
    err = np.max(np.abs(xbest - xref))
    # The gradient norm both reach: 1e-6 of the start's, or the larger of their ends.
    target = max(1e-6 * norms[0], norms.min(), ref_norms.min())
    n_core, n_ref = first_below(norms, target), first_below(ref_norms, target)
    print("%-20s %-48s evaluations to |g| %.1e: %5d, scipy %5d, ratio %.2f  max |dx| %.1e"
          % (name, messages[-1].strip() if messages else "(no message)", target, n_core, n_ref, n_core / n_ref, err))
    if err > TOL or " LBFGS: normal termination - gradient converged" not in messages:
        ok = False
sys.exit(0 if ok else 1)
