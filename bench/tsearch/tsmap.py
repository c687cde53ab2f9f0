#!/usr/bin/python3
"""SEARch TSMAp on a 50^3 grid with the four operators of P2(1)2(1)2(1) and
about 5,000 reflections, for each path (double, single precision, less
memory), against numpy computing the same correlation with numpy.fft (one
pass). The engine's time is its processor time around the search repeated
inside one run (peerbench's engine_cpu, best of three runs); its peak memory is
that run's largest resident set; numpy's time is its processor time, best of
three. numpy
accumulates the coefficients of V, U1 and U2 on the map grid itself (sampling
the syntheses at the map points only, so the coefficients may fold modulo the
grid) and transforms them with ifftn. The results agree when each path's
maximum is numpy's to TMAX_TOLERANCE.

usage: tsmap.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
TMAX_TOLERANCE = 2e-6  # the engine prints six decimals; single precision moves the last by one
OPS = ["-x+1/2,-y,z+1/2", "x+1/2,-y+1/2,-z", "-x,y+1/2,-z+1/2"]
ROT = [np.diag(d) for d in ([1, 1, 1], [-1, -1, 1], [1, -1, -1], [-1, 1, -1])]
TRA = [np.zeros(3), np.array([0.5, 0, 0.5]), np.array([0.5, 0.5, 0]), np.array([0, 0.5, 0.5])]
SETUP = """xray
a=50 b=50 c=50 alpha=90 beta=90 gamma=90 mapresolution=3
%s
declare name=fobs domain=reci type=real end
declare name=fc domain=reci type=comp end
declare name=tf domain=real end
generate 100 3.8
do (fobs = 1 + mod(3*h + 5*k + 7*l, 11)) (all)
expand
do (fc = combine(1 + mod(h + 2*k + 3*l, 5), 37*h + 11*k + 7*l)) (all)
fmap %s usesymmetry=true action=build end
""" % ("\n".join("symmetry=(%s)" % o for o in OPS), " ".join("symmetry=(%s)" % o for o in OPS))
PATHS = {"double": "", "single": "fprecision=single", "less memory": "lessmemory=true"}


def tmax(out):
    found = [l.split()[-1] for l in out.splitlines() if l.startswith(" TSMAP: tmax")]
    return found[0] if found else None


def read_reflections(path):
    """Indices, FOBS and FC of a reflection file written with "fobs fc"."""
    h, fobs, fc = [], [], []
    for line in open(path):
        w = line.split()
        if w and w[0] == "INDE":
            h.append([int(x) for x in w[1:4]])
            fobs.append(float(w[5]))
            fc.append(float(w[7]) * np.exp(1j * np.radians(float(w[8]))))
    return np.array(h), np.array(fobs), np.array(fc)


def numpy_cc(h, fobs, fc, n):
    # Only the stored hemisphere with each reflection's Friedel mate as well,
    # as the full sphere; every equivalent counts once.
    hk = np.vstack([h, -h])
    io = np.concatenate([fobs, fobs]) ** 2
    lookup = {tuple(x): f for x, f in zip(h, fc)}
    lookup.update({tuple(-x): np.conj(f) for x, f in zip(h, fc)})
    hj = [hk @ r for r in ROT]
    ftil = np.array([[lookup[tuple(x)] for x in hjj] for hjj in hj]) * \
        np.exp(2j * np.pi * np.array([hk @ t for t in TRA]))
    w = io - io.mean()
    u1, u2, v = (np.zeros((n, n, n), complex) for _ in range(3))
    nsym = len(ROT)
    for p in range(nsym):
        for q in range(nsym):
            g = (hj[q] - hj[p]) % n
            c = np.conj(ftil[p]) * ftil[q]
            np.add.at(u1, (g[:, 0], g[:, 1], g[:, 2]), c)
            np.add.at(u2, (g[:, 0], g[:, 1], g[:, 2]), w * c)
            for s in range(nsym):
                for t in range(nsym):
                    g4 = (hj[q] - hj[p] + hj[t] - hj[s]) % n
                    np.add.at(v, (g4[:, 0], g4[:, 1], g4[:, 2]), c * np.conj(ftil[s]) * ftil[t])
    m = len(io)
    s1, s2, sv = (np.fft.ifftn(a).real * a.size for a in (u1, u2, v))
    return s2 / np.sqrt((w * w).sum() * (sv - s1 * s1 / m))


def search(setup, paths):
    """Per path: the engine's run of the searches after setup, and the seconds of one search."""
    runs = {}
    for name, opt in paths.items():
        work = "xray\nsearch tsmap fobsfrom=fobs p1fcalcfrom=fc to=tf verbose=false bailout=false %s end\nend\n" % opt
        t = pb.engine_cpu(setup + "end\n", work, "xray\nwrite reflection fobs fc output=refl.out end\nend\nstop\n")
        runs[name] = (t.run, t.per_pass)
    return runs


def main():
    runs = search(SETUP, PATHS)
    out = runs["double"][0].out
    nref = [int(l.split()[-1]) for l in out.splitlines() if "Total number of reflections" in l][0]
    h, fobs, fc = read_reflections(os.path.join(pb.scratch(), "refl.out"))
    cc = numpy_cc(h, fobs, fc, 50)
    numpy_seconds = pb.best(lambda: numpy_cc(h, fobs, fc, 50), 3, time.process_time)
    for name, (r, seconds) in runs.items():
        t = tmax(r.out)
        pb.result("SEARch TSMAp %s, 50^3 grid, nsym 4" % name, seconds, "numpy", numpy_seconds,
                  t is not None and abs(float(t) - cc.max()) <= TMAX_TOLERANCE,
                  "maximum %s, numpy %.6f; %d reflections; peak memory %.1f MB" % (t, cc.max(), nref, r.peak_mb))


if __name__ == "__main__":
    main()
