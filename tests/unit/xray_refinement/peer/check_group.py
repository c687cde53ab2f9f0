"""OPTImize GROUp against data made by others, in a P1 cell at 2 A.

Occupancy: twenty carbons and a three-atom side chain in two conformers of
occupancy 0.6 and 0.4; amplitudes from gemmi's structure factors. Started at
0.5 each, two Q groups (one per conformer) must end within 0.01 of 0.6 and
0.4.

f' and f'': the carbons and one selenium whose anomalous terms are f' = -2.5
and f'' = 3.8; anomalous amplitudes from a numpy direct sum with gemmi's IT92
coefficients plus f' + i f'' (the sum without f' and f'' checked against
gemmi's). Started at f' = 0 and f'' = 1, an FP and an FDP group on the
selenium class must end within 0.05 e of the values used.

Limits: eighty carbons at B = 15, four nitrogens, two oxygens and an iron at
B = 30, the iron at occupancy 0.6; gemmi's amplitudes. Started at B = 22 for
both B groups and Q = 1 for the iron's Q group, the first step drives the
occupancy to QMIN, where it gets no gradient and stays: the run must end with
the iron at 0.01, its fit (R against gemmi's amplitudes, numpy) worse than
the truth's, and one warning that names the Q group and QMIN. The two runs
above end inside their limits and must warn nothing.

Exits 77 when numpy or gemmi is not installed for /usr/bin/python3.
Usage: check_group.py BUILD/bin/qvx
"""
import os
import re
import sys
import tempfile

try:
    import gemmi
    import numpy as np
    from p1_model import gemmi_sf, reflections, run
except ImportError:
    print("numpy or gemmi is not installed for /usr/bin/python3: group refinement peer check skipped")
    sys.exit(77)

CELL = (14.0, 15.0, 16.0)
DMIN = 2.0
NFIXED = 20
FP_TRUE, FDP_TRUE = -2.5, 3.8


def numpy_sf(atoms, hkl, fp, fdp):
    """Direct sum; f' and f'' are added to the selenium only."""
    s2 = ((hkl / np.array(CELL)) ** 2).sum(axis=1)
    f = np.zeros(len(hkl), complex)
    for el, p, b, q in atoms:
        c = gemmi.Element(el).it92
        f0 = (np.array(c.a)[None, :] * np.exp(-np.array(c.b)[None, :] * s2[:, None] / 4)).sum(axis=1) + c.c
        if el == "Se":
            f0 = f0 + fp + 1j * fdp
        f += q * f0 * np.exp(-b * s2 / 4) * np.exp(2j * np.pi * (hkl @ (np.array(p) / np.array(CELL))))
    return f


def scatter_line(el, extra=""):
    c = gemmi.Element(el).it92
    return ("  SCATter ( chemical %s ) " % el.upper() + " ".join("%g %g" % ab for ab in zip(c.a, c.b))
            + " %g%s\n" % (c.c, extra))


# One residue of one atom per element: its name, mass and atom name.
RESIDUES = {"C": ("TST", 12.011, " C  "), "N": ("NIT", 14.007, " N  "), "O": ("OXY", 15.999, " O  "),
            "Se": ("SEL", 78.97, "SE  "), "Fe": ("IRN", 55.845, "FE  ")}


def script(atoms, hkl, f, anomalous, tail):
    elements = sorted({el for el, _, _, _ in atoms} | {"C"})
    lines = ["TOPOlogy\n" + "".join("  MASS %s %g\n" % (el.upper(), RESIDUES[el][1]) for el in elements)]
    lines += ["  RESIdue %s GROUp ATOM %s TYPE=%s CHARge=0.0 END END\n" % (RESIDUES[el][0], el.upper(), el.upper())
              for el in elements]
    lines.append("END\n")
    for i, (el, _, _, _) in enumerate(atoms):
        lines.append("SEGMent NAME A%03d MOLEcule NAME %s NUMBer=1 END END\n" % (i + 1, RESIDUES[el][0]))
    lines.append("COORdinate\n")
    for i, (el, p, b, q) in enumerate(atoms):
        res, _, name = RESIDUES[el]
        lines.append("ATOM  %5d %s %-4s %4d    %8.3f%8.3f%8.3f%6.2f%6.2f      A%03d\n"
                     % (i + 1, name, res, 1, p[0], p[1], p[2], q, b, i + 1))
    lines.append("END\nXRAY\n  A=%g B=%g C=%g ALPHa=90 BETA=90 GAMMa=90\n" % CELL)
    if anomalous:
        lines.append("  ANOMalous=TRUE\n")
    lines.append("  REFLection\n    DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
                 "    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
                 "    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END\n")
    lines += ["    INDE %d %d %d FOBS %.6f %.4f\n" % (h, k, l, abs(v), np.degrees(np.angle(v)))
              for (h, k, l), v in zip(hkl, f)]
    lines.append("  END\n")
    lines += [scatter_line(el, " FP=0.0 FDP=1.0" if el == "Se" else "") for el in elements]
    lines.append("  METHod=DIREct\n  DO ( FPART = 0 ) ( ALL )\nEND\n")
    return "".join(lines) + tail


def occupancy_check(qvx, rng, folder):
    fixed = [("C", rng.uniform(0, 1, 3) * np.array(CELL), 15.0, 1.0) for _ in range(NFIXED)]
    base = rng.uniform(0.2, 0.8, 3) * np.array(CELL)
    chain = [base + np.array(v) for v in ((0, 0, 0), (1.5, 0, 0), (2.0, 1.4, 0))]
    conf_a = [("C", p, 15.0, 0.6) for p in chain]
    conf_b = [("C", p + np.array([0.0, -1.2, 1.6]), 15.0, 0.4) for p in chain]
    atoms = fixed + conf_a + conf_b
    hkl = reflections(CELL, DMIN)
    f = gemmi_sf(CELL, atoms, hkl)
    start = fixed + [(e, p, b, 0.5) for e, p, b, _ in conf_a + conf_b]
    a = "segid A021 or segid A022 or segid A023"
    b = "segid A024 or segid A025 or segid A026"
    out = run(qvx, script(start, hkl, f, False,
                          "XRAY OPTImize GROUp q ( %s ) q ( %s ) METHod=LBFGS NSTEp=200 END END\n"
                          "SHOW ELEMent ( Q ) ( all )\nSTOP\n" % (a, b)), folder)
    if "XGROUP: using the parameters" not in out:
        return ["the occupancy run printed no closing line"], None
    listing = out.split("SHOW ELEMent ( Q ) ( all )")[-1]
    q = np.array([float(m) for m in re.findall(r"^ \( A0\d\d .*\) +(-?[0-9.]+) *$", listing, re.M)])
    if len(q) != len(atoms):
        return ["SHOW ELEMent listed %d occupancies for %d atoms" % (len(q), len(atoms))], None
    got = (q[NFIXED:NFIXED + 3], q[NFIXED + 3:])
    bad = []
    for name, values, want in (("A", got[0], 0.6), ("B", got[1], 0.4)):
        if np.abs(values - want).max() > 0.01:
            bad.append("conformer %s occupancies %s, want %.1f" % (name, values, want))
    if np.abs(q[:NFIXED] - 1.0).max() > 0:
        bad.append("occupancies outside the groups changed")
    bad += warned(out)
    return bad, got


def anomalous_check(qvx, rng, folder):
    atoms = [("C", rng.uniform(0, 1, 3) * np.array(CELL), 15.0, 1.0) for _ in range(NFIXED)]
    atoms.append(("Se", rng.uniform(0.2, 0.8, 3) * np.array(CELL), 12.0, 1.0))
    hkl = reflections(CELL, DMIN, anomalous=True)
    bad = []
    plain = numpy_sf(atoms, hkl, 0.0, 0.0)
    ref = gemmi_sf(CELL, atoms, hkl)
    if np.abs(plain - ref).max() > 1e-3 * np.abs(ref).max():
        bad.append("numpy's direct sum differs from gemmi's structure factors by %.2e" % np.abs(plain - ref).max())
    f = numpy_sf(atoms, hkl, FP_TRUE, FDP_TRUE)
    if np.abs(np.abs(f) - np.abs(f[[list(map(tuple, hkl)).index((-h, -k, -l)) for h, k, l in hkl]])).max() < 0.1:
        bad.append("the data carry no anomalous signal")
    se = "segid A%03d" % len(atoms)
    out = run(qvx, script(atoms, hkl, f, True,
                          "XRAY OPTImize GROUp fp ( %s ) fdp ( %s ) METHod=LBFGS NSTEp=200 END END\n"
                          "XRAY SCATter ? END\nSTOP\n" % (se, se)), folder)
    found = re.findall(r"FP= *(-?[0-9.]+) +FDP= *(-?[0-9.]+)", out.split("SCATter ? END")[-1])
    if len(found) != 2:
        return bad + ["no SCATter listing of two classes after the run"], None
    fp, fdp = map(float, found[1])
    if abs(fp - FP_TRUE) > 0.05 or abs(fdp - FDP_TRUE) > 0.05:
        bad.append("f' = %.3f, f'' = %.3f; the data were made with %.2f and %.2f" % (fp, fdp, FP_TRUE, FDP_TRUE))
    bad += warned(out)
    return bad, (fp, fdp)


def warned(out):
    """A run that ended inside its limits has nothing to warn about."""
    return ["a run inside its limits warned: " + l for l in out.splitlines() if "-WRN:" in l]


def r_factor(fobs, fcalc):
    """sum | |Fo| - k |Fc| | / sum |Fo| with the least-squares scale k."""
    a, c = np.abs(fobs), np.abs(fcalc)
    k = (a * c).sum() / (c * c).sum()
    return np.abs(a - k * c).sum() / a.sum()


def limit_check(qvx, folder):
    rng = np.random.default_rng(3)
    elements = ["C"] * 80 + ["N"] * 4 + ["O"] * 2 + ["Fe"]
    truth = [(el, rng.uniform(0, 1, 3) * np.array(CELL), 15.0 if el == "C" else 30.0, 0.6 if el == "Fe" else 1.0)
             for el in elements]
    hkl = reflections(CELL, DMIN)
    f = gemmi_sf(CELL, truth, hkl)
    start = [(el, p, 22.0, 1.0) for el, p, _, _ in truth]
    out = run(qvx, script(start, hkl, f, False,
                          "XRAY OPTImize GROUp b ( chemical C ) b ( not chemical C ) q ( chemical FE ) NSTEp=100 END END\n"
                          "SHOW ELEMent ( B ) ( all )\nSHOW ELEMent ( Q ) ( chemical FE )\nSTOP\n"), folder)
    iron = "A%03d IRN  1    FE  " % len(truth)
    want = [" %XGROUP-WRN: group 3 (Q) ends with 1 of 1 atoms at QMIN=0.01000, first ( " + iron
            + " ); a value at a limit gets no gradient"]
    got = [l for l in out.splitlines() if "-WRN:" in l]
    bad = [] if got == want else ["warnings %s, want %s" % (got, want)]
    shown = out.split("SHOW ELEMent ( B ) ( all )")[-1]
    b = [float(m) for m in re.findall(r"^ \( A0\d\d .*\) +(-?[0-9.]+) *$", shown.split("SHOW ELEMent ( Q )")[0], re.M)]
    q = re.findall(r"^ \( " + iron + r" \) +(-?[0-9.E+-]+) *$", shown.split("SHOW ELEMent ( Q )")[-1], re.M)
    if len(b) != len(truth) or len(q) != 1:
        return bad + ["SHOW ELEMent listed %d B-factors and %d iron occupancies" % (len(b), len(q))], None
    q = float(q[0])
    if q != 0.01:
        bad.append("the iron's occupancy ended at %g, not at QMIN" % q)
    end = [(el, p, bi, q if el == "Fe" else 1.0) for (el, p, _, _), bi in zip(truth, b)]
    r_end, r_truth = r_factor(f, gemmi_sf(CELL, end, hkl)), r_factor(f, gemmi_sf(CELL, truth, hkl))
    if not r_end > r_truth + 0.05:
        bad.append("R at the end %.4f, at the truth %.4f: the limit did not hold the run away" % (r_end, r_truth))
    return bad, (q, r_end, r_truth)


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory() as folder:
        bad_q, q = occupancy_check(qvx, rng, folder)
        bad_f, f = anomalous_check(qvx, rng, folder)
        bad_l, lim = limit_check(qvx, folder)
    bad = bad_q + bad_f + bad_l
    if bad:
        sys.exit("\n".join(bad))
    print("occupancies %s and %s; f' = %.3f, f'' = %.3f" % (np.round(q[0], 4), np.round(q[1], 4), f[0], f[1]))
    print("iron held at Q = %g, warned; R %.4f there, %.4f at the truth" % lim)


if __name__ == "__main__":
    main()
