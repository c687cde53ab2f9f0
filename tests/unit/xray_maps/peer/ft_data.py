"""Test data for the Fourier transforms of DO: two crystals with made-up
models (random C, N and O atoms filling the cell), whose structure factors
gemmi computes, and the engine script that reads them as FOBS.

  small_orthorhombic: P2(1)2(1)2(1), 50.84 x 42.77 x 28.95 A, 600 atoms
  hexagonal:          P6(1), 63.0 x 63.0 x 83.0 A, gamma 120, 1500 atoms
"""
import gemmi
import numpy as np

CRYSTALS = {
    "small_orthorhombic": ((50.84, 42.77, 28.95, 90, 90, 90), "P 21 21 21", 600),
    "hexagonal": ((63.0, 63.0, 83.0, 90, 90, 120), "P 61", 1500),
}


def operations(sg):
    """gemmi's operations with the identity first, as the engine wants it."""
    ops = list(sg.operations())
    ident = gemmi.Op("x,y,z")
    ops.sort(key=lambda o: o.wrap() != ident)
    return ops


def model(name, seed=1):
    cell_par, hm, atoms = CRYSTALS[name]
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*cell_par)
    st.spacegroup_hm = hm
    m = gemmi.Model("1")
    ch = gemmi.Chain("A")
    rng = np.random.default_rng(seed)
    for i in range(atoms):
        r = gemmi.Residue()
        r.name = "UNK"
        r.seqid = gemmi.SeqId(i + 1, " ")
        a = gemmi.Atom()
        el = "CNO"[i % 3]
        a.name = el
        a.element = gemmi.Element(el)
        a.pos = st.cell.orthogonalize(gemmi.Fractional(*rng.random(3)))
        a.b_iso = 15.0 + 10.0 * rng.random()
        a.occ = 1.0
        r.add_atom(a)
        ch.add_residue(r)
    m.add_chain(ch)
    st.add_model(m)
    st.setup_entities()
    st.setup_cell_images()
    return st


def structure_factors(st, dmin):
    """Miller indices of gemmi's asymmetric unit to dmin and their F (complex)."""
    sg = gemmi.SpaceGroup(st.spacegroup_hm)
    hkl = gemmi.make_miller_array(st.cell, sg, dmin, 0)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    f = np.array([calc.calculate_sf_from_model(st[0], [int(v) for v in h]) for h in hkl])
    keep = np.abs(f) > 1e-3
    return np.asarray(hkl)[keep], f[keep]


def asymmetric(sg):
    brick = gemmi.find_asu_brick(sg)
    terms = ["0<=%s<%s%d/24" % (x, "=" if inc else "", s) for x, s, inc in zip("XYZ", brick.size, brick.incl)]
    return "(" + " and ".join(terms) + ")"


def engine_setup(st, hkl, f, dmin):
    """The XRAY block (left open) that declares FOBS, FC2 and MAP1 and reads the data."""
    sg = gemmi.SpaceGroup(st.spacegroup_hm)
    c = st.cell
    text = "XRAY\n A=%.4f B=%.4f C=%.4f ALPHa=%.4f BETA=%.4f GAMMa=%.4f\n" % (
        c.a, c.b, c.c, c.alpha, c.beta, c.gamma)
    text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in operations(sg))
    text += " NREFlection=%d\n REFLection\n" % (len(hkl) + 10)
    text += "  DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    text += "  DECLare NAME=FC2 DOMAin=RECI TYPE=COMP END\n"
    text += "  DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
    for (h, k, l), v in zip(hkl, f):
        text += "  INDE %d %d %d FOBS %.6f %.6f\n" % (h, k, l, abs(v), np.degrees(np.angle(v)) % 360.0)
    text += " END\n MAPResolution=%g ASYMmetric=%s\n DECLare NAME=MAP1 DOMAin=REAL END\n" % (dmin, asymmetric(sg))
    return text


def full_grid_density(st, hkl, f, n):
    """(1/V) sum of F(h) exp(-2 pi i h.x) over a grid n, from every symmetry
    mate F(R^T h) = F(h) exp(-2 pi i h.t) and its Friedel mate."""
    sg = gemmi.SpaceGroup(st.spacegroup_hm)
    grid = np.zeros(n, dtype=complex)
    h = np.asarray(hkl, dtype=np.int64)
    for op in operations(sg):
        rot = np.array(op.rot, dtype=np.int64) // gemmi.Op.DEN
        tran = np.array(op.tran, dtype=float) / gemmi.Op.DEN
        k = h @ rot
        fk = f * np.exp(-2j * np.pi * (h @ tran))
        grid[tuple((k % n).T)] = fk
        grid[tuple((-k % n).T)] = np.conj(fk)
    return np.fft.fftn(grid).real / st.cell.volume


def gemmi_mtz(st, hkl, f):
    """gemmi's reflection table of hkl with F and PHI."""
    mtz = gemmi.Mtz(with_base=True)
    mtz.spacegroup = gemmi.SpaceGroup(st.spacegroup_hm)
    mtz.set_cell_for_all(st.cell)
    mtz.add_dataset("d")
    mtz.add_column("F", "F")
    mtz.add_column("PHI", "P")
    data = np.column_stack([np.asarray(hkl, dtype=float), np.abs(f), np.degrees(np.angle(f))])
    mtz.set_data(data.astype(np.float32))
    return mtz


def gemmi_transform(mtz, n):
    """gemmi's transform_f_phi_to_map of the table on the grid n."""
    return mtz.transform_f_phi_to_map("F", "PHI", exact_size=list(n))


def gemmi_map(st, hkl, f, n):
    """gemmi's transform_f_phi_to_map on the same grid."""
    return np.array(gemmi_transform(gemmi_mtz(st, hkl, f), n), copy=True)
