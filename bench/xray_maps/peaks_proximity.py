#!/usr/bin/python3
"""Times PEAKpik on a random 128^3 P1 map (1 A grid) against
scipy.ndimage.maximum_filter plus a vectorised numpy fit of the same
quadratic and the same listing (numpy's savetxt, one line per peak in the
engine's layout, highest first), and PROXimity of 10^4 atoms (the map's 10^4
highest peaks) with a 4 A cutoff on that grid against a periodic scipy
cKDTree query of every grid point. Each statement's time is the engine's
processor time ($CPU) around it in one run (best of REPEAT runs), the peers'
their processor time, best of REPEAT. PEAKpik's listing agrees with numpy's
when every line is the same (a zero written with a minus sign taken as zero);
PROXimity's result is not compared.

Usage: peaks_proximity.py BUILD_DIR
"""
import os
import re
import struct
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
    # A singular fit, or one that moves a grid unit or more, keeps the grid point.
    singular = np.abs(np.linalg.det(h)) < 1e-10
    h_solved = np.where(singular[:, None, None], np.eye(3), h)
    d = np.where(singular[:, None], 0.0, np.linalg.solve(h_solved, -g[:, :, None])[:, :, 0])
    height = f0 + (g * d).sum(axis=1) + 0.5 * np.einsum("ki,kij,kj->k", d, h, d)
    far = (np.abs(d) >= 1.0).any(axis=1)
    d[far], height[far] = 0.0, f0[far]
    # Highest first; of equal heights the later in the scan (c outermost, a innermost).
    rank = np.lexsort((-np.arange(len(p)), -height))
    return p + d, height[rank], np.column_stack([(p + d)[:, ::-1], height, p[:, ::-1], f0])[rank]


def numpy_listing(path, rows):
    """The listing of the peaks as the engine writes it: ranks, interpolated x, y, z and height, grid point and rho."""
    with open(path, "w") as f:
        f.write(" peak no.  interpolated (x,y,z,height)     grid point (x,y,z,rho) (cartesian coordinates)\n")
        np.savetxt(f, np.column_stack([np.arange(1, len(rows) + 1), rows]),
                   fmt=" %6d%9.2f%9.2f%9.2f%11.4f %9.2f%9.2f%9.2f%11.4f")


def numpy_peakpik(m, path):
    heights, rows = numpy_peaks(m)[1:]
    numpy_listing(path, rows)
    return heights


def main():
    rng = np.random.default_rng(1)
    values = rng.random((N, N, N))
    tmp = pb.scratch()
    write_map(os.path.join(tmp, "r.map"), values)
    peak, prox = qvx_times()
    atoms = np.array([[float(x) for x in ln.split()[1:4]] for ln in open(os.path.join(tmp, "atoms.lis"))
                      .read().splitlines()[1:]])
    m = values.astype(np.float32)
    listing = os.path.join(tmp, "numpy.lis")
    heights = numpy_peakpik(m, listing)
    t_np = pb.best(lambda: numpy_peakpik(m, listing), REPEAT, time.process_time)
    grid = np.indices((N, N, N)).reshape(3, -1).T.astype(float)

    def kdtree():
        cKDTree(atoms % N, boxsize=N).query(grid, k=1, distance_upper_bound=CUTOFF)

    unsigned = lambda path: re.sub(r"-(0\.0+)(?!\d)", r" \1", open(path).read()).splitlines()
    ours, theirs = unsigned(os.path.join(tmp, "all.lis")), unsigned(listing)
    differ = sum(a != b for a, b in zip(ours, theirs)) + abs(len(ours) - len(theirs))
    pb.result("PEAKpik %d^3 map" % N, peak, "scipy", t_np, differ == 0,
              "%d peaks, %d listing lines differ" % (len(heights), differ))
    pb.result("PROXimity %d atoms, %d^3 at %.0f A" % (len(atoms), N, CUTOFF), prox, "scipy", pb.best(kdtree, REPEAT, time.process_time))


if __name__ == "__main__":
    main()
