"""Times the engine's damped least squares (the scaling peer driver's own
time) against scipy.optimize.least_squares on one anisotropic case: 19 data
sets (the target and 18 scaled sets) of 20,000 reflections, 133 parameters.
The results agree when every parameter is scipy's to PARAMETER_TOLERANCE,
relative to it where it exceeds 1. Usage: /usr/bin/python3 scaling.py BUILD_DIR
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
least_squares = pb.peer("scipy.optimize").least_squares
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
from check_scipy import model, reciprocal  # noqa: E402

PARAMETER_TOLERANCE = 1e-4  # the scaling peer check's own


def main():
    rng = np.random.default_rng(19)
    cell = (30.0, 40.0, 50.0, 90.0, 100.0, 90.0)
    rlen, g = reciprocal(cell)
    hkl = np.array([(h, k, l) for h in range(-20, 21) for k in range(0, 25) for l in range(0, 25)
                    if (h, k, l) != (0, 0, 0)], float)
    hkl = hkl[rng.choice(len(hkl), 20000, replace=False)]
    nsets = 18
    fsets = [rng.normal(size=len(hkl)) + 1j * rng.normal(size=len(hkl)) for _ in range(nsets)]
    truth = np.concatenate([[rng.uniform(0.5, 1.5)] + list(rng.uniform(-5, 5, 3)) + list(rng.uniform(-1, 1, 3))
                            for _ in range(nsets)])
    fo = model(truth, fsets, hkl, rlen, g, True) * (1 + 0.03 * rng.normal(size=len(hkl)))
    start = np.concatenate([[1.0] + [0.0] * 6] * nsets)

    t_scipy, fit = pb.timed(lambda: least_squares(lambda x: fo - model(x, fsets, hkl, rlen, g, True), start,
                                                  method="lm"))

    lines = [f"{nsets + 1} 1 1 0 100 1e-6", " ".join(map(str, cell)), str(len(hkl))]
    for i, (h, k, l) in enumerate(hkl.astype(int)):
        vals = [fo[i], 0.0] + [v for f in fsets for v in (f[i].real, f[i].imag)]
        lines.append(f"{h} {k} {l} " + " ".join(repr(float(v)) for v in vals))
    lines.append(" ".join(map(repr, [-1.0] + [0.0] * 6 + list(start))))
    lines.append(" ".join(["1"] * 7 + ["0"] * (7 * nsets)))
    out = pb.run([pb.program("scale_peer_driver")], "\n".join(lines) + "\n")
    t_engine = float(out.err.split()[1])
    got = np.array([float(w) for w in out.out.split()[3:]])[7:]
    worst = np.max(np.abs(got - fit.x) / np.maximum(1.0, np.abs(fit.x)))
    pb.result("scaling, 19 sets of 20,000, 133 parameters", t_engine, "scipy", t_scipy,
              worst <= PARAMETER_TOLERANCE, f"worst parameter difference {worst:.1e}")


if __name__ == "__main__":
    main()
