#!/usr/bin/python3
"""Both structure-factor kernels on 1HPV (P6(1), every atom but hydrogens) at 1.9 A, against gemmi on the same grid and reflections: the FFT
kernel against DensityCalculatorX with transform_map_to_f_phi, the direct sum
against StructureFactorCalculatorX, as seconds and ratios per atom and per
reflection (best of three). Every atom scatters like carbon in both.

usage: sf_kernels.py [path/to/sf_peer_driver] [path/to/1hpv.pdb]"""
import os
import subprocess
import sys
import time

import gemmi
import numpy as np

driver = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "tests", "sf_peer_driver"))
pdb = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/pymol/data/tut/1hpv.pdb"
DMIN = 1.9


def model():
    # The file's columns past the element hold other numbers than charges.
    with open(pdb) as f:
        lines = [(ln[:78] if ln.startswith(("ATOM", "HETATM")) else ln.rstrip("\n")) for ln in f]
    st = gemmi.read_pdb_string("\n".join(lines) + "\n")
    st.remove_hydrogens()
    st.setup_entities()
    for ch in st[0]:
        for res in ch:
            for at in res:
                at.element = gemmi.Element("C")
    return st


def engine_input(st, hkl, method):
    c = st.cell
    ops = st.find_spacegroup().operations()
    lines = ["%r %r %r %r %r %r" % (c.a, c.b, c.c, c.alpha, c.beta, c.gamma), str(len(ops))]
    for op in ops:
        lines.append(" ".join("%d %d %d %d" % (op.rot[i][0] // op.DEN, op.rot[i][1] // op.DEN,
                                                op.rot[i][2] // op.DEN, op.tran[i]) for i in range(3)))
    atoms = [a for ch in st[0] for r in ch for a in r]
    lines.append("0")
    lines.append(str(len(atoms)))
    lines += ["%r %r %r %r %r 1 0 0 1" % (a.pos.x, a.pos.y, a.pos.z, a.b_iso, a.occ) for a in atoms]
    lines.append(str(len(hkl)))
    lines += ["%d %d %d" % tuple(x) for x in hkl]
    lines.append(method)
    return "\n".join(lines) + "\n", len(atoms)


def best(fn):
    times = []
    for _ in range(3):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def main():
    st = model()
    hkl = gemmi.make_miller_array(st.cell, st.find_spacegroup(), DMIN)
    text_fft, natom = engine_input(st, hkl, "FFT %r" % DMIN)
    text_dir, _ = engine_input(st, hkl, "DIRECT")
    # The input alone, to take its reading out of the engine's times.
    t_read, _ = best(lambda: subprocess.run([driver], input=text_dir.replace("DIRECT", "NONE"), capture_output=True,
                                            text=True))
    t_fft, out = best(lambda: subprocess.run([driver], input=text_fft, capture_output=True, text=True,
                                             check=True).stdout)
    grid_line = out.splitlines()[0]
    dims = [int(x) for x in grid_line.split("[")[1].split("]")[0].split(",")]
    t_dir, _ = best(lambda: subprocess.run([driver], input=text_dir, capture_output=True, text=True, check=True))

    def gemmi_fft():
        dc = gemmi.DensityCalculatorX()
        dc.d_min = DMIN
        dc.grid.unit_cell = st.cell
        dc.grid.spacegroup = st.find_spacegroup()
        dc.grid.set_size(*dims)
        # put_model_density_on_grid without its own grid choice
        dc.add_model_density_to_grid(st[0])
        dc.grid.symmetrize_sum()
        sf = gemmi.transform_map_to_f_phi(dc.grid, half_l=True)
        return sf.get_value_by_hkl(hkl)

    def gemmi_direct():
        calc = gemmi.StructureFactorCalculatorX(st.cell)
        m = st[0]
        return [calc.calculate_sf_from_model(m, list(x)) for x in hkl]

    g_fft, _ = best(gemmi_fft)
    g_dir, _ = best(gemmi_direct)
    e_fft, e_dir = t_fft - t_read, t_dir - t_read
    n = len(hkl)
    print("1HPV: %d atoms, %d reflections to %.1f A, %s" % (natom, n, DMIN, grid_line.strip()))
    for name, e, g in (("FFT", e_fft, g_fft), ("direct", e_dir, g_dir)):
        print("%-7s engine %8.3f s (%.3g us/atom, %.3g us/reflection)  gemmi %8.3f s  engine/gemmi %.2f"
              % (name, e, 1e6 * e / natom, 1e6 * e / n, g, e / g))


main()
