#!/usr/bin/python3
"""DO (MAP1 = FT(FOBS)) and DO (FC2 = FT(MAP1)) against gemmi doing the same
work on the same grid, for the made-up crystals of the transform peer check:
P2(1)2(1)2(1) (50.84 x 42.77 x 28.95 A, 600 atoms) at 1.8 A and P6(1) (63 x
63 x 83 A, 1500 atoms) at 1.9 A, the map over gemmi's asymmetric-unit brick.

To map: the engine fills the transform from its reflection list under the
operators and transforms it into the map; gemmi's transform_f_phi_to_map
does the same from its reflection table, which is built once beforehand, as
the engine's list is read before the statement. To reflections: the engine
evaluates the map argument, transforms it and takes the transform at every
reflection of its list into FC2; gemmi transforms the map
(transform_map_to_f_phi) and takes the value at every reflection of the same
list (get_value_by_hkl, which takes a reflection with l < 0 as the Friedel
mate of its opposite).

An engine time is its processor time around the transform repeated inside
one run after a first forward one (which also builds the unit; peerbench's
engine_cpu, best of three runs); gemmi's is its processor time, best of
five after a first call (peerbench's steady), as the engine's repeats follow
a first one. The row of the transform to reflections says where each side's
time goes: the engine's phases as it reports them under SET TIMEr=1 (the map
into the transform box, the FFT, the values at the reflections under the
operators; the mean over as many repeats as the timed run holds, and the
rest of the statement's time in that run), gemmi's transform and its look-up
of the reflections each timed alone.

The transform to reflections is compared: the engine's FC2 (from its own
map, as SHOW ELEM prints its real and imaginary parts scaled so that the four
decimals resolve 1e-9 of the largest amplitude) agrees with gemmi's values (from gemmi's map) when no reflection differs by more than 1e-5 of the
largest amplitude. The two maps are held in 4-byte reals and agree to about
1e-6 of the map's range; gemmi transforms them in single precision (relative
error about 1e-7 times the log of the grid size), the engine in double; the
figure measured is a few 1e-7, so the bound has room for the map difference
and catches a wrong scale, phase sign, Friedel mate or reflection. The
transform to map is not compared here (the transform peer check compares the
maps).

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
TOLERANCE = 1e-5  # of the largest amplitude
PHASE = re.compile(r"^ \w+: CPU-time:  (transformation1|FFT|transformation2)= *(\S+)$", re.M)
ELEM = re.compile(r"^ \[H=\s*(-?\d+) K=\s*(-?\d+) L=\s*(-?\d+)\]\s+(\S+)$", re.M)


def engine(setup, statement):
    """One transform's seconds after a first forward one, the output of the run and its repeats."""
    t = pb.engine_cpu("SET MESSage=QUIEt END\n" + setup + FORWARD + "END\n", "XRAY\n" + statement + "END\n",
                      "DISPLAY $NA $NB $NC\nSTOP\n")
    return t.per_pass, t.run.out, t.passes


def engine_phases(setup, statement, passes):
    """The mean seconds of each phase of the transform as the engine reports them over `passes` repeats,
    and of the rest of the statement in the same run ("rest")."""
    t = pb.cpu_passes("SET MESSage=QUIEt END\n" + setup + FORWARD + "END\nSET TIMEr=1 END\n",
                      "XRAY\n" + statement + "END\n", passes)
    sums = {}
    for name, seconds in PHASE.findall(t.run.out):  # the timer is on for the repeats alone
        sums[name] = sums.get(name, 0.0) + float(seconds)
    phases = {name: total / passes for name, total in sums.items()}
    phases["rest"] = t.per_pass - sum(phases.values())
    return phases


def engine_values(setup, f):
    """The engine's reflection list, as it holds the indices, and FC2 = FT(MAP1) at each."""
    scale = 1e5 / np.abs(f).max()
    show = "".join(" DO (W = %s(FC2) * %r) (ALL)\n SHOW ELEM (W) (ALL)\n" % (part, scale) for part in ("REAL", "IMAG"))
    out = pb.engine("SET MESSage=QUIEt END\n" + setup + FORWARD + INVERSE + show + "END\nSTOP\n").out
    shown = ELEM.findall(out)
    half = len(shown) // 2
    indices = np.array([s[:3] for s in shown], dtype=np.int32)
    if len(shown) != 2 * len(f) or not (indices[:half] == indices[half:]).all():
        pb.fail("SHOW ELEM gave %d values for %d reflections" % (len(shown), len(f)))
    parts = np.array([float(s[3]) for s in shown]) / scale
    return np.ascontiguousarray(indices[:half]), parts[:half] + 1j * parts[half:]


def main():
    for name, dmin in (("small_orthorhombic", 1.8), ("hexagonal", 1.9)):
        st = ft_data.model(name)
        hkl, f = ft_data.structure_factors(st, dmin)
        setup = ft_data.engine_setup(st, hkl, f, dmin)
        fwd, out, _ = engine(setup, FORWARD)
        n = tuple(int(float(v)) for v in re.findall(r"^(\S+) (\S+) (\S+)$", out, re.M)[-1])
        inv, _, passes = engine(setup, INVERSE)
        phases = engine_phases(setup, INVERSE, passes)
        indices, ours = engine_values(setup, f)

        mtz = ft_data.gemmi_mtz(st, hkl, f)
        grid = None

        def to_map():
            nonlocal grid
            grid = ft_data.gemmi_transform(mtz, n)

        to_map()
        fgrid = gemmi.FloatGrid(np.array(grid, dtype=np.float32), st.cell, gemmi.SpaceGroup(st.spacegroup_hm))
        theirs = None

        def to_f():
            nonlocal theirs
            theirs = gemmi.transform_map_to_f_phi(fgrid, half_l=True).get_value_by_hkl(indices)

        t_map = pb.steady(to_map, 5, time.process_time)
        t_f = pb.steady(to_f, 5, time.process_time)
        t_fft = pb.steady(lambda: gemmi.transform_map_to_f_phi(fgrid, half_l=True), 5, time.process_time)
        coefficients = gemmi.transform_map_to_f_phi(fgrid, half_l=True)
        t_pick = pb.steady(lambda: coefficients.get_value_by_hkl(indices), 5, time.process_time)
        worst = np.abs(ours - theirs).max() / np.abs(ours).max()
        label = " %s %.1f A" % (st.spacegroup_hm, dmin)
        detail = "grid %dx%dx%d, %d reflections" % (n + (len(hkl),))
        pb.result("DO FT to map," + label, fwd, "gemmi", t_map, detail=detail)
        ms = {k: 1e3 * v for k, v in phases.items()}
        where = ("ours: map into the box %.2f ms, FFT %.2f ms, values at the reflections %.2f ms, the statement's "
                 "rest %.2f ms; gemmi: FFT %.2f ms, values at the reflections %.2f ms"
                 % (ms.get("transformation1", 0.0), ms.get("FFT", 0.0), ms.get("transformation2", 0.0),
                    ms["rest"], 1e3 * t_fft, 1e3 * t_pick))
        pb.result("DO FT to reflections," + label, inv, "gemmi", t_f, agreed=worst <= TOLERANCE,
                  detail=detail + ", max |ours - gemmi| %.1e of max |F|; %s" % (worst, where))


if __name__ == "__main__":
    main()
