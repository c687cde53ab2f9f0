#!/usr/bin/env bash
# The example job: run each program on the small inputs of this folder.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cd "$work"
cp "$here"/*.inp .
echo "== qvx < hello.inp"
"$bin/qvx" < "$here/hello.inp"
echo "== results in $work"
