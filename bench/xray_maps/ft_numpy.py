#!/usr/bin/python3
"""DO (MAP1 = FT(FOBS)) and DO (FC2 = FT(MAP1)) on a 128^3 grid in P1 (cell
100 A, 511,674 reflections to 1.6 A, FFT GRID=0.5) against numpy doing the
same work: the half spectrum filled from the reflections, irfftn, and the
map stored single precision in the engine's brick order (a fastest); then
the map read back, rfftn, and the transform gathered at each reflection.
Two engine grids: unsplit (FFT MEMOry large enough for the whole box) and
the default memory, which splits the grid into eight 64^3 sublattices. An
engine time is the processor time ($CPU) around REPEAT statements, over
REPEAT, best of three runs; numpy's is its processor time, best of five. No
result is compared.

usage: ft_numpy.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
REPEAT = 5
CELL, DMIN, N = 100.0, 1.6, 128
FORWARD = " DO (MAP1 = FT(FOBS)) (ALL)\n"
INVERSE = " DO (FC2 = FT(MAP1)) (ALL)\n"
CPU = re.compile(r"^CPU(\d)\s+(\S+)$", re.M)
HKL = re.compile(r"^ INDE\s+(-?\d+)\s+(-?\d+)\s+(-?\d+)", re.M)


def engine(memory):
    text = ("SET MESSage=QUIEt END\nXRAY A=%g B=%g C=%g\n" % (CELL, CELL, CELL) +
            " DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n DECLare NAME=FC2 DOMAin=RECI TYPE=COMP END\n"
            " GENErate 1000 %g\n MAPResolution=%g\n FFT GRID=0.5 %s END\n" % (DMIN, DMIN, memory) +
            " DECLare NAME=MAP1 DOMAin=REAL END\n DO (FOBS = COMBINE(10 + MOD(H, 7), 13*K)) (ALL)\n" + FORWARD +
            " DISPlay CPU0 $CPU[F14.6]\n" + FORWARD * REPEAT + " DISPlay CPU1 $CPU[F14.6]\n" + INVERSE * REPEAT +
            " DISPlay CPU2 $CPU[F14.6]\nEND\nDISPlay GRID $NA $NB $NC\nSTOP\n")
    best = None
    for _ in range(3):
        out = pb.engine(text).out
        t = {int(i): float(v) for i, v in CPU.findall(out)}
        secs = ((t[1] - t[0]) / REPEAT, (t[2] - t[1]) / REPEAT)
        best = secs if best is None else tuple(min(a, b) for a, b in zip(best, secs))
    grid = tuple(int(v) for v in re.search(r"^GRID (\d+) (\d+) (\d+)$", out, re.M).groups())
    return best, grid


def reflections():
    """The engine's GENErate list in P1: one of each Friedel pair to DMIN."""
    text = ("SET MESSage=QUIEt END\nXRAY A=%g B=%g C=%g\n DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
            " GENErate 1000 %g\n DO (W = 0) (ALL)\n WRITe REFLection W END\nEND\nSTOP\n" % (CELL, CELL, CELL, DMIN))
    out = pb.engine(text).out
    return np.array(HKL.findall(out), dtype=np.int64)


def main():
    hkl = reflections()
    h, k, l = hkl.T
    f = (10.0 + np.fmod(h, 7)) * np.exp(1j * np.radians(13.0 * k))
    volume = CELL ** 3
    scale = N ** 3 / volume
    # Each reflection and its Friedel mate where the half spectrum holds them.
    up, down = hkl % N, -hkl % N
    half = N // 2 + 1
    keep_up, keep_down = up[:, 2] < half, down[:, 2] < half
    spectrum = np.zeros((N, N, half), complex)
    brick = np.zeros((N, N, N), np.float32, order="F")
    values = np.zeros(len(hkl), complex)

    def forward():
        spectrum[...] = 0
        spectrum[tuple(down[keep_down].T)] = f[keep_down] * scale
        spectrum[tuple(up[keep_up].T)] = np.conj(f[keep_up]) * scale
        brick[...] = np.fft.irfftn(spectrum, s=(N, N, N))

    def inverse():
        r = np.fft.rfftn(np.asarray(brick, dtype=np.float64)) / scale
        values[keep_up] = np.conj(r[tuple(up[keep_up].T)])
        values[~keep_up] = r[tuple(down[~keep_up].T)]

    np_fwd = pb.best(forward, 5, time.process_time)
    np_inv = pb.best(inverse, 5, time.process_time)
    for label, memory in (("unsplit", "MEMOry=10000000"), ("split", "")):
        (fwd, inv), grid = engine(memory)
        where = "%s %dx%dx%d" % (label, *grid)
        pb.result("FT to map, " + where, fwd, "numpy", np_fwd, detail="%d reflections" % len(hkl))
        pb.result("FT to reflections, " + where, inv, "numpy", np_inv, detail="%d reflections" % len(hkl))


if __name__ == "__main__":
    main()
