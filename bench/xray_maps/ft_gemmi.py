#!/usr/bin/python3
"""DO (MAP1 = FT(FOBS)) and DO (FC2 = FT(MAP1)) against gemmi's
transform_f_phi_to_map and transform_map_to_f_phi on the same grid, for the
made-up crystals of the transform peer check: P2(1)2(1)2(1) (50.84 x 42.77 x
28.95 A, 600 atoms) at 1.8 A and P6(1) (63 x 63 x 83 A, 1500 atoms) at 1.9 A,
the map over gemmi's asymmetric-unit brick. An engine time is its processor
time around the transform repeated inside one run after a first forward one
(which also builds the unit; peerbench's engine_cpu, best of three runs);
gemmi's is its processor time, best of five. No result is compared.

usage: ft_gemmi.py BUILD_DIR"""
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.peer("gemmi")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_maps", "peer"))
import ft_data  # noqa: E402

FORWARD = " DO (MAP1 = FT(FOBS)) (ALL)\n"
INVERSE = " DO (FC2 = FT(MAP1)) (ALL)\n"


def engine(setup, statement):
    """One transform's seconds after a first forward one, and the output of the run."""
    t = pb.engine_cpu("SET MESSage=QUIEt END\n" + setup + FORWARD + "END\n", "XRAY\n" + statement + "END\n",
                      "DISPLAY $NA $NB $NC\nSTOP\n")
    return t.per_pass, t.run.out


def main():
    for name, dmin in (("small_orthorhombic", 1.8), ("hexagonal", 1.9)):
        st = ft_data.model(name)
        hkl, f = ft_data.structure_factors(st, dmin)
        setup = ft_data.engine_setup(st, hkl, f, dmin)
        fwd, out = engine(setup, FORWARD)
        n = tuple(int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", out, re.M)[-1])
        inv, _ = engine(setup, INVERSE)

        grid = None

        def to_map():
            nonlocal grid
            grid = ft_data.gemmi_map(st, hkl, f, n)

        to_map()
        fgrid = gemmi.FloatGrid(grid.astype(np.float32), st.cell, gemmi.SpaceGroup(st.spacegroup_hm))

        def to_f():
            gemmi.transform_map_to_f_phi(fgrid, half_l=True)

        label = " %s %.1f A" % (st.spacegroup_hm, dmin)
        detail = "grid %dx%dx%d, %d reflections" % (n + (len(hkl),))
        pb.result("DO FT to map," + label, fwd, "gemmi", pb.best(to_map, 5, time.process_time), detail=detail)
        pb.result("DO FT to reflections," + label, inv, "gemmi", pb.best(to_f, 5, time.process_time), detail=detail)


if __name__ == "__main__":
    main()
