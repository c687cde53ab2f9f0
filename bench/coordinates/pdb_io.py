#!/usr/bin/python3
"""Coordinate and structure files of a million atoms: the engine against
gemmi (PDB records) and MDAnalysis / ParmEd (PSF), on the same files.

    bench/coordinates/pdb_io.py BUILD_DIR [ATOMS [RUNS]]

Times are processor seconds (user and system), for the engine's runs and for
the peers alike, so that other work on the machine weighs less. Every engine
step is timed as a whole run of the engine less a baseline run that does the
same set-up without the step (best of RUNS each, taken in turns); the step is
done REPS times in its run and the difference divided by REPS, so that a
short step stands out of the run-to-run noise. A difference below zero is
noise and is taken as 0. Each figure is also set against a plain read or
write of the file's bytes, the floor for any reader or writer of the text.
No result is compared.

The peers' times are processor seconds too: best of RUNS for gemmi, one run
for MDAnalysis and ParmEd, which are slow."""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

natom = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
NAMES = ["N", "CA", "C", "O", "CB", "HG21"]
PER_SEG = 9999  # residues per segment, so that residue numbers stay decimal


def atoms():
    """(segment, residue number, residue name, atom name, type) per atom."""
    for i in range(natom):
        res = i // len(NAMES)
        yield ("S%d" % (res // PER_SEG), res % PER_SEG + 1, "ALA", NAMES[i % len(NAMES)])


def write_psf(path):
    """Atoms, a bond chain through every residue (a residue is a molecule),
    one group per residue: the engine's PSF layout, which the peers read too."""
    with open(path, "w") as f:
        f.write("PSF \n\n       1 !NTITLE\n REMARKS benchmark structure\n\n%8d !NATOM\n" % natom)
        for i, (seg, resid, resn, name) in enumerate(atoms(), 1):
            f.write("%8d %-4s %-4d %-4s %-4s %-4s %14.6f%14.4f%8d\n"
                    % (i, seg, resid, resn, name, name[:1] + "H1", 0.1 * (i % 7) - 0.3, 12.011, 0))
        bonds = [(i, i + 1) for i in range(1, natom) if i % len(NAMES) != 0]
        f.write("\n%8d !NBOND: bonds\n" % len(bonds))
        flat = [a for b in bonds for a in b]
        for k in range(0, len(flat), 8):
            f.write("".join("%8d" % v for v in flat[k:k + 8]) + "\n")
        f.write("\n       0 !NTHETA: angles\n\n\n       0 !NPHI: dihedrals\n\n\n")
        f.write("       0 !NIMPHI: impropers\n\n\n       0 !NDON: donors\n\n\n")
        f.write("       0 !NACC: acceptors\n\n\n       0 !NNB\n\n")
        for k in range(0, natom, 8):
            f.write("".join("%8d" % 0 for _ in range(min(8, natom - k))) + "\n")
        ngrp = (natom + len(NAMES) - 1) // len(NAMES)
        f.write("\n%8d       0 !NGRP\n" % ngrp)
        flat = [v for g in range(ngrp) for v in (g * len(NAMES), 0, 0)]
        for k in range(0, len(flat), 9):
            f.write("".join("%8d" % v for v in flat[k:k + 9]) + "\n")


def write_shuffled(path):
    """Records of every atom in a shuffled order (no serials)."""
    rng = random.Random(7)
    recs = []
    for seg, resid, resn, name in atoms():
        x, y, z = (rng.uniform(-999, 999) for _ in range(3))
        recs.append("ATOM        %-4s %-4s %4d    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s\n"
                    % ((" " + name) if len(name) < 4 else name, resn, resid, x, y, z, 1.0,
                       rng.uniform(0, 99), seg))
    rng.shuffle(recs)
    with open(path, "w") as f:
        f.writelines(recs)
        f.write("END\n")


REPS = 3


def run_qvx(script, cwd):
    return pb.engine(script, cwd).cpu


def step(d, setup, work, reps=REPS, clean=None):
    """Seconds of one `work` after `setup`: the best run with it done reps
    times less the best run without, over reps. `clean` names the file the
    work writes (work holds @N for the repetition number)."""
    with_work, without = [], []
    for _ in range(runs):
        for f in os.listdir(d):
            if clean and f.startswith(clean):
                os.remove(os.path.join(d, f))
        without.append(run_qvx(setup + "STOP\n", d))
        body = "".join(work.replace("@N", str(k)) for k in range(reps))
        with_work.append(run_qvx(setup + body + "STOP\n", d))
    return max(0.0, min(with_work) - min(without)) / reps


def best(f):
    return pb.best(f, runs, time.process_time)


def best_once(f):
    return pb.best(f, 1, time.process_time)


def plain_read(path):
    def once():
        with open(path, "rb") as f:
            f.read()
    return best(once)


def plain_write(path, data):
    def once():
        with open(path, "wb") as f:
            f.write(data)
    t = best(once)
    os.remove(path)
    return t


def line(what, engine, peer, peer_name, floor):
    pb.result(what, engine, peer_name, peer,
              detail="plain bytes %.3f s (engine %.1fx)" % (floor, engine / floor if floor > 0 else 0.0))


d = pb.scratch()
psf, shuffled, ordered = (os.path.join(d, f) for f in ("bench.psf", "shuffled.pdb", "ordered.pdb"))
write_psf(psf)
write_shuffled(shuffled)
head = "SET ECHO=OFF END\nSTRUcture @bench.psf END\n"
# the engine's own store-order file, written once as the read input
run_qvx(head + "COORdinate @shuffled.pdb\nWRITe COORdinates OUTPut=ordered.pdb END\nSTOP\n", d)
mb = lambda p: os.path.getsize(p) / 1e6
print("atoms %d; PDB %.0f MB, PSF %.0f MB; processor seconds, best of %d runs" % (natom, mb(ordered), mb(psf), runs))

e_ord = step(d, head, "COORdinate @ordered.pdb\n")
e_shuf = step(d, head, "COORdinate @shuffled.pdb\n")
e_write = step(d, head + "COORdinate @ordered.pdb\n", "WRITe COORdinates OUTPut=w@N.pdb END\n", clean="w")
# a second copy of the structure would not fit the store: read once
e_psf_read = step(d, "SET ECHO=OFF END\n", "STRUcture @bench.psf END\n", reps=1)
e_psf_write = step(d, head, "WRITe PSF OUTPut=w@N.psf END\n", clean="w")
floor_ord, floor_shuf, floor_psf = plain_read(ordered), plain_read(shuffled), plain_read(psf)
with open(ordered, "rb") as f:
    pdb_bytes = f.read()
with open(psf, "rb") as f:
    psf_bytes = f.read()
floor_write = plain_write(os.path.join(d, "plain.pdb"), pdb_bytes)
floor_psf_write = plain_write(os.path.join(d, "plain.psf"), psf_bytes)

gemmi = pb.optional("gemmi")
g_ord = g_shuf = g_write = None
if gemmi:
    g_ord = best(lambda: gemmi.read_pdb(ordered))
    g_shuf = best(lambda: gemmi.read_pdb(shuffled))
    st = gemmi.read_pdb(ordered)
    g_write = best(lambda: st.write_pdb(os.path.join(d, "gemmi.pdb")))
    del st
line("PDB read, store order", e_ord, g_ord, "gemmi", floor_ord)
line("PDB read, shuffled", e_shuf, g_shuf, "gemmi", floor_shuf)
line("PDB write", e_write, g_write, "gemmi", floor_write)
print("PSF write: engine %.2f s, plain bytes %.3f s (no peer)" % (e_psf_write, floor_psf_write))
for name, module, load in (("MDAnalysis", "MDAnalysis", lambda m: m.Universe(psf, topology_format="PSF")),
                           ("ParmEd", "parmed", lambda m: m.load_file(psf))):
    m = pb.optional(module)
    line("PSF read", e_psf_read, best_once(lambda: load(m)) if m else None, name, floor_psf)
