"""The engine's exclusion and 1-4 lists of ubiquitin with hydrogens against two
independent tools, on the bonds of the structure file the engine writes:

- OpenMM's createExceptionsFromBonds: with 1-4 scale factors of 0.5 its
  exceptions of charge product 0 are the exclusions, those of 0.5 the 1-4
  pairs; their numbers must be those of the MAKINB report (NBXMod 5);
- scipy's shortest paths on the bond graph: the excluded pairs are exactly
  those at bond distance 1 to m-1 ... 3 for NBXMod 3, 4 and 5, and the 1-4
  list holds exactly the pairs at distance 3 (not 1 or 2, as in rings).

Exits 77 when OpenMM, scipy or numpy is not installed for /usr/bin/python3.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import openmm
    import scipy.sparse
    import scipy.sparse.csgraph
except ImportError as e:
    print("skipped: OpenMM (python3-simtk), scipy or numpy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ubiquitin  # noqa: E402

driver = sys.argv[1]
work = tempfile.mkdtemp(prefix="qvx_exclusion_peer_")
atoms, bonds = ubiquitin.build()
ubiquitin.write_psf(os.path.join(work, "ubq.psf"), atoms, bonds)
with open(os.path.join(work, "cmd.inp"), "w") as f:
    f.write("STRUcture @ubq.psf END\nWRITe PSF OUTPut=engine.psf END\nSTOP\n")

fails = []


def run(mode):
    out = subprocess.run([driver, "cmd.inp", str(mode)], cwd=work, capture_output=True, text=True, check=True).stdout
    m = re.search(r" MAKINB: mode +(-?\d+) found +(\d+) exclusions and +(\d+) interactions\(1-4\)", out)
    if not m:
        fails.append("mode %d: no MAKINB report in\n%s" % (mode, out))
        return None
    excl = {(int(a), int(b)) for a, b in re.findall(r"^X (\d+) (\d+)$", out, re.M)}
    p14 = [(int(a), int(b)) for a, b in re.findall(r"^P (\d+) (\d+)$", out, re.M)]
    return int(m.group(2)), int(m.group(3)), excl, p14


runs = {mode: run(mode) for mode in (5, 4, 3)}
natom, psf_bonds = ubiquitin.read_psf_bonds(os.path.join(work, "engine.psf"))
if natom != len(atoms) or sorted(psf_bonds) != sorted(bonds):
    fails.append("the structure file written does not hold the structure read")

# Bond distances of every pair, from the bonds as written.
i = np.array([a - 1 for a, b in psf_bonds] + [b - 1 for a, b in psf_bonds])
j = np.array([b - 1 for a, b in psf_bonds] + [a - 1 for a, b in psf_bonds])
graph = scipy.sparse.csr_matrix((np.ones(len(i)), (i, j)), shape=(natom, natom))
dist = scipy.sparse.csgraph.shortest_path(graph, method="D", unweighted=True)
lo, hi = np.triu_indices(natom, 1)
d = dist[lo, hi]


def pairs_at(cond):
    return {(int(a) + 1, int(b) + 1) for a, b in zip(lo[cond], hi[cond])}


for mode, reach in ((5, 3), (4, 3), (3, 2)):
    r = runs[mode]
    if r is None:
        continue
    nex, n14, excl, p14 = r
    if excl != pairs_at(d <= reach):
        fails.append("mode %d: excluded pairs differ from those at bond distance 1 to %d" % (mode, reach))
    want14 = sorted(pairs_at(d == 3)) if mode == 5 else []
    if p14 != want14:
        fails.append("mode %d: 1-4 list differs from the pairs at bond distance 3 (%d against %d)"
                     % (mode, len(p14), len(want14)))
    if nex + n14 != len(excl) or n14 != len(p14):
        fails.append("mode %d: report counts %d + %d do not match the lists" % (mode, nex, n14))

# OpenMM's exceptions on the same bonds.
system = openmm.System()
force = openmm.NonbondedForce()
for _ in range(natom):
    system.addParticle(1.0)
    force.addParticle(1.0, 1.0, 1.0)
force.createExceptionsFromBonds([(a - 1, b - 1) for a, b in psf_bonds], 0.5, 0.5)
zero = scaled = 0
for k in range(force.getNumExceptions()):
    q = force.getExceptionParameters(k)[2].value_in_unit(openmm.unit.elementary_charge ** 2)
    zero += q == 0.0
    scaled += abs(q - 0.5) < 1e-12
if runs[5] is not None and (runs[5][0], runs[5][1]) != (zero, scaled):
    fails.append("MAKINB found %d exclusions and %d 1-4 pairs, OpenMM %d and %d"
                 % (runs[5][0], runs[5][1], zero, scaled))

shutil.rmtree(work)
if fails:
    print("\n".join(fails))
    sys.exit(1)
print("exclusions of %d atoms, %d bonds: %d excluded and %d 1-4 pairs, as OpenMM and the bond distances give"
      % (natom, len(psf_bonds), zero, scaled))
