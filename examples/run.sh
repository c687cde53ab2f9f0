#!/usr/bin/env bash
# The example job: run each program on the small inputs of this folder.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cd "$work"
cp "$here"/*.inp "$here"/data/* .
echo "== qvx < hello.inp"
"$bin/qvx" < hello.inp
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
