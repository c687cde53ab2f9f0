"""Times OPTImize BFACtor (L-BFGS, no restraints) on a 2,000-atom model in a
P1 cell against amplitudes at 3.5 A: the frame's own share of the run beside
the structure-factor work (the same number of X-ray energy evaluations run
alone), and the run and its evaluations to convergence against scipy's
L-BFGS-B on the same least-squares target (numpy's structure factors). No
result is compared.
Usage: /usr/bin/python3 bfactor.py BUILD_DIR
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
minimize = pb.peer("scipy.optimize").minimize
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "unit", "xray_refinement", "peer"))
import check_bfactor as cb  # noqa: E402

cb.CELL, cb.NCHAIN, cb.DMIN = (40.0, 44.0, 48.0), 200, 3.5


def main():
    rng = np.random.default_rng(11)
    xyz, b_true = cb.model(rng)
    hkl = cb.reflections(cb.CELL, cb.DMIN)
    sf = cb.NumpySF(xyz, hkl)
    fc = sf.sf(b_true)
    fobs = np.abs(fc)
    top, names = cb.topology()
    scat = " ".join("%g %g" % (a, bb) for a, bb in zip(cb.CARBON.a, cb.CARBON.b)) + " %g" % cb.CARBON.c
    refl = "\n".join("    INDE %d %d %d FOBS %.6f %.4f" % (h, k, l, a, np.degrees(np.angle(f)))
                     for (h, k, l), a, f in zip(hkl, fobs, fc))
    head = (top + cb.coordinates(xyz, b_true, names) +
            "XRAY\n  A=%g B=%g C=%g ALPHa=90 BETA=90 GAMMa=90\n  REFLection\n"
            "    DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
            "    DECLare NAME=FPART DOMAin=RECIprocal TYPE=COMP END\n%s\n  END\n"
            "  SCATter ( all ) %s\n  METHod=DIREct TOLErance=0\n  DO ( FPART = 0 ) ( ALL )\nEND\n"
            "DO ( B = 25 ) ( all )\nSET MESSage=OFF END\n" % (cb.CELL + (refl, scat)))
    t0 = pb.engine(head + "STOP\n").seconds
    optimize = pb.engine(head + "XRAY OPTImize BFACtor NSTEp=500 METHod=LBFGS RWEIght=0 END END\nSTOP\n")
    n = optimize.out.count(" --------------- cycle=")
    # One full calculation per ENERgy: each moves an atom back and forth.
    step = "COORdinate TRANslate SELEction=( bynum 1 ) VECTor=( %s 0 0 ) END\nENERgy END\n"
    energy = "FLAGs EXCLude * INCLude XREF END\n" + "".join(step % ("0.01" if i % 2 else "-0.01") for i in range(n))
    t2 = pb.engine(head + energy + "STOP\n").seconds
    t_scipy, fit = pb.timed(lambda: minimize(cb.lsq(sf, fobs), np.full(len(b_true), 25.0), jac=True,
                                             method="L-BFGS-B",
                                             options={"maxiter": 2000, "ftol": 1e-12, "gtol": 1e-8}))
    run, sfwork = optimize.seconds - t0, t2 - t0
    print("OPTImize BFACtor: %d evaluations in %.2f s; the same number of X-ray energies %.2f s" % (n, run, sfwork))
    print("frame share beside the structure-factor work: %.1f %%" % (100 * (run - sfwork) / max(run, 1e-9)))
    pb.result("OPTImize BFACtor, 2,000 atoms at 3.5 A", run, "scipy", t_scipy,
              detail="evaluations to convergence %d, scipy L-BFGS-B %d (ratio %.2f)" % (n, fit.nfev, n / fit.nfev))


if __name__ == "__main__":
    main()
