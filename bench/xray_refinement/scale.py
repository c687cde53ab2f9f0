"""Times SCALE(X, Y) of DO over 10^6 reflections in 10 resolution bins
against numpy's binned sum|x||y| / sum|y|^2 on the same data, and prints the
ratio. The engine's time is that of a qvx run with the DO statement less that
of the same run without it (reading the reflections).
Usage: /usr/bin/python3 scale.py BUILD/bin/qvx
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

CELL = (150.0, 160.0, 170.0)
NREF = 1000000
LOW, HIGH, NBIN = 50.0, 2.0, 10


def run(qvx, folder, scale):
    lines = ["@refl.inp", "XRAY", " BINResolution %g %g BINs=%d" % (LOW, HIGH, NBIN)]
    if scale:
        lines.append(" DO (W = SCALE(FX, FY)) (ALL)")
    lines += ["END", "STOP"]
    t0 = time.perf_counter()
    subprocess.run([qvx], input="\n".join(lines) + "\n", cwd=folder, capture_output=True, text=True, check=True)
    return time.perf_counter() - t0


def numpy_scale(x, y, s2):
    vhigh, vlow = (1 / HIGH) ** 3, (1 / LOW) ** 3
    limit = np.cbrt(vhigh + np.arange(NBIN + 1) * (vlow - vhigh) / NBIN) ** 2
    bins = np.searchsorted(-limit, -s2)  # 1 = highest resolution, as the engine's
    ax, ay = np.abs(x), np.abs(y)
    k = np.bincount(bins, ax * ay, NBIN + 2) / np.maximum(np.bincount(bins, ay * ay, NBIN + 2), 1e-300)
    return k[bins]


def main():
    qvx = os.path.abspath(sys.argv[1])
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

    t0 = time.perf_counter()
    numpy_scale(x, y, s2)
    t_numpy = time.perf_counter() - t0

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "refl.inp"), "w") as out:
            out.write("XRAY A=%g B=%g C=%g\n NREFlections=%d\n REFLection\n" % (CELL + (len(hkl),)))
            out.write("  DECLare NAME=FX DOMAin=RECI TYPE=COMP END\n  DECLare NAME=FY DOMAin=RECI TYPE=COMP END\n")
            out.write("  DECLare NAME=W DOMAin=RECI TYPE=REAL END\n")
            for (h, k, l), a, b in zip(hkl, x, y):
                out.write("  INDE %d %d %d FX %.4f 0 FY %.4f %.2f\n" % (h, k, l, a, abs(b), np.degrees(np.angle(b))))
            out.write(" END\nEND\n")
        t_read = run(qvx, folder, False)
        t_engine = run(qvx, folder, True) - t_read
    print(f"{len(hkl)} reflections: engine {t_engine:.3f} s, numpy {t_numpy:.3f} s, "
          f"ratio engine/numpy {t_engine / t_numpy:.3f}")


if __name__ == "__main__":
    main()
