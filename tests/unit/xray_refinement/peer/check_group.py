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


def script(atoms, hkl, f, anomalous, tail):
    lines = ["TOPOlogy\n  MASS C 12.011  MASS SE 78.97\n"
             "  RESIdue TST GROUp ATOM C TYPE=C CHARge=0.0 END END\n"
             "  RESIdue SEL GROUp ATOM SE TYPE=SE CHARge=0.0 END END\nEND\n"]
    for i, (el, _, _, _) in enumerate(atoms):
        lines.append("SEGMent NAME A%03d MOLEcule NAME %s NUMBer=1 END END\n" % (i + 1, "SEL" if el == "Se" else "TST"))
    lines.append("COORdinate\n")
    for i, (el, p, b, q) in enumerate(atoms):
        name = "SE  " if el == "Se" else " C  "
        lines.append("ATOM  %5d %s %-4s %4d    %8.3f%8.3f%8.3f%6.2f%6.2f      A%03d\n"
                     % (i + 1, name, "SEL" if el == "Se" else "TST", 1, p[0], p[1], p[2], q, b, i + 1))
    lines.append("END\nXRAY\n  A=%g B=%g C=%g ALPHa=90 BETA=90 GAMMa=90\n" % CELL)
    if anomalous:
        lines.append("  ANOMalous=TRUE\n")
    lines.append("  REFLection\n    DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
                 "    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
                 "    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END\n")
    lines += ["    INDE %d %d %d FOBS %.6f %.4f\n" % (h, k, l, abs(v), np.degrees(np.angle(v)))
              for (h, k, l), v in zip(hkl, f)]
    lines.append("  END\n")
    lines.append(scatter_line("C"))
    if any(el == "Se" for el, _, _, _ in atoms):
        lines.append(scatter_line("Se", " FP=0.0 FDP=1.0"))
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
    return bad, (fp, fdp)


def main():
    qvx = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(11)
    with tempfile.TemporaryDirectory() as folder:
        bad_q, q = occupancy_check(qvx, rng, folder)
        bad_f, f = anomalous_check(qvx, rng, folder)
    bad = bad_q + bad_f
    if bad:
        sys.exit("\n".join(bad))
    print("occupancies %s and %s; f' = %.3f, f'' = %.3f" % (np.round(q[0], 4), np.round(q[1], 4), f[0], f[1]))


if __name__ == "__main__":
    main()
