#!/usr/bin/python3
"""The direct translation search against the FFT method on the same case (a
20^3 grid, the four operators of P2(1)2(1)2(1), about 2,000 reflections) and
against numpy scoring every grid point through a direct structure-factor sum
(the cost of the same work). The engine's time is a run with the search less
one without it (best of three).

The maxima differ by design. The FFT method scores the intensity correlation
at every grid point and keeps the largest value of each flag-map class; numpy's
intensity maximum is the same number. The direct method scores the TARGet,
here the amplitude correlation F1F1, at the independent point of each class
only; its values are numpy's amplitude correlations at those points, but the
operators of this flag map are not symmetries of the translation function
(the images of numpy's maximum score lower), so the best independent point
scores less than numpy's amplitude maximum over all points.

usage: tsmap_direct.py [path/to/qvx]"""
import os
import sys
import tempfile
import time

import numpy as np

from tsmap import OPS, ROT, TRA, read_reflections, run

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
SETUP = """xray
a=40 b=40 c=40 alpha=90 beta=90 gamma=90 mapresolution=6
%s
declare name=fobs domain=reci type=real end
declare name=fc domain=reci type=comp end
declare name=trf domain=reci type=comp end
declare name=tf domain=real end
generate 100 4.0
do (fobs = 1 + mod(3*h + 5*k + 7*l, 11)) (all)
expand
do (fc = combine(1 + mod(h + 2*k + 3*l, 5), 37*h + 11*k + 7*l)) (all)
target=(f1f1(fobs, trf))
fmap %s usesymmetry=true action=build end
""" % ("\n".join("symmetry=(%s)" % o for o in OPS), " ".join("symmetry=(%s)" % o for o in OPS))
PATHS = {"fft": "", "direct": "method=direct trfcalc=trf", "direct, less memory": "method=direct trfcalc=trf lessmemory=true"}


def numpy_direct(h, fobs, fc, grid):
    lookup = {tuple(x): f for x, f in zip(h, fc)}
    lookup.update({tuple(-x): np.conj(f) for x, f in zip(h, fc)})
    pts = np.stack(np.meshgrid(*[np.arange(n) / n for n in grid], indexing="ij"), -1).reshape(-1, 3)
    best = [-2.0, -2.0]
    for chunk in np.array_split(pts, max(1, len(pts) // 500)):
        f = np.zeros((len(h), len(chunk)), complex)
        for r, t in zip(ROT, TRA):
            hr = h @ r
            fp = np.array([lookup[tuple(x)] for x in hr])
            f += fp[:, None] * np.exp(2j * np.pi * (hr @ chunk.T + (h @ t)[:, None]))
        for k, (obs, calc) in enumerate(((fobs, np.abs(f)), (fobs ** 2, np.abs(f) ** 2))):
            a = calc - calc.mean(axis=0)
            o = obs - obs.mean()
            cc = (o @ a) / np.sqrt((o * o).sum() * (a * a).sum(axis=0))
            best[k] = max(best[k], cc.max())
    return best


def main():
    with tempfile.TemporaryDirectory() as tmp:
        base = min(run(tmp, SETUP + "end\nstop\n")[0] for _ in range(3))
        results = {}
        for name, opt in PATHS.items():
            text = SETUP + "search tsmap fobsfrom=fobs p1fcalcfrom=fc to=tf verbose=false bailout=false %s end\n" \
                "write reflection fobs fc output=refl.out end\nend\nstop\n" % opt
            best = min((run(tmp, text) for _ in range(3)), key=lambda r: r[0])
            results[name] = (best[0] - base, best[2])
        out = results["direct"][1]
        grid = [l for l in out.splitlines() if l.startswith(" XMAPASU: using grid")][-1]
        grid = [int(x) for x in grid.split("[")[1].split("]")[0].split(",")]
        nref = [int(l.split()[-1]) for l in out.splitlines() if "Total number of reflections" in l][0]
        h, fobs, fc = read_reflections(os.path.join(tmp, "refl.out"))
        t0 = time.perf_counter()
        best = numpy_direct(h, fobs, fc, grid)
        numpy_seconds = time.perf_counter() - t0
    print("SEARch TSMAp, %s grid, nsym 4, %d reflections" % ("x".join(map(str, grid)), nref))
    fft = results["fft"][0]
    for name, (sec, o) in results.items():
        tmax = [l.split()[-1] for l in o.splitlines() if l.startswith(" TSMAP: tmax")]
        print("  %-20s %8.3f s  ratio to fft %7.2f  to numpy %7.2f  maximum %s"
              % (name, sec, sec / fft if fft > 0 else 0, sec / numpy_seconds, tmax[0] if tmax else "?"))
    print("  numpy direct sum     %8.3f s  maximum %.5f (amplitudes), %.5f (intensities)"
          % (numpy_seconds, best[0], best[1]))


main()
