"""Times SCALE(X, Y) of DO over 10^6 reflections in 10 resolution bins
against numpy's binned sum|x||y| / sum|y|^2 on the same data (best of five
passes in processor time). The engine's time is its processor time around the
DO statement repeated inside one run until the repeats stand far above its
noise (peerbench's engine_cpu, best of three runs), after the run has read
the reflections and reduced them to the asymmetric unit (DELEte without a
selection) and made one SCALE, whose work arrays of the whole set the heap
then holds, so that the time is the statement's alone. numpy bins the
reflections between the engine's bin limits (equal reciprocal volumes with its
constants and its 1e-10 widening of the ends). The per-bin scales $K_BIN1 ...
that the statement declares, and the sum of W over the set, are compared with
numpy's: agreed when the scales are within TOLERANCE and the sum within
SUM_TOLERANCE relative.
Usage: /usr/bin/python3 scale.py BUILD_DIR
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")

CELL = (150.0, 160.0, 170.0)
NREF = 1000000
LOW, HIGH, NBIN = 50.0, 2.0, 10
# Each scale is a ratio of two sums over 10^5 reflections, which the two sides
# add in other orders: a few parts in 1e14 apart, where one reflection put in
# a neighbouring bin would move two scales by about 1e-5. The engine's SHOW adds
# W over the 10^6 reflections one after another, which rounds by up to 10^6
# times 1.1e-16 of the sum.
TOLERANCE = 1e-12
SUM_TOLERANCE = 1.1e-10
CHECK = re.compile(r"^VORLANE-BENCH-SCALE +(\S+) +(\S+)$", re.M)


def engine():
    """The seconds of one SCALE statement on reduced data, the scales of the bins and the sum of W."""
    statement = "XRAY\n DO (W = SCALE(FX, FY)) (ALL)\nEND\n"
    before = "@refl.inp\nXRAY\n BINResolution %g %g BINs=%d\n DELEte END\nEND\n" % (LOW, HIGH, NBIN) + statement
    after = ("XRAY\n SHOW SUM (W) (ALL)\nEND\n"
             + "".join("DISPlay VORLANE-BENCH-SCALE %d $K_BIN%d[E22.15]\n" % (b, b) for b in range(1, NBIN + 1))
             + "DISPlay VORLANE-BENCH-SCALE 0 $RESULT[E22.15]\nSTOP\n")
    t = pb.engine_cpu(before, statement, after)
    found = {int(b): float(v) for b, v in CHECK.findall(t.run.out)}
    return t.per_pass, [found[b] for b in range(1, NBIN + 1)], found[0]


def bin_limits():
    """The engine's bin limits in s^2, from the high-resolution end down."""
    low, high = 1 / LOW - 1e-10, 1 / HIGH + 1e-10
    v_high, v_low = 4.1887902047864 * high ** 3, 4.1887902047864 * low ** 3
    limit = np.cbrt(0.23873241463784248 * (v_high + np.arange(NBIN + 1) * ((v_low - v_high) / NBIN))) ** 2
    limit[0] += 1e-10
    limit[-1] -= 1e-10
    return limit


def numpy_scale(x, y, s2, limit):
    bins = np.searchsorted(-limit, -s2)  # 1 = highest resolution, as the engine's
    ax, ay = np.abs(x), np.abs(y)
    k = np.bincount(bins, ax * ay, NBIN + 2) / np.maximum(np.bincount(bins, ay * ay, NBIN + 2), 1e-300)
    return k[bins], k[1:NBIN + 1]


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

    limit = bin_limits()
    t_numpy = pb.best(lambda: numpy_scale(x, y, s2, limit), 5, time.process_time)
    w_numpy, k_numpy = numpy_scale(x, y, s2, limit)

    with open(os.path.join(pb.scratch(), "refl.inp"), "w") as out:
        out.write("XRAY A=%g B=%g C=%g\n NREFlections=%d\n REFLection\n" % (CELL + (len(hkl),)))
        out.write("  DECLare NAME=FX DOMAin=RECI TYPE=COMP END\n  DECLare NAME=FY DOMAin=RECI TYPE=COMP END\n")
        out.write("  DECLare NAME=W DOMAin=RECI TYPE=REAL END\n")
        for (h, k, l), a, b in zip(hkl, x, y):
            out.write("  INDE %d %d %d FX %r 0 FY %r %r\n" % (h, k, l, float(a), float(abs(b)),
                                                              float(np.angle(b, deg=True))))
        out.write(" END\nEND\n")
    ours, scales, total = engine()
    off, off_sum = max(abs(scales / k_numpy - 1)), abs(total / w_numpy.sum() - 1)
    pb.result(f"DO SCALE(FX, FY), {len(hkl)} reflections", ours, "numpy", t_numpy,
              off <= TOLERANCE and off_sum <= SUM_TOLERANCE,
              "the %d bin scales within %.1e relative (tolerance %.0e), sum W within %.1e (%.1e)"
              % (NBIN, off, TOLERANCE, off_sum, SUM_TOLERANCE))


if __name__ == "__main__":
    main()
