#!/usr/bin/python3
"""Times PEAKpik on a random 128^3 P1 map (1 A grid) against
scipy.ndimage.maximum_filter plus a vectorised numpy fit of the same
quadratic, and PROXimity of 10^4 atoms (the map's 10^4 highest peaks) with a
4 A cutoff on that grid against a periodic scipy cKDTree query of every grid
point. Each statement's time is the engine's processor time ($CPU) around it
in one run (best of REPEAT runs), the peers' their processor time, best of
REPEAT. No result is compared.

Usage: peaks_proximity.py BUILD_DIR
"""
import os
import struct
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
maximum_filter = pb.peer("scipy.ndimage").maximum_filter
cKDTree = pb.peer("scipy.spatial").cKDTree

N, ATOMS, CUTOFF, REPEAT = 128, 10000, 4.0, 3
CPU = re.compile(r"^CPU(\d)\s+(\S+)$", re.M)


def record(data):
    return struct.pack("<i", len(data)) + data + struct.pack("<i", len(data))


def write_map(path, values):
    out = record(struct.pack("<q", 1) + b" REMARKS bench map".ljust(80))
    out += record(struct.pack("<9q", N, 0, N - 1, N, 0, N - 1, N, 0, N - 1))
    out += record(struct.pack("<6d", N, N, N, 90, 90, 90)) + record(b"ZYX")
    for k in range(N):
        out += record(struct.pack("<q", k)) + record(values[k].astype("<f8").tobytes())
    out += record(struct.pack("<q", -9999)) + record(struct.pack("<2d", 0.0, 1.0))
    open(path, "wb").write(out)


def qvx_times():
    """The seconds of PEAKpik and of PROXimity, the least of REPEAT runs each."""
    text = ("XRAY\n A=%d B=%d C=%d ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"
            " DECLare NAME=M1 DOMAin=REAL END\n DECLare NAME=D DOMAin=REAL END\n DECLare NAME=P DOMAin=REAL END\n"
            " READ MAP INPUt=r.map FORMatted=FALSE TO=M1 END\n"
            " PEAKpik FROM=M1 MPEAks=%d ATOM=TRUE OUTPut=atoms.lis END\n"
            " DISPlay CPU0 $CPU[F14.6]\n PEAKpik FROM=M1 MPEAks=10000000 OUTPut=all.lis END\n DISPlay CPU1 $CPU[F14.6]\n"
            " PROXimity SELEction=(SEGId PEAK) CUTOff=%g FROM=B DISTance_map=D PROPerty_map=P END\n"
            " DISPlay CPU2 $CPU[F14.6]\nEND\nSTOP\n" % (N, N, N, ATOMS, CUTOFF))
    peak = prox = float("inf")
    for _ in range(REPEAT):
        t = {int(i): float(v) for i, v in CPU.findall(pb.engine(text).out)}
        peak, prox = min(peak, t[1] - t[0]), min(prox, t[2] - t[1])
    return peak, prox


def numpy_peaks(m):
    top = maximum_filter(m, size=3, mode="wrap")
    p = np.argwhere(m >= top)
    v = lambda d: m[(p[:, 0] + d[0]) % N, (p[:, 1] + d[1]) % N, (p[:, 2] + d[2]) % N].astype(np.float64)
    f0 = v((0, 0, 0))
    e = [np.eye(3, dtype=int)[i] for i in range(3)]
    g = np.stack([(v(e[i]) - v(-e[i])) / 2 for i in range(3)], axis=1)
    h = np.zeros((len(p), 3, 3))
    for i in range(3):
        h[:, i, i] = v(e[i]) + v(-e[i]) - 2 * f0
        for j in range(i + 1, 3):
            h[:, i, j] = h[:, j, i] = (v(e[i] + e[j]) + v(-e[i] - e[j]) - v(e[i] - e[j]) - v(e[j] - e[i])) / 4
    d = np.linalg.solve(h, -g[:, :, None])[:, :, 0]
    height = f0 + (g * d).sum(axis=1) + 0.5 * np.einsum("ki,kij,kj->k", d, h, d)
    return p + d, height[np.argsort(-height)]


def main():
    rng = np.random.default_rng(1)
    values = rng.random((N, N, N))
    tmp = pb.scratch()
    write_map(os.path.join(tmp, "r.map"), values)
    peak, prox = qvx_times()
    atoms = np.array([[float(x) for x in ln.split()[1:4]] for ln in open(os.path.join(tmp, "atoms.lis"))
                      .read().splitlines()[1:]])
    m = values.astype(np.float32)
    heights = numpy_peaks(m)[1]
    t_np = pb.best(lambda: numpy_peaks(m), REPEAT, time.process_time)
    grid = np.indices((N, N, N)).reshape(3, -1).T.astype(float)

    def kdtree():
        cKDTree(atoms % N, boxsize=N).query(grid, k=1, distance_upper_bound=CUTOFF)

    pb.result("PEAKpik %d^3 map" % N, peak, "scipy", t_np, detail="numpy %d peaks" % len(heights))
    pb.result("PROXimity %d atoms, %d^3 at %.0f A" % (len(atoms), N, CUTOFF), prox, "scipy", pb.best(kdtree, REPEAT, time.process_time))


if __name__ == "__main__":
    main()
