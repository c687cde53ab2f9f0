#!/usr/bin/python3
"""PREDict METHod=DIREct against gemmi's direct summation, and one ENERgy
with XREF (FFT, coordinate derivatives) against gemmi's FFT structure factors
plus numpy's residual target on the same reflections, for the ubiquitin model
of the structure-factor peer check in P6(1) to 2 A. An engine time is the
difference between a run with the calculation and one without it; best of
three. The ratio is engine / gemmi.

usage: predict_gemmi.py [path/to/qvx]"""
import os
import subprocess
import sys
import time

import gemmi
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "qvx", "xray-predict-gemmi-peer"))
import sf_ubiquitin as sf  # noqa: E402

qvx = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "bin", "qvx"))
PREDICT = [" PREDict MODE=RECI TO=FCALC ATOMselection=( not hydrogen ) END"]
ENERGY = [" DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END", " DECLare NAME=FPART DOMAin=RECI TYPE=COMP END",
          " DO ( FOBS = 1 ) ( ALL )", " DO ( FPART = 0 ) ( ALL )", "END", "FLAGs EXCLude * INCLude XREF END",
          "ENERgy END", "XRAY"]


def best(fn):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def engine(text):
    return best(lambda: subprocess.run([qvx], input=text, capture_output=True, text=True, check=True))


def main():
    os.chdir(os.environ.get("TMPDIR", "/tmp"))
    hm = "P 61"
    cell, ops = sf.GROUPS[hm]
    ats = sf.atoms()
    st = sf.gemmi_structure(ats, cell, hm)
    hkl = sf.hkl_list(cell, hm)
    base = engine(sf.engine_script(ats, cell, ops, hkl, "DIREct", []))
    direct = engine(sf.engine_script(ats, cell, ops, hkl, "DIREct", PREDICT)) - base
    fft = engine(sf.engine_script(ats, cell, ops, hkl, "FFT", ENERGY)) - base
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    g_direct = best(lambda: [calc.calculate_sf_from_model(st[0], list(m)) for m in hkl])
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

    g_fft = best(gemmi_fft)
    print("%d reflections, %d atoms" % (len(hkl), len(ats)))
    print("%-36s %10s %10s %8s" % ("", "engine ms", "gemmi ms", "ratio"))
    for name, e, g in (("PREDict DIREct / direct summation", direct, g_direct),
                       ("ENERgy XREF FFT / FFT + target", fft, g_fft)):
        print("%-36s %10.1f %10.1f %8.2f" % (name, e * 1e3, g * 1e3, e / g))


if __name__ == "__main__":
    main()
