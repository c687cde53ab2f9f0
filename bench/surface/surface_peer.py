#!/usr/bin/python3
"""SURFace on ubiquitin (bench_surface, ACCUracy 0.05 and 0.01) against
freesasa's Lee-Richards areas with one thread, the same radii (sigma/2 of each
atom's type) and probe (1.6), at the slice count whose error matches ours.

The error of a set of per-atom areas is sum |a - c| / sum c over the atoms,
against converged areas c: freesasa's at 2,000 slices per atom. The peer's
slice count is the smallest whose error is at most ours (the error falls
with the count). Our time is the best of seven single runs of the statement
in bench_surface, freesasa's the best of seven calls of calcCoord. "agreed":
the two total areas within 1 %.

usage: /usr/bin/python3 surface_peer.py BUILD_DIR"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
freesasa = pb.peer("freesasa")

PROBE = 1.6
REPEATS = 7
CONVERGED_SLICES = 2000
TOTAL_TOLERANCE = 0.01  # both areas converge to the same surface; 1 % is far above either error
UBQ = pb.data("ubiquitin")


def sigmas():
    out = {}
    for line in open(os.path.join(UBQ, "ubiquitin.par")):
        w = line.split()
        if len(w) >= 4 and w[0].upper().startswith("NONB"):
            out[w[1]] = float(w[3])
    return out


def radii():
    lines = open(os.path.join(UBQ, "ubiquitin.psf")).read().split("\n")
    at = next(i for i, l in enumerate(lines) if "!NATOM" in l)
    sig = sigmas()
    return [sig[lines[at + 1 + k].split()[5]] / 2 for k in range(int(lines[at].split()[0]))]


def coordinates():
    return [float(line[c:c + 8]) for line in open(os.path.join(UBQ, "ubiquitin.pdb")) if line.startswith("ATOM")
            for c in (30, 38, 46)]


def ours(accuracy):
    """Our per-atom areas, as SHOW prints them."""
    out = pb.engine("SET MESSage=OFF END\nSTRUcture @%s/ubiquitin.psf END\nCOORdinate @%s/ubiquitin.pdb\n"
                    "PARAmeter @%s/ubiquitin.par END\nSURFace ACCUracy=%g END\nSET MESSage=NORMal END\n"
                    "SHOW ELEMent ( rmsd ) ( all )\nSTOP\n" % (UBQ, UBQ, UBQ, accuracy)).out
    return np.array([float(v) for v in re.findall(r"^ \(.*\)\s+(\S+)\s*$", out, re.M)])


def peer_areas(xyz, r, slices):
    params = freesasa.Parameters({"algorithm": freesasa.LeeRichards, "probe-radius": PROBE, "n-slices": slices,
                                  "n-threads": pb.FREESASA_THREADS})
    res = freesasa.calcCoord(xyz, r, params)
    return np.array([res.atomArea(i) for i in range(len(r))])


def error(a, converged):
    return np.abs(a - converged).sum() / converged.sum()


def matching_slices(xyz, r, converged, target):
    """The smallest slice count whose error is at most target: doubled
    until it gets there, then bisected."""
    good = lambda slices: error(peer_areas(xyz, r, slices), converged) <= target
    hi = 1
    while hi < CONVERGED_SLICES and not good(hi):
        hi *= 2
    lo = hi // 2 + 1
    while lo < hi:
        mid = (lo + hi) // 2
        if good(mid):
            hi = mid
        else:
            lo = mid + 1
    return lo


def main():
    pb.build()
    xyz, r = coordinates(), radii()
    converged = peer_areas(xyz, r, CONVERGED_SLICES)
    times = pb.gbench("bench_surface", "--benchmark_repetitions=%d" % REPEATS, "--benchmark_min_time=0")
    for accuracy in (0.05, 0.01):
        name = "BM_SurfaceUbiquitin/%d" % round(1000 * accuracy)
        t_ours = min(v["seconds"] for v in times.values()
                     if v["run_name"] == name and v["run_type"] == "iteration")
        a = ours(accuracy)
        if len(a) != len(r):
            pb.fail("SHOW listed %d areas for %d atoms" % (len(a), len(r)))
        e_ours = error(a, converged)
        slices = matching_slices(xyz, r, converged, e_ours)
        p = peer_areas(xyz, r, slices)
        t_peer = pb.best(lambda: peer_areas(xyz, r, slices), repeats=REPEATS)
        pb.result("SURFace ubiquitin ACCUracy=%g" % accuracy, t_ours, "freesasa", t_peer,
                  abs(a.sum() - p.sum()) <= TOTAL_TOLERANCE * p.sum(),
                  "%d slices; error %.3f %% and %.3f %%; totals %.1f and %.1f A^2"
                  % (slices, 100 * e_ours, 100 * error(p, converged), a.sum(), p.sum()))


if __name__ == "__main__":
    main()
