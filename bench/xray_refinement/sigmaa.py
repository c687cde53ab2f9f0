"""Times SIGA and SIGACV[SIGMa=0.05] over 10^5 synthetic normalised pairs in
20 bins (4250 acentric and 750 centric per bin, P2(1)) against the scipy
minimisations of the same likelihoods (minimize_scalar per bin; minimize of
the restrained joint target). The engine's time of a function is its own
processor time around a DO of it repeated inside one run, after the
reflections are read and reduced, until the repeats take far longer than
the noise (peerbench's engine_cpu, best of three runs), per DO; scipy's is
the best of three calls in processor time too. No result is compared.
Usage: /usr/bin/python3 sigmaa.py BUILD_DIR
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
pb.peer("scipy")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
import check_sigmaa as cs  # noqa: E402


def main():
    hkl, bins, cen, e1, e2, _ = cs.make_data(np.random.default_rng(5), 4250, 750)
    cs.write_reflections(os.path.join(pb.scratch(), "refl.inp"), hkl, e1, e2)
    # The reading and the first DO, which reduces the reflections, stay before the timed work.
    before = cs.script([], False)
    assert before.endswith("STOP\n")
    before = before[:-len("STOP\n")]
    for name, expr, peer in (("SIGA", "SIGA(E1, E2)", lambda: cs.siga_reference(bins, cen, e1, e2)),
                             ("SIGACV", "SIGACV[SIGMa=0.05](E1, E2)",
                              lambda: cs.sigacv_reference(hkl, bins, cen, e1, e2))):
        t = pb.engine_cpu(before, "XRAY\n DO (SA = %s) (ALL)\nEND\n" % expr)
        pb.result("%s, %d reflections in %d bins" % (name, len(hkl), cs.NBIN), t.per_pass, "scipy",
                  pb.best(peer, clock=time.process_time), detail="%d DOs in one run" % t.passes)


if __name__ == "__main__":
    main()
