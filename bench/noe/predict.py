#!/usr/bin/python3
"""NOE PREDict in its TOPO mode over every pair of atom groups of a
5,000-atom structure (500 residues of two five-atom groups, protein density),
against numpy's vectorised R-6 average over the same group pairs.

    bench/noe/predict.py BUILD_DIR [RESIDUES]

The engine's time is its processor time of PREDict repeated inside one run
(best of three runs); numpy's its best processor time of three. CUTOFf=0
keeps the listing empty, so both time the distances alone. No result is
compared. Also prints the engine's
heap overhead lines of both runs: PREDict adds the statement's two flag
arrays and the same amount whatever the number of residues, since it
allocates its pair arrays once and nothing per pair."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
NRES = int(sys.argv[2]) if len(sys.argv) > 2 else 500
GROUP = 5
natom = 10 * NRES
rng = np.random.default_rng(5000)
box = (natom / 0.1) ** (1.0 / 3.0)  # about 0.1 atoms per cubic angstrom
pos = np.round(rng.uniform(0.0, box, size=(natom, 3)), 3)

work = pb.scratch()
with open(os.path.join(work, "coords.pdb"), "w") as f:
    for k, p in enumerate(pos):
        f.write("ATOM  %5d  H%-2d RX  %5d    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s\n"
                % (k % 99999 + 1, k % 10 + 1, k // 10 + 1, p[0], p[1], p[2], 1.0, 0.0, "A"))
    f.write("END\n")
residue = ["  RESIdue RX"]
for i in range(1, 11):
    residue.append(("    GROUp" if i in (1, 6) else "") + "    ATOM H%d TYPE=H CHARge=0.0 END" % i)
sequence = [" ".join(["RX"] * 20) for _ in range(NRES // 20)] + [" ".join(["RX"] * (NRES % 20))]
setup = (["set message=off echo=off end", "TOPOlogy", "  MASS H 1.008"] + residue + ["  END", "END",
         "SEGMent NAME A CHAIn SEQUence"] + sequence + ["END END END", "COORdinate @coords.pdb"])


def run(lines):
    return pb.engine("\n".join(setup + lines + ["stop"]) + "\n")


def heap(r):
    return re.findall(r"Maximum dynamic memory overhead:.*", r.out)


without = run([])
with_predict = run(["noe predict cutoff=0.0 end end"])
timed = pb.engine_cpu("\n".join(setup) + "\n", "noe predict cutoff=0.0 end end\n")
engine = timed.per_pass


def numpy_r6():
    ng = natom // GROUP
    sums = np.empty((ng, ng))
    rows = 100 * GROUP
    for s in range(0, natom, rows):
        d2 = np.sum((pos[s:s + rows, None, :] - pos[None, :, :]) ** 2, axis=2)
        np.maximum(d2, 1e-10, out=d2)
        inv = d2 ** -3
        sums[s // GROUP:(s + rows) // GROUP] = inv.reshape(-1, GROUP, ng, GROUP).sum(axis=(1, 3))
    iu = np.triu_indices(ng, 1)
    return (GROUP * GROUP / sums[iu]) ** (1.0 / 6.0)


r = numpy_r6()
best = pb.best(numpy_r6, clock=time.process_time)
pb.result("NOE PREDict TOPO, %d group pairs" % r.size, engine, "numpy", best)
print("heap, without PREDict: %s" % heap(without))
print("heap, with PREDict:    %s" % heap(with_predict))
