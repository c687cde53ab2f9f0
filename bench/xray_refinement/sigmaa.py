"""Times SIGA and SIGACV[SIGMa=0.05] over 10^5 synthetic normalised pairs in
20 bins (4250 acentric and 750 centric per bin, P2(1)) against the scipy
minimisations of the same likelihoods (minimize_scalar per bin; minimize of
the restrained joint target), and prints the ratios. The engine's time of a
function is that of a qvx run with it less that of the same run without it
(reading the reflections). Usage: /usr/bin/python3 sigmaa.py BUILD/bin/qvx
"""
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
import check_sigmaa as cs  # noqa: E402


def timed(f, *args):
    t0 = time.perf_counter()
    f(*args)
    return time.perf_counter() - t0


def main():
    qvx = sys.argv[1]
    hkl, bins, cen, e1, e2, _ = cs.make_data(np.random.default_rng(5), 4250, 750)
    t_siga = timed(cs.siga_reference, bins, cen, e1, e2)
    t_sigacv = timed(cs.sigacv_reference, hkl, bins, cen, e1, e2)
    with tempfile.TemporaryDirectory() as tmp:
        base = timed(cs.run, qvx, tmp, hkl, e1, e2, [], False)
        q_siga = timed(cs.run, qvx, tmp, hkl, e1, e2, [("", "SIGA(E1, E2)")], False) - base
        q_sigacv = timed(cs.run, qvx, tmp, hkl, e1, e2, [("", "SIGACV[SIGMa=0.05](E1, E2)")], False) - base
    print("%d reflections in %d bins" % (len(hkl), cs.NBIN))
    print("SIGA    qvx %.3f s  scipy %.3f s  ratio %.2f" % (q_siga, t_siga, q_siga / t_siga))
    print("SIGACV  qvx %.3f s  scipy %.3f s  ratio %.2f" % (q_sigacv, t_sigacv, q_sigacv / t_sigacv))


if __name__ == "__main__":
    main()
