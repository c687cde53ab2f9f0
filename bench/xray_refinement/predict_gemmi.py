#!/usr/bin/python3
"""PREDict METHod=DIREct against gemmi's direct summation, and one ENERgy
with XREF (FFT, coordinate derivatives) against gemmi's FFT structure factors
plus numpy's residual target on the same reflections, for the ubiquitin model
of the structure-factor peer check in P6(1) to 2 A. An engine time is its
processor time for the statement inside one run (PREDict repeated, ENERgy
once: the first evaluation), best of three runs; the peers' their best
processor time of three calls. No result is compared.

usage: predict_gemmi.py BUILD_DIR"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.peer("gemmi")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "qvx", "xray-predict-gemmi-peer"))
import sf_ubiquitin as sf  # noqa: E402

PREDICT = "XRAY\n PREDict MODE=RECI TO=FCALC ATOMselection=( not hydrogen ) END\nEND\n"
TARGET = [" DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END", " DECLare NAME=FPART DOMAin=RECI TYPE=COMP END",
          " DO ( FOBS = 1 ) ( ALL )", " DO ( FPART = 0 ) ( ALL )"]


def setup(ats, cell, ops, hkl, method, statements):
    """The engine's input up to the statements timed: the whole script
    but its STOP."""
    return sf.engine_script(ats, cell, ops, hkl, method, statements)[:-len("STOP\n")]


def main():
    os.chdir(pb.scratch())  # the engine's scripts write model.pdb here
    hm = "P 61"
    cell, ops = sf.GROUPS[hm]
    ats = sf.atoms()
    st = sf.gemmi_structure(ats, cell, hm)
    hkl = sf.hkl_list(cell, hm)
    t = pb.engine_cpu(setup(ats, cell, ops, hkl, "DIREct", []), PREDICT)
    direct = t.per_pass
    # The first ENERgy of a run: a second with the same coordinates reuses
    # the structure factors, where gemmi's every call computes them.
    fft = pb.engine_cpu(setup(ats, cell, ops, hkl, "FFT", TARGET) + "FLAGs EXCLude * INCLude XREF END\n",
                        "ENERgy END\n", most=1).seconds
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    g_direct = pb.best(lambda: [calc.calculate_sf_from_model(st[0], list(m)) for m in hkl], clock=time.process_time)
    fo = np.ones(len(hkl))

    def gemmi_fft():
        dc = gemmi.DensityCalculatorX()
        dc.d_min = sf.DMIN
        dc.set_grid_cell_and_spacegroup(st)
        dc.set_refmac_compatible_blur(st[0])
        dc.put_model_density_on_grid(st[0])
        grid = gemmi.transform_map_to_f_phi(dc.grid)
        fc = np.abs(np.array([grid.get_value(*m) for m in hkl]))
        k = np.dot(fo, fc) / np.dot(fc, fc)
        return np.sum((fo - k * fc) ** 2) / np.sum(fo * fo)

    label = ", P6(1) to %g A, %d refl" % (sf.DMIN, len(hkl))
    pb.result("PREDict DIREct" + label, direct, "gemmi", g_direct, detail="gemmi's direct summation")
    pb.result("ENERgy XREF FFT" + label, fft, "gemmi", pb.best(gemmi_fft, clock=time.process_time),
              detail="gemmi's FFT and numpy's target")


if __name__ == "__main__":
    main()
