"""DO (MAP1 = FT(FOBS)) and DO (FC2 = FT(MAP1)) on structure factors that
gemmi computes from made-up models in P2(1)2(1)2(1) and P6(1), the map over
gemmi's asymmetric-unit brick. The map, dumped with SHOW ELEM, must equal
(1/V) numpy.fft of the full grid built from every symmetry and Friedel mate
and gemmi's transform_f_phi_to_map on the same grid, to 1e-5 of max|rho|;
the inverse must give FOBS back to 1e-4 relative. A second run with a small
MEMOry splits the grid into sublattices along at least two axes and must
meet the same bounds on its grid. Exits 77 when gemmi or numpy is not
installed.
"""
import os
import re
import subprocess
import sys

try:
    import gemmi  # noqa: F401
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: transform peer check skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ft_data  # noqa: E402

DMIN = 3.0
# FOBS is scaled so that SHOW's four decimals resolve 1e-7 of the map's range.
SCALE = 1000.0
ELEM = re.compile(r"^ \[A=\s*(-?\d+) B=\s*(-?\d+) C=\s*(-?\d+)\]\s+(\S+)$")


def run(qvx, text):
    res = subprocess.run([qvx], input=text, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout


def engine(qvx, st, hkl, f, memory=None):
    text = ft_data.engine_setup(st, hkl, f * SCALE, DMIN)
    if memory:
        text += " FFT MEMOry=%d END\n" % memory
    text += (" DO (MAP1 = FT(FOBS)) (ALL)\n SHOW ELEM (MAP1) (ALL)\n DO (FC2 = FT(MAP1)) (ALL)\n"
             " DO (W = AMPLITUDE(FC2 - FOBS) / AMPLITUDE(FOBS)) (ALL)\n SHOW MAX (W) (ALL)\nEND\n"
             "DISPLAY @@END $RESULT $NA $NB $NC\nSTOP\n")
    out = run(qvx, text)
    points = [tuple(int(v) for v in m.groups()[:3]) + (float(m.group(4)),)
              for m in map(ELEM.match, out.splitlines()) if m]
    tail = re.search(r"^@@END (\S+) (\S+) (\S+) (\S+)$", out, re.M)
    if not tail or not points:
        sys.exit("engine output lacks the map or the closing line:\n" + out[-3000:])
    n = tuple(int(float(v)) for v in tail.groups()[1:])
    sub = re.search(r"sublattice \[\s*(\d+),\s*(\d+),\s*(\d+)\]", out)
    return np.array(points), n, float(tail.group(1)), tuple(int(v) for v in sub.groups())


def compare(label, st, hkl, f, pts, n, worst, bad):
    idx = tuple((pts[:, :3].astype(np.int64) % n).T)
    rho = pts[:, 3] / SCALE
    top = np.abs(rho).max()
    d_np = np.abs(rho - ft_data.full_grid_density(st, hkl, f, n)[idx]).max() / top
    d_gemmi = np.abs(rho - ft_data.gemmi_map(st, hkl, f, n)[idx]).max() / top
    print("%s: grid %s, %d reflections, %d map points, max|rho| %.4f, |engine-numpy| %.2e, "
          "|engine-gemmi| %.2e, inverse %.2e" % (label, n, len(hkl), len(rho), top, d_np, d_gemmi, worst))
    if d_np > 1e-5:
        bad.append("%s: map differs from numpy by %.2e of max|rho|" % (label, d_np))
    if d_gemmi > 1e-5:
        bad.append("%s: map differs from gemmi by %.2e of max|rho|" % (label, d_gemmi))
    if worst > 1e-4:
        bad.append("%s: the inverse returns FOBS to %.2e relative only" % (label, worst))


def main():
    qvx = sys.argv[1]
    bad = []
    for name in ft_data.CRYSTALS:
        st = ft_data.model(name)
        hkl, f = ft_data.structure_factors(st, DMIN)
        pts, n, worst, sub = engine(qvx, st, hkl, f)
        if sub != n:
            bad.append("%s: the default grid %s is split into %s" % (name, n, sub))
        compare(name, st, hkl, f, pts, n, worst, bad)
        # A MEMOry that forces sublattices along more than one axis.
        memory = n[0] * n[1] * n[2] // 40
        pts, n, worst, sub = engine(qvx, st, hkl, f, memory)
        if sum(a != b for a, b in zip(n, sub)) < 2:
            bad.append("%s: MEMOry=%d splits grid %s only into %s" % (name, memory, n, sub))
        compare("%s, sublattice %s" % (name, sub), st, hkl, f, pts, n, worst, bad)
    if bad:
        sys.exit("\n".join(bad))


if __name__ == "__main__":
    main()
