#!/usr/bin/python3
"""PSEArch on a P1 map of a 200 A cube (the engine picks a 216^3 grid for it) (LEVEl 1, the 101 highest listed)
against scipy.ndimage.maximum_filter with the 6-neighbour footprint (mode
wrap), numpy's 1,024-bin histogram cut-off and a sort of the peaks above it.
The engine's time is its processor time of PSEArch repeated inside one run
after the map is filled and the flag map built (best of three runs); numpy's
its best processor time of three. The results agree when the highest peaks
agree to PEAK_TOLERANCE.

usage: psearch.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
ndimage = pb.peer("scipy.ndimage")
N = 200
PEAK_TOLERANCE = 1e-5  # relative: the map is single precision, its peak displayed to six digits
# Six plane waves with phases: maxima of many different heights.
TERMS = [(7, 3, 2, 0.3), (5, -4, 6, 1.1), (2, 9, -3, 2.0), (-6, 1, 8, 0.7), (11, 5, 1, 2.9), (3, -7, -5, 4.1)]
# The engine's cosine takes degrees.
WAVE = "cos(360*(%d*x + (%d)*y + (%d)*z) + %.12g)"
FILL = " DO (M = 0) (ALL)\n" + "".join(" DO (M = M + %s) (ALL)\n" % (WAVE % (h, k, l, p * 180 / np.pi))
                                    for h, k, l, p in TERMS)
SETUP = ("SET MESSage=QUIEt END\nXRAY A=%d B=%d C=%d ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd\n"
         " DECLare NAME=M DOMAin=REAL END FMAP ACTIon=BUILd END\n") % (N, N, N) + FILL


full = pb.engine_cpu(SETUP + "END\n", "XRAY\n PSEArch FROM=M END\nEND\n", "DISPLAY $NA $PSMAX\nSTOP\n")
grid, top = re.findall(r"^(\S+) (\S+)$", full.run.out, re.M)[-1]
grid, top = int(float(grid)), float(top)

c, b, a = np.meshgrid(*(np.arange(grid) / grid,) * 3, indexing="ij")
x, y, z = a, b, c
m = sum(np.cos(2 * np.pi * (h * x + k * y + l * z) + p) for h, k, l, p in TERMS).astype(np.float32)
foot = ndimage.generate_binary_structure(3, 1)
foot[1, 1, 1] = False


def numpy_search():
    peaks = m >= ndimage.maximum_filter(m, footprint=foot, mode="wrap")
    h = m[peaks]
    lo, hi = m.min(), m.max()
    counts, edges = np.histogram(h, bins=1024, range=(lo, hi))
    k = np.searchsorted(np.cumsum(counts[::-1]), 201, side="left")
    cut = edges[1023 - k + 1] if k < 1024 else lo
    sel = h[h >= cut]
    return np.sort(sel)[::-1][:101]


ref = numpy_search()
pb.result("PSEArch %d^3, the 101 highest peaks" % grid, full.per_pass, "scipy",
          pb.best(numpy_search, clock=time.process_time),
          abs(top - ref[0]) <= PEAK_TOLERANCE * abs(ref[0]), "top density %.6g, numpy %.6g" % (top, ref[0]))
