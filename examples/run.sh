#!/usr/bin/env bash
# The example job: run each program on the small inputs of this folder.
# examples/run.sh [BIN_DIR [WORK_DIR]]: WORK_DIR (default a new temporary
# folder) receives the inputs and every file the job writes.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
cp "$here"/peptide.* "$here"/data/* .
echo "== qvx < peptide.inp"
"$bin/qvx" < peptide.inp | tee peptide.log
echo "== vorlane-restraints tbl interactors.json"
"$bin/vorlane-restraints" tbl interactors.json > ambig.tbl
cat ambig.tbl
echo "== ifacepairs complex.pdb 4"
"$bin/ifacepairs" complex.pdb 4
echo "== pairfit three.txt example 3 0 1 3 6"
"$bin/pairfit" three.txt example 3 0 1 3 6
echo
cat rmsd_example.matrix
echo "== results in $work"
echo "   peptide.log           the engine's log: generation, energies, restraint"
echo "   peptide.psf           the peptide's structure"
echo "   peptide_out.pdb       its coordinates"
echo "   peptide.dat           the trajectory of a short dynamics"
echo "   peptide_dg.pdb        the chain embedded by distance geometry and refined"
echo "   peptide.map           the density map of the peptide's structure factors"
echo "   peptide_stat.txt      amplitude statistics per resolution shell"
echo "   peptide_rot.list      the best orientations of the rotation search"
echo "   ambig.tbl             restraints from interactors.json"
echo "   rmsd_example.matrix   RMSD matrix of the models in three.txt"
