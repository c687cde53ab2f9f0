#!/usr/bin/python3
"""XT1D STRUcture with 2000 data on a PDB file of 10,000 ATOM lines (the
ubiquitin atoms repeated under new residue numbers) against a gemmi script
doing the same measurement: max over the data of trunc(r^6 T1), then the
distances (KMAX / T1)^(1/6). The engine's time is its processor time around
the statement repeated inside one run until the repeats stand far above its
noise (peerbench's engine_cpu, best of three runs); gemmi's the best of three
in processor time. No result is compared.

    bench/paramagnetic/xt1d.py BUILD_DIR"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
gemmi = pb.peer("gemmi")
source = pb.data("ubiquitin", "ubiquitin.pdb")


def write_inputs(d):
    atoms = [l for l in open(source) if l.startswith("ATOM")]
    lines, names = [], []
    copy = 0
    while len(lines) < 10000:
        for l in atoms:
            if len(lines) == 10000:
                break
            res = int(l[22:26]) + 100 * copy
            lines.append(l[:6] + "%5d" % (len(lines) + 1) + l[11:22] + "%4d" % res + l[26:])
            names.append((res, l[12:16].strip()))
        copy += 1
    open(os.path.join(d, "big.pdb"), "w").write("".join(lines) + "END\n")
    rng = np.random.default_rng(2)
    picks = rng.choice(len(names), size=(2000, 2), replace=True)
    with open(os.path.join(d, "t1.dat"), "w") as f:
        for a, b in picks:
            if a == b:
                b = (b + 1) % len(names)
            f.write("KT1 %4d %-4s %4d %-4s %6.2f\n" % (*names[a], *names[b], rng.uniform(0.5, 9.5)))


def gemmi_run(d):
    st = gemmi.read_structure(os.path.join(d, "big.pdb"))
    where = {}
    for res in st[0][0]:
        for atom in res:
            where[(res.seqid.num, atom.name)] = atom.pos
    kmax, data = 0, []
    for l in open(os.path.join(d, "t1.dat")):
        a, b, t1 = (int(l[4:8]), l[9:13].strip()), (int(l[14:18]), l[19:23].strip()), float(l[24:30])
        r2 = where[a].dist(where[b]) ** 2
        kmax = max(kmax, int(r2 ** 3 * t1))
        data.append(t1)
    return [(kmax / t) ** (1 / 6) for t in data]


def main():
    d = pb.scratch()
    write_inputs(d)
    t = pb.engine_cpu("SET MESSage=OFF END\n", "XT1D STRUcture big.pdb t1.dat out.tbl END\n")
    pb.result("XT1D STRUcture, 2000 data, 10000 atoms", t.per_pass, "gemmi",
              pb.best(lambda: gemmi_run(d), clock=time.process_time))


if __name__ == "__main__":
    main()
