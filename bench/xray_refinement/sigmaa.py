"""Times SIGA and SIGACV[SIGMa=0.05] over 10^5 synthetic normalised pairs in
20 bins (4250 acentric and 750 centric per bin, P2(1)) against the scipy
minimisations of the same likelihoods (minimize_scalar per bin; minimize of
the restrained joint target; one pass each). The engine's time of a function
is that of a qvx run with it less that of the same run without it (reading
the reflections), best of three each. No result is compared.
Usage: /usr/bin/python3 sigmaa.py BUILD_DIR
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
pb.peer("scipy")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
import check_sigmaa as cs  # noqa: E402


def main():
    hkl, bins, cen, e1, e2, _ = cs.make_data(np.random.default_rng(5), 4250, 750)
    t_siga, _ = pb.timed(cs.siga_reference, bins, cen, e1, e2)
    t_sigacv, _ = pb.timed(cs.sigacv_reference, hkl, bins, cen, e1, e2)
    cs.write_reflections(os.path.join(pb.scratch(), "refl.inp"), hkl, e1, e2)
    base = pb.best_engine(cs.script([], False)).seconds
    for name, expr, peer_time in (("SIGA", "SIGA(E1, E2)", t_siga),
                                  ("SIGACV", "SIGACV[SIGMa=0.05](E1, E2)", t_sigacv)):
        t = pb.best_engine(cs.script([("", expr)], False)).seconds - base
        pb.result("%s, %d reflections in %d bins" % (name, len(hkl), cs.NBIN), t, "scipy", peer_time)


if __name__ == "__main__":
    main()
