#!/usr/bin/python3
"""The direct translation search against the FFT method on the same case (a
20^3 grid, the four operators of P2(1)2(1)2(1), about 2,000 reflections) and
against numpy scoring every grid point through a direct structure-factor sum
(the cost of the same work, one pass). The engine's time is a run with the
search less one without it (best of three).

The maxima differ by design. The FFT method scores the intensity correlation
at every grid point and keeps the largest value of each flag-map class; numpy's
intensity maximum is the same number. The direct method scores the TARGet,
here the amplitude correlation F1F1, at the independent point of each class
only; its values are numpy's amplitude correlations at those points, but the
operators of this flag map are not symmetries of the translation function
(the images of numpy's maximum score lower), so the best independent point
scores less than numpy's amplitude maximum over all points. So the FFT
method's maximum agrees with numpy's intensity maximum to TMAX_TOLERANCE, and
the direct method's is not compared.

usage: tsmap_direct.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tsmap import OPS, ROT, TMAX_TOLERANCE, TRA, np, pb, read_reflections, search, tmax  # noqa: E402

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
PATHS = {"fft": "", "direct": "method=direct trfcalc=trf",
         "direct less memory": "method=direct trfcalc=trf lessmemory=true"}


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
    runs = search(SETUP, PATHS)
    out = runs["direct"][0].out
    grid = [l for l in out.splitlines() if l.startswith(" XMAPASU: using grid")][-1]
    grid = [int(x) for x in grid.split("[")[1].split("]")[0].split(",")]
    nref = [int(l.split()[-1]) for l in out.splitlines() if "Total number of reflections" in l][0]
    h, fobs, fc = read_reflections(os.path.join(pb.scratch(), "refl.out"))
    numpy_seconds, best = pb.timed(numpy_direct, h, fobs, fc, grid)
    fft = runs["fft"][1]
    for name, (r, seconds) in runs.items():
        t = tmax(r.out)
        agreed = None if name != "fft" else t is not None and abs(float(t) - best[1]) <= TMAX_TOLERANCE
        pb.result("SEARch TSMAp %s, %s grid" % (name, "x".join(map(str, grid))), seconds, "numpy", numpy_seconds,
                  agreed, "maximum %s; numpy %.6f (amplitudes), %.6f (intensities); %.2f of fft; %d reflections"
                  % (t, best[0], best[1], seconds / fft if fft > 0 else 0, nref))


main()
