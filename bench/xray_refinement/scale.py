"""Times SCALE(X, Y) of DO over 10^6 reflections in 10 resolution bins
against numpy's binned sum|x||y| / sum|y|^2 on the same data (best of five
passes in processor time). The engine's time is its processor time around the
DO statement repeated inside one run until the repeats stand far above its
noise (peerbench's engine_cpu, best of three runs), after the run has read
the reflections and reduced them to the asymmetric unit (DELEte without a
selection), so that the time is the statement's alone. No result is compared.
Usage: /usr/bin/python3 scale.py BUILD_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

CELL = (150.0, 160.0, 170.0)
NREF = 1000000
LOW, HIGH, NBIN = 50.0, 2.0, 10


def engine():
    """The seconds of one SCALE statement on reduced data."""
    before = "@refl.inp\nXRAY\n BINResolution %g %g BINs=%d\n DELEte END\nEND\n" % (LOW, HIGH, NBIN)
    t = pb.engine_cpu(before, "XRAY\n DO (W = SCALE(FX, FY)) (ALL)\nEND\n")
    return t.per_pass


def numpy_scale(x, y, s2):
    vhigh, vlow = (1 / HIGH) ** 3, (1 / LOW) ** 3
    limit = np.cbrt(vhigh + np.arange(NBIN + 1) * (vlow - vhigh) / NBIN) ** 2
    bins = np.searchsorted(-limit, -s2)  # 1 = highest resolution, as the engine's
    ax, ay = np.abs(x), np.abs(y)
    k = np.bincount(bins, ax * ay, NBIN + 2) / np.maximum(np.bincount(bins, ay * ay, NBIN + 2), 1e-300)
    return k[bins]


def main():
    rng = np.random.default_rng(7)
    # Every index of the half sphere between the limits, 10^6 of them.
    top = [int(c / HIGH) for c in CELL]
    h, k, l = np.meshgrid(np.arange(-top[0], top[0] + 1), np.arange(-top[1], top[1] + 1), np.arange(1, top[2] + 1),
                          indexing="ij")
    hkl = np.column_stack([h.ravel(), k.ravel(), l.ravel()])
    s2 = ((hkl / np.array(CELL)) ** 2).sum(axis=1)
    keep = (s2 > 1 / LOW ** 2) & (s2 < 1 / HIGH ** 2)
    pick = rng.choice(np.flatnonzero(keep), NREF, replace=False)
    hkl, s2 = hkl[pick], s2[pick]
    y = rng.uniform(5, 50, len(hkl)) * np.exp(1j * rng.uniform(0, 2 * np.pi, len(hkl)))
    x = 0.8 * np.abs(y) * (1 + 0.05 * rng.standard_normal(len(hkl)))

    t_numpy = pb.best(lambda: numpy_scale(x, y, s2), 5, time.process_time)

    with open(os.path.join(pb.scratch(), "refl.inp"), "w") as out:
        out.write("XRAY A=%g B=%g C=%g\n NREFlections=%d\n REFLection\n" % (CELL + (len(hkl),)))
        out.write("  DECLare NAME=FX DOMAin=RECI TYPE=COMP END\n  DECLare NAME=FY DOMAin=RECI TYPE=COMP END\n")
        out.write("  DECLare NAME=W DOMAin=RECI TYPE=REAL END\n")
        for (h, k, l), a, b in zip(hkl, x, y):
            out.write("  INDE %d %d %d FX %.4f 0 FY %.4f %.2f\n" % (h, k, l, a, abs(b), np.degrees(np.angle(b))))
        out.write(" END\nEND\n")
    pb.result(f"DO SCALE(FX, FY), {len(hkl)} reflections", engine(), "numpy", t_numpy)


if __name__ == "__main__":
    main()
