#!/usr/bin/python3
"""PSEArch on a P1 map of a 200 A cube (the engine picks a 216^3 grid for it) (LEVEl 1, the 101 highest listed)
against scipy.ndimage.maximum_filter with the 6-neighbour footprint (mode
wrap), numpy's 1,024-bin histogram cut-off and a sort of the peaks above it.
The engine's time is the difference between a run with PSEArch and one
without (both fill the map and build the flag map), best of three each.

usage: psearch.py [path/to/qvx]"""
import os
import re
import subprocess
import sys
import time

import numpy as np
from scipy import ndimage

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
N = 200
# Six plane waves with phases: maxima of many different heights.
TERMS = [(7, 3, 2, 0.3), (5, -4, 6, 1.1), (2, 9, -3, 2.0), (-6, 1, 8, 0.7), (11, 5, 1, 2.9), (3, -7, -5, 4.1)]
# The engine's cosine takes degrees.
WAVE = "cos(360*(%d*x + (%d)*y + (%d)*z) + %.12g)"
FILL = " DO (M = 0) (ALL)\n" + "".join(" DO (M = M + %s) (ALL)\n" % (WAVE % (h, k, l, p * 180 / np.pi))
                                    for h, k, l, p in TERMS)
SETUP = ("SET MESSage=QUIEt END\nXRAY A=%d B=%d C=%d ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd\n"
         " DECLare NAME=M DOMAin=REAL END FMAP ACTIon=BUILd END\n") % (N, N, N) + FILL


def engine(search):
    text = SETUP + (" PSEArch FROM=M END\n" if search else "") + "END\nDISPLAY $NA $PSMAX\nSTOP\n"
    t0 = time.perf_counter()
    out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - t0, out


def best(search):
    runs = [engine(search) for _ in range(3)]
    return min(t for t, _ in runs), runs[0][1]


base, _ = best(False)
full, out = best(True)
grid, top = re.findall(r"^(\S+) (\S+)$", out, re.M)[-1]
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


t0 = time.perf_counter()
for _ in range(3):
    ref = numpy_search()
tnp = (time.perf_counter() - t0) / 3
print("PSEArch %d^3: engine %.3f s (run %.3f - base %.3f), numpy/scipy %.3f s, ratio %.2f" %
      (grid, full - base, full, base, tnp, (full - base) / tnp))
print("top density: engine %.6g, numpy %.6g" % (top, ref[0]))
