#!/usr/bin/python3
"""Million-atom coordinate files: the engine reading the records (in shuffled
order, so every record goes through the identifier lookup) and writing them
back, against gemmi reading and writing the same file.

    bench/coordinates/pdb_io.py BUILD_DIR [ATOMS]

Prints wall-clock seconds of each step. The engine's figures subtract the run
that only reads the structure file, so they are the coordinate work alone."""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
gen = os.path.join(here, "..", "..", "tests", "e2e", "qvx", "pdb-peer-readers", "in", "gen.py")
qvx = os.path.join(sys.argv[1], "bin", "qvx")
n = sys.argv[2] if len(sys.argv) > 2 else "1000000"


def run_qvx(script, cwd):
    t = time.perf_counter()
    subprocess.run([qvx], input=script.encode(), cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


with tempfile.TemporaryDirectory() as d:
    subprocess.run(["/usr/bin/python3", gen, n], cwd=d, check=True)
    head = "SET ECHO=OFF END\nSTRUcture @gen.psf END\n"
    base = min(run_qvx(head + "STOP\n", d) for _ in range(2))
    read = min(run_qvx(head + "COORdinate @gen.crd\nSTOP\n", d) for _ in range(2)) - base
    both = min(run_qvx(head + "COORdinate @gen.crd\nWRITe COORdinates OUTPut=out.pdb END\nSTOP\n", d)
               for _ in range(2)) - base
    print("atoms %s" % n)
    print("engine: read shuffled records %.2f s, write %.2f s" % (read, both - read))
    # the same records in store order take the expected-position path
    read_ordered = min(run_qvx(head + "COORdinate @out.pdb\nSTOP\n", d) for _ in range(2)) - base
    print("engine: read records in store order %.2f s" % read_ordered)
    try:
        import gemmi
    except ImportError:
        print("gemmi not installed: no comparison")
        sys.exit(0)
    t = time.perf_counter()
    st = gemmi.read_structure(os.path.join(d, "out.pdb"))
    t_read = time.perf_counter() - t
    t = time.perf_counter()
    st.write_pdb(os.path.join(d, "gemmi.pdb"))
    t_write = time.perf_counter() - t
    print("gemmi:  read %.2f s, write %.2f s" % (t_read, t_write))
