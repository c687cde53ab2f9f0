"""Runs the engine on every setting of gemmi's space-group table, its
operations given as SYMMetry words (identity first), and checks that the
group check passes, $SYMMETRY is their number, the product and inverse tables
equal gemmi's composition, $CENTRIC_SPACEGROUP equals gemmi's
is_centrosymmetric (mirrors and glides alone do not make a group centric), and
the SYMMetry ? listing parses back to the same operations.
Then, for 40 cells from triclinic to hexagonal given with A= ... GAMMa=, the
matrices, volume and reciprocal lengths the engine publishes equal gemmi's
UnitCell to 1e-9 relative. Settings are batched, with XRAY RESEt between them,
so that few engine runs cover the table. Exits 77 when gemmi is not installed.
"""
import random
import subprocess
import sys

try:
    import gemmi
except ImportError:
    print("gemmi is not installed for /usr/bin/python3: space-group peer check skipped")
    sys.exit(77)

BATCH = 80


def key(op):
    w = op.wrap()
    return (tuple(map(tuple, w.rot)), tuple(w.tran))


def operations(sg):
    ops = list(sg.operations())
    ident = gemmi.Op("x,y,z")
    ops.sort(key=lambda o: key(o) != key(ident))  # identity first, the rest in gemmi's order
    return ops


def run(qvx, text):
    res = subprocess.run([qvx], input=text + "STOP\n", capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout.splitlines()


def ints(line):
    try:
        return [int(x) for x in line.split()]
    except ValueError:
        return None


def check_batch(qvx, settings, bad):
    text = "SET MESSage=DEBUg END\n"
    for n, (sg, ops) in enumerate(settings):
        text += "XRAY RESEt END\nDISPLAY @@BEGIN %d\nXRAY\n" % n
        text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
        text += " SYMMetry ?\nEND\nDISPLAY @@END $SYMMETRY $CENTRIC_SPACEGROUP\n"
    n, listing, product, inverse, section = -1, [], {}, {}, None
    for line in run(qvx, text):
        if line.startswith("@@BEGIN"):
            n, listing, product, inverse, section = int(line.split()[1]), [], {}, {}, None
        elif line.startswith(" | SYMMetry="):
            listing.append(line[len(" | SYMMetry="):])
        elif line.startswith(" Symmetry operator matrix"):
            section = product
        elif line.startswith(" Inverse symmetry operator"):
            section = inverse
        elif line.startswith(" Error") or "-ERR" in line or "error encountered" in line:
            bad.append("%s: %s" % (settings[n][0].hall, line))
        elif line.startswith("@@END"):
            sg, ops = settings[n]
            compare(sg, ops, line.split(), listing, product, inverse, bad)
            section = None
        elif section is not None:
            v = ints(line)
            if v and len(v) == (3 if section is product else 2):
                section[tuple(v[:-1])] = v[-1]


def compare(sg, ops, fields, listing, product, inverse, bad):
    name = "%s (%s)" % (sg.xhm(), sg.hall)
    count = len(ops)
    if float(fields[1]) != count:
        bad.append("%s: $SYMMETRY %s, want %d" % (name, fields[1], count))
    if fields[2] != ("TRUE" if sg.is_centrosymmetric() else "FALSE"):
        bad.append("%s: $CENTRIC_SPACEGROUP %s" % (name, fields[2]))
    index = {key(op): k + 1 for k, op in enumerate(ops)}
    for i, a in enumerate(ops):
        for j, b in enumerate(ops):
            want = index.get(key(a * b))
            if product.get((i + 1, j + 1)) != want:
                bad.append("%s: product %d*%d = %s, want %s" % (name, i + 1, j + 1, product.get((i + 1, j + 1)), want))
                return
        want = [j + 1 for j, b in enumerate(ops) if index.get(key(a * b)) == 1][0]
        if inverse.get((i + 1,)) != want:
            bad.append("%s: inverse of %d = %s, want %d" % (name, i + 1, inverse.get((i + 1,)), want))
    got = [key(gemmi.Op(t.strip("()"))) for t in listing]
    if got != [key(op) for op in ops]:
        bad.append("%s: listing %s" % (name, listing[:4]))


def cells():
    rnd = random.Random(62)
    out = []
    for k in range(40):
        a, b, c = (rnd.uniform(3, 120) for _ in range(3))
        kind = k % 6
        if kind == 0:  # triclinic
            while True:
                al, be, ga = (rnd.uniform(60, 120) for _ in range(3))
                if gemmi.UnitCell(a, b, c, al, be, ga).volume > 1e-3 * a * b * c:
                    break
        elif kind == 1:  # monoclinic
            al, be, ga = 90, rnd.uniform(91, 125), 90
        elif kind == 2:  # orthorhombic
            al = be = ga = 90
        elif kind == 3:  # tetragonal
            b, al, be, ga = a, 90, 90, 90
        elif kind == 4:  # trigonal and hexagonal
            b, al, be, ga = a, 90, 90, 120
        else:  # rhombohedral
            b = c = a
            al = be = ga = rnd.uniform(50, 100)
        out.append((a, b, c, al, be, ga))
    return out


def check_cells(qvx, bad):
    names = ["XRTR_%d_%d" % (i, j) for i in (1, 2, 3) for j in (1, 2, 3)]
    names += ["XRINTR_%d_%d" % (i, j) for i in (1, 2, 3) for j in (1, 2, 3)]
    names += ["VOLUME", "ASTAR", "BSTAR", "CSTAR"]
    text = ""
    for cell in cells():
        # from the unit cube, so that no cell on the way has impossible angles
        text += "XRAY RESEt A=%r B=%r C=%r ALPHa=%r BETA=%r GAMMa=%r END\n" % cell
        for k in range(0, len(names), 4):
            text += "DISPLAY @@CELL " + " ".join("$%s[E24.16]" % s for s in names[k:k + 4]) + "\n"
    got, values = [], []
    for line in run(qvx, text):
        if line.startswith("@@CELL"):
            values += line.split()[1:]
            if len(values) == len(names):
                got.append(values)
                values = []
    for cell, values in zip(cells(), got):
        uc = gemmi.UnitCell(*cell)
        frac, orth, rec = uc.frac.mat.tolist(), uc.orth.mat.tolist(), uc.reciprocal()
        want = [frac[i][j] for i in range(3) for j in range(3)] + [orth[i][j] for i in range(3) for j in range(3)]
        want += [uc.volume, rec.a, rec.b, rec.c]
        scale = max(abs(x) for x in want[:9]), max(abs(x) for x in want[9:18])
        for n, (g, w) in enumerate(zip(values, want)):
            ref = scale[0] if n < 9 else scale[1] if n < 18 else abs(w)
            if abs(float(g) - w) > 1e-9 * ref:
                bad.append("cell %s: %s = %s, want %r" % (cell, names[n], g, w))
    if len(got) != 40:
        bad.append("%d cells answered, want 40" % len(got))


def main():
    qvx = sys.argv[1]
    settings = [(sg, operations(sg)) for sg in gemmi.spacegroup_table()]
    bad = []
    for k in range(0, len(settings), BATCH):
        check_batch(qvx, settings[k:k + BATCH], bad)
    check_cells(qvx, bad)
    for line in bad[:40]:
        print(line)
    if bad:
        sys.exit("%d disagreements" % len(bad))
    centric = sum(sg.is_centrosymmetric() for sg, _ in settings)
    mirrors = sum(not sg.is_centrosymmetric() and any(op.det_rot() < 0 for op in ops) for sg, ops in settings)
    print("%d space-group settings (%d centric, %d acentric with a mirror or glide) and 40 cells agree with gemmi"
          % (len(settings), centric, mirrors))


main()
