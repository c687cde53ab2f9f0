#!/usr/bin/python3
"""The tensor fit on 1000 shift entries of ubiquitin (amide H about a metal
at C-alpha 30): the engine's time per residual evaluation of FRUN against
numpy's vectorised evaluation of the same residual, from the positions and
from precomputed angular factors.

    bench/paramagnetic/tensorfit.py BUILD_DIR [ENTRIES]

The engine's time per evaluation is its own processor time around FRUN
repeated inside one run until the fits take far longer than the noise
(peerbench's engine_cpu, best of three runs), over the evaluations the fits
report (each its ITERS counter, the eleven vertices of its start and its best
point once more at the end); numpy's is the best of 200 evaluations, in
processor time too. No result is compared."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from metalframe import amides, atoms, fixture, frame, np, pb, pos, rng, sel  # noqa: E402

N = int(sys.argv[2]) if len(sys.argv) > 2 else 1000


def statements():
    nuclei = [amides[k % len(amides)] for k in range(N)]
    obs = rng.uniform(-1.0, 1.0, N)
    lines = ["XPCS", "  NREStraints %d" % N]
    for r, o in zip(nuclei, obs):
        lines.append("  ASSIgn " + " ".join(sel(a) for a in frame) + " %s %.3f 0.05" % (sel((r, "H")), o))
    d = pos[[atoms[(r, "H")] for r in nuclei]] - pos[atoms[frame[0]]]
    return lines + ["END"], d, np.round(obs, 3)


def engine_time(text):
    with open(os.path.join(pb.scratch(), "restraints.inp"), "w") as fh:
        fh.write("\n".join(text) + "\n")
    head = ("SET ECHO=OFF END\nSET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\n"
            "COORdinate @%s/ubiquitin.pdb\n@restraints.inp\n" % (fixture, fixture))
    fits = pb.engine_cpu(head, "XPCS FRUN 1 END\n")
    # Each fit starts from its own random draws, so each reports its own count.
    evaluations = sum(int(n) + 12 for n in re.findall(r"ITERS +(\d+)", fits.run.out))
    print("%d fits, %d evaluations, %.3f s" % (fits.passes, evaluations, fits.seconds))
    return fits.seconds / evaluations


def factors(d):
    r = np.linalg.norm(d, axis=1)
    th = np.arccos(np.clip(d[:, 2] / r, -1, 1))
    st = np.sin(th)
    ph = np.arccos(np.clip(d[:, 0] / (r * st), -1, 1))
    ph = np.where(d[:, 1] < 0, 6.283199787139893 - ph, ph)
    s2 = st * st
    return 1.5 / r ** 3, np.stack([1 - 3 * np.cos(th) ** 2, s2 * np.cos(2 * ph), 2 * s2 * np.sin(2 * ph),
                                   2 * np.sin(2 * th) * np.cos(ph), 2 * np.sin(2 * th) * np.sin(ph)], axis=1)


def residual(scale, g, c, obs):
    e = np.abs(scale * (g @ c) - obs)
    return np.sum(np.where(e > 0, e * e, 0.0))


def main():
    print("entries %d" % N)
    text, d, obs = statements()
    c = rng.uniform(-1000, 1000, 5)
    te = engine_time(text)
    pb.result("XPCS FRUN residual, %d entries, positions" % N, te, "numpy",
              pb.best(lambda: residual(*factors(d), c, obs), 200, time.process_time))
    scale, g = factors(d)
    pb.result("XPCS FRUN residual, %d entries, precomputed" % N, te, "numpy",
              pb.best(lambda: residual(scale, g, c, obs), 200, time.process_time))


if __name__ == "__main__":
    main()
