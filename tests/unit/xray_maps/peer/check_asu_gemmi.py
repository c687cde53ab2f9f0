"""Builds the map asymmetric unit for every setting of gemmi's space-group
table on a compatible cell at MAPResolution 3, once with ASYMmetric written
from gemmi's asymmetric-unit brick and once without a definition (P1
storage), and checks that the tiling check passes, that the engine's points
are one per orbit of the grid under gemmi's operations (every orbit met once),
and that each point's RHOMASK, read back as MULT = operators / RHOMASK, equals
the size of its stabiliser. Exits 77 when gemmi or numpy is not installed.
"""
import subprocess
import sys

try:
    import gemmi
    import numpy as np
    from gemmi_ops import operations
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: asymmetric-unit peer check skipped")
    sys.exit(77)

BATCH = 40


def cell(sg):
    system = sg.crystal_system_str()
    if system == "trigonal" and sg.ext == "R":
        return (10, 10, 10, 70, 70, 70)
    if system in ("trigonal", "hexagonal"):
        return (10, 10, 30, 90, 90, 120)  # the thinnest unit, z<=1/24, spans two planes
    if system == "tetragonal":
        return (10, 10, 12, 90, 90, 90)
    if system == "cubic":
        return (10, 10, 10, 90, 90, 90)
    if system == "triclinic":
        return (10, 11, 12, 80, 85, 95)
    return (10, 11, 12, 90, 90, 90)


def asymmetric(sg):
    brick = gemmi.find_asu_brick(sg)
    terms = ["0<=%s<%s%d/24" % (x, "=" if inc else "", s) for x, s, inc in zip("XYZ", brick.size, brick.incl)]
    return "(" + " and ".join(terms) + ")"


def script(settings):
    text = "SET ABORT=OFF END\n"
    for n, (sg, ops, with_asu) in enumerate(settings):
        c = cell(sg)
        text += "XRAY RESEt END\nDISPLAY @@BEGIN %d\nXRAY\n" % n
        text += " A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n" % c
        text += "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
        text += " MAPResolution=3\n"
        if with_asu:
            text += " ASYMmetric=%s\n" % asymmetric(sg)
        text += " DECLare NAME=RHO DOMAin=REAL END\n DO (RHO = MULT) (ALL)\n SHOW ELEM (RHO) (X > -100)\nEND\n"
        text += "DISPLAY @@END $NA $NB $NC\n"
    return text + "STOP\n"


def run(qvx, text):
    res = subprocess.run([qvx], input=text, capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    return res.stdout.splitlines()


def orbit_tables(ops, n):
    """For every grid point (flattened), the smallest code of its orbit and the size of its stabiliser."""
    grid = np.indices(n).reshape(3, -1).T
    code = lambda p: (p[:, 0] * n[1] + p[:, 1]) * n[2] + p[:, 2]
    own = code(grid)
    least, stab = own.copy(), np.zeros(len(own), dtype=int)
    for op in ops:
        rot = np.array(op.rot) // gemmi.Op.DEN
        img = np.empty_like(grid)
        for r in range(3):
            frac = sum(rot[r][j] * grid[:, j] * n[r] // n[j] for j in range(3))
            img[:, r] = (frac + n[r] * op.tran[r] // gemmi.Op.DEN) % n[r]
        c = code(img)
        least = np.minimum(least, c)
        stab += c == own
    return least, stab


def check(setting, n, points, lines, bad):
    sg, ops, with_asu = setting
    name = "%s (%s)%s" % (sg.xhm(), sg.hall, " with ASYMmetric" if with_asu else "")
    for line in lines:
        bad.append("%s: %s" % (name, line))
    if any(n[r] * op.tran[r] % gemmi.Op.DEN for op in ops for r in range(3)):
        bad.append("%s: grid %s does not hold the translations" % (name, n))
        return
    least, stab = orbit_tables(ops, n)
    orbits = len(np.unique(least))
    if len(points) != orbits:
        bad.append("%s: %d points, %d orbits" % (name, len(points), orbits))
        return
    seen = set()
    for a, b, c, mult in points:
        i = ((a % n[0]) * n[1] + b % n[1]) * n[2] + c % n[2]
        if least[i] in seen:
            bad.append("%s: orbit of (%d,%d,%d) met twice" % (name, a, b, c))
            return
        seen.add(least[i])
        if round(len(ops) / mult) != stab[i]:
            bad.append("%s: RHOMASK %g at (%d,%d,%d), stabiliser %d" % (name, len(ops) / mult, a, b, c, stab[i]))
            return


def check_batch(qvx, settings, bad):
    n, points, lines = -1, [], []
    for line in run(qvx, script(settings)):
        if line.startswith("@@BEGIN"):
            n, points, lines = int(line.split()[1]), [], []
        elif line.startswith(" [A="):
            f = line.replace("[", " ").replace("]", " ").replace("=", " ").split()
            points.append((int(f[1]), int(f[3]), int(f[5]), float(f[6])))
        elif "-ERR" in line or "error encountered" in line or "XMDOAS3" in line:
            lines.append(line)
        elif line.startswith("@@END"):
            grid = tuple(int(float(x)) for x in line.split()[1:4])
            check(settings[n], grid, points, lines, bad)


def main():
    qvx = sys.argv[1]
    settings = []
    for sg in gemmi.spacegroup_table():
        ops = operations(sg)
        settings += [(sg, ops, True), (sg, ops, False)]
    bad = []
    for i in range(0, len(settings), BATCH):
        check_batch(qvx, settings[i:i + BATCH], bad)
    if bad:
        print("\n".join(bad[:40]))
        sys.exit("%d problems in %d runs" % (len(bad), len(settings)))
    print("%d space-group settings: asymmetric units tile the grid with the right multiplicities" % (len(settings) // 2))


main()
