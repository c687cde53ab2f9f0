#!/usr/bin/python3
"""Both structure-factor kernels on 1HPV (P6(1), every atom but hydrogens) at 1.9 A, against gemmi on the same grid and reflections: the FFT
kernel against DensityCalculatorX with transform_map_to_f_phi, the direct sum
against StructureFactorCalculatorX, as seconds and ratios per atom and per
reflection (best of three). Every atom scatters like carbon in both. No
result is compared.

usage: sf_kernels.py BUILD_DIR [path/to/1hpv.pdb]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.peer("gemmi")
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


def main():
    if not os.path.exists(pdb):
        pb.result("structure factors of 1HPV", None, "gemmi", None, detail="absent: no model %s (pymol)" % pdb)
        return
    driver = [pb.program("sf_peer_driver")]
    st = model()
    hkl = gemmi.make_miller_array(st.cell, st.find_spacegroup(), DMIN)
    text_fft, natom = engine_input(st, hkl, "FFT %r" % DMIN)
    text_dir, _ = engine_input(st, hkl, "DIRECT")
    # The input alone, to take its reading out of the engine's times.
    t_read = min(pb.run(driver, text_dir.replace("DIRECT", "NONE"), check=False).seconds for _ in range(3))
    fft = min((pb.run(driver, text_fft) for _ in range(3)), key=lambda r: r.seconds)
    grid_line = fft.out.splitlines()[0]
    dims = [int(x) for x in grid_line.split("[")[1].split("]")[0].split(",")]
    t_dir = min(pb.run(driver, text_dir).seconds for _ in range(3))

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

    e_fft, e_dir = fft.seconds - t_read, t_dir - t_read
    n = len(hkl)
    for name, e, g in (("FFT", e_fft, pb.best(gemmi_fft)), ("direct", e_dir, pb.best(gemmi_direct))):
        pb.result("%s structure factors, 1HPV to %.1f A" % (name, DMIN), e, "gemmi", g,
                  detail="%d atoms, %d reflections, %s; %.3g us/atom, %.3g us/reflection"
                  % (natom, n, grid_line.strip(), 1e6 * e / natom, 1e6 * e / n))


main()
