#!/usr/bin/python3
"""NOE PREDict in its TOPO mode over every pair of atom groups of a
5,000-atom structure (500 residues of two five-atom groups, protein density),
against numpy's vectorised R-6 average over the same group pairs.

    bench/noe/predict.py BUILD_DIR [RESIDUES]

The engine's time is that of a run with PREDict less the same run without
it; numpy's is the best of three. CUTOFf=0 keeps the listing empty, so both
time the distances alone. Prints each in milliseconds and the ratio, and
the engine's heap overhead lines of both runs: PREDict adds the statement's
two flag arrays and the same amount whatever the number of residues, since
it allocates its pair arrays once and nothing per pair."""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

qvx = os.path.abspath(os.path.join(sys.argv[1], "bin", "qvx"))
NRES = int(sys.argv[2]) if len(sys.argv) > 2 else 500
GROUP = 5
natom = 10 * NRES
rng = np.random.default_rng(5000)
box = (natom / 0.1) ** (1.0 / 3.0)  # about 0.1 atoms per cubic angstrom
pos = np.round(rng.uniform(0.0, box, size=(natom, 3)), 3)

work = tempfile.mkdtemp(prefix="noe-predict-")

atexit.register(shutil.rmtree, work, ignore_errors=True)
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
    path = os.path.join(work, "job.inp")
    with open(path, "w") as f:
        f.write("\n".join(setup + lines + ["stop"]) + "\n")
    t = time.perf_counter()
    out = subprocess.run([qvx], stdin=open(path), cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT).stdout.decode()
    return time.perf_counter() - t, re.findall(r"Maximum dynamic memory overhead:.*", out)


base = min(run([])[0] for _ in range(3))
timed = [run(["noe predict cutoff=0.0 end end"]) for _ in range(3)]
engine = min(t for t, _ in timed) - base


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


best = float("inf")
for _ in range(3):
    t = time.perf_counter()
    r = numpy_r6()
    best = min(best, time.perf_counter() - t)
print("group pairs       %d" % r.size)
print("engine PREDict    %.1f ms" % (1e3 * engine))
print("numpy R-6         %.1f ms" % (1e3 * best))
print("ratio engine/numpy %.2f" % (engine / best))
print("heap, without PREDict: %s" % run([])[1])
print("heap, with PREDict:    %s" % timed[0][1])
