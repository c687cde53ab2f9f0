"""Times MULTiscale on five data sets (the target and four scaled sets) of
100,000 reflections, anisotropic, against scipy.optimize.least_squares on the
same residuals. The engine's time is its processor time of the statement
inside one run, after the reflections are read (best of three runs); scipy's
its best processor time of three. No result is compared.
Usage: /usr/bin/python3 multiscale.py BUILD_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
least_squares = pb.peer("scipy.optimize").least_squares

CELL = (60.0, 70.0, 80.0, 90.0, 105.0, 90.0)
NREF = 100000
NSCALED = 4
FREE = [True, True, True, False, True, False]  # B12, B23 fixed by the monoclinic cell


def reciprocal(cell):
    a, b, c = cell[:3]
    al, be, ga = np.radians(cell[3:])
    v = a * b * c * np.sqrt(1 - np.cos(al) ** 2 - np.cos(be) ** 2 - np.cos(ga) ** 2
                            + 2 * np.cos(al) * np.cos(be) * np.cos(ga))
    return np.array([b * c * np.sin(al) / v, a * c * np.sin(be) / v, a * b * np.sin(ga) / v])


def falloff(b, q):
    x, y, z = q.T
    return np.exp(-0.25 * (b[0] * x * x + b[1] * y * y + b[2] * z * z
                           + 2 * (b[3] * x * y + b[4] * x * z + b[5] * y * z)))


def unpack(p):
    ks, bs = [], []
    for j in range(NSCALED):
        blk = p[j * 5:(j + 1) * 5]
        b = np.zeros(6)
        b[np.array(FREE)] = blk[1:]
        ks.append(blk[0])
        bs.append(b)
    return ks, bs


def residuals(p, fo, fsets, q):
    ks, bs = unpack(p)
    fc = sum(k * falloff(b, q) * f for k, b, f in zip(ks, bs, fsets))
    return np.abs(fo) - np.abs(fc)


def engine():
    """A minimisation does not repeat inside one run (the second would start
    where the first ended): one statement a run."""
    scale = " MULTiscale ANISotropic=TRUE " + " ".join(f"SET{j}=F{j}" for j in range(1, NSCALED + 2)) + " END\n"
    return pb.engine_cpu("@refl.inp\n", "XRAY\n" + scale + "END\n", most=1).seconds


def main():
    rng = np.random.default_rng(5)
    hkl = np.array([(h, k, l) for h in range(-40, 41) for k in range(0, 50) for l in range(1, 50)], float)
    hkl = hkl[rng.choice(len(hkl), NREF, replace=False)]
    q = hkl * reciprocal(CELL)
    fsets = [rng.normal(size=NREF) + 1j * rng.normal(size=NREF) for _ in range(NSCALED)]
    truth = np.concatenate([[rng.uniform(0.5, 1.5)] + list(rng.uniform(-5, 5, 3)) + [rng.uniform(-1, 1)]
                            for _ in range(NSCALED)])
    ks, bs = unpack(truth)
    fo = sum(k * falloff(b, q) * f for k, b, f in zip(ks, bs, fsets)) * (1 + 0.03 * rng.normal(size=NREF))

    t_scipy = pb.best(lambda: least_squares(residuals, np.concatenate([[1.0] + [0.0] * 4] * NSCALED),
                                            args=(fo, fsets, q), method="lm"), clock=time.process_time)

    with open(os.path.join(pb.scratch(), "refl.inp"), "w") as out:
        out.write("XRAY A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n NREFlections=%d\n REFLection\n"
                  % (CELL + (NREF,)))
        for j in range(1, NSCALED + 2):
            out.write(f"  DECLare NAME=F{j} DOMAin=RECI TYPE=COMP END\n")
        for i, (h, k, l) in enumerate(hkl.astype(int)):
            vals = [fo[i]] + [f[i] for f in fsets]
            out.write(f"  INDE {h} {k} {l} " + " ".join(
                f"F{j + 1} {abs(v):.6f} {np.degrees(np.angle(v)):.3f}" for j, v in enumerate(vals)) + "\n")
        out.write(" END\nEND\n")
    pb.result(f"MULTiscale ANISotropic, 5 sets of {NREF}", engine(), "scipy", t_scipy)


if __name__ == "__main__":
    main()
