#!/usr/bin/python3
"""DO (MAP1 = FT(FOBS)) and DO (FC2 = FT(MAP1)) against gemmi's
transform_f_phi_to_map and transform_map_to_f_phi on the same grid, for the
made-up crystals of the transform peer check: P2(1)2(1)2(1) (50.84 x 42.77 x
28.95 A, 600 atoms) at 1.8 A and P6(1) (63 x 63 x 83 A, 1500 atoms) at 1.9 A,
the map over gemmi's asymmetric-unit brick. An engine time is the difference
between a run with REPEAT + 1 transforms and one with a single transform (which
also builds the unit), over REPEAT; best of three. The ratio is engine / gemmi.

usage: ft_gemmi.py [path/to/qvx]"""
import os
import re
import subprocess
import sys
import time
import timeit

import gemmi
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_maps", "peer"))
import ft_data  # noqa: E402

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
REPEAT = 5
FORWARD = " DO (MAP1 = FT(FOBS)) (ALL)\n"
INVERSE = " DO (FC2 = FT(MAP1)) (ALL)\n"


def engine(setup, statements):
    text = "SET MESSage=QUIEt END\n" + setup + statements + "END\nDISPLAY $NA $NB $NC\nSTOP\n"
    best, out = None, ""
    for _ in range(3):
        t0 = time.perf_counter()
        out = subprocess.run([qvx], input=text, capture_output=True, text=True, check=True).stdout
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best, out


def main():
    print("%-34s %10s %10s %8s" % ("", "engine ms", "gemmi ms", "ratio"))
    for name, dmin in (("small_orthorhombic", 1.8), ("hexagonal", 1.9)):
        st = ft_data.model(name)
        hkl, f = ft_data.structure_factors(st, dmin)
        setup = ft_data.engine_setup(st, hkl, f, dmin)
        once, out = engine(setup, FORWARD)
        n = tuple(int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", out, re.M)[-1])
        fwd, _ = engine(setup, FORWARD * (REPEAT + 1))
        inv, _ = engine(setup, FORWARD + INVERSE * REPEAT)
        fwd_ms = (fwd - once) / REPEAT * 1e3
        inv_ms = (inv - once) / REPEAT * 1e3

        grid = None

        def to_map():
            nonlocal grid
            grid = ft_data.gemmi_map(st, hkl, f, n)

        to_map()
        fgrid = gemmi.FloatGrid(grid.astype(np.float32), st.cell, gemmi.SpaceGroup(st.spacegroup_hm))

        def to_f():
            gemmi.transform_map_to_f_phi(fgrid, half_l=True)

        g_fwd = min(timeit.repeat(to_map, number=1, repeat=5)) * 1e3
        g_inv = min(timeit.repeat(to_f, number=1, repeat=5)) * 1e3
        label = "%s %.1f A, grid %dx%dx%d, %d refl" % (name, dmin, n[0], n[1], n[2], len(hkl))
        print(label)
        print("%-34s %10.1f %10.1f %8.2f" % ("  reflections to map", fwd_ms, g_fwd, fwd_ms / g_fwd))
        print("%-34s %10.1f %10.1f %8.2f" % ("  map to reflections", inv_ms, g_inv, inv_ms / g_inv))


if __name__ == "__main__":
    main()
