"""The flag map against gemmi's space-group operations: for each group the
crystal is expanded to P1 and FMAP builds the flag map with the group's
operators as its own symmetry; its independent count must equal the number
of orbits of the grid under gemmi's operations (a numpy enumeration), and
MAPIndependent on a map made invariant under those operations (loaded as an
ExMap file) must report a correlation of 1 and leave the map as it was.
Then cells whose own P1 grid would not hold the group's translations: the
map grid after EXPAnd must hold them, and MAPIndependent with MAXIndep on a
map of distinct values must give every point the largest value of its orbit
on that grid, which is the flag map's classes.
Exits 77 when gemmi or numpy is not installed.
"""
import atexit
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import gemmi
    import numpy as np
    from gemmi_ops import operations
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: flag-map peer check skipped")
    sys.exit(77)

# Space group and a cell whose P1 grid at MAPResolution 3 holds the group's
# translations, so that the saved group's unit lies on the same grid.
GROUPS = [
    ("P 1 21 1", (12, 16, 10, 90, 100, 90)),
    ("C 1 2 1", (12, 16, 10, 90, 100, 90)),
    ("P 21 21 21", (12, 16, 20, 90, 90, 90)),
    ("P 43 21 2", (12, 12, 16, 90, 90, 90)),
    ("P 31 2 1", (12, 12, 24, 90, 90, 120)),
    ("P 61 2 2", (12, 12, 24, 90, 90, 120)),
    ("I 41/a", (12, 12, 16, 90, 90, 90)),
    ("R 3", (12, 12, 24, 90, 90, 120)),
]


# Cells whose grid at the given MAPResolution, chosen for P1 alone, would not
# hold the group's translations (27 points along b, 15 along a).
REGRIDDED = [
    ("P 1 21 1", (20, 36, 16, 90, 100, 90), 4.0),
    ("P 21 21 21", (12, 10, 14, 90, 90, 90), 2.4),
]


def images(ops, n):
    """For every operator, the map index of the image of every grid point (a fastest)."""
    c, b, a = np.meshgrid(np.arange(n[2]), np.arange(n[1]), np.arange(n[0]), indexing="ij")
    grid = np.stack([a.ravel(), b.ravel(), c.ravel()], axis=1)
    index = lambda p: (p[:, 2] * n[1] + p[:, 1]) * n[0] + p[:, 0]
    L = math.lcm(gemmi.Op.DEN, *n)
    scaled = grid * np.array([L // x for x in n])
    for op in ops:
        rot = np.array(op.rot) // gemmi.Op.DEN
        img = (scaled @ rot.T + np.array(op.tran) * (L // gemmi.Op.DEN)) % L
        assert not (img % np.array([L // x for x in n])).any(), "grid %s does not hold %s" % (n, op.triplet())
        yield index(img // np.array([L // x for x in n]))


def orbit_min(ops, n):
    """For every grid point in map order (a fastest), the smallest map index of its orbit."""
    least = np.arange(n[0] * n[1] * n[2])
    for img in images(ops, n):
        least = np.minimum(least, img)
    return least


def regridded_script(cases):
    text = ""
    for k, (name, cell, res) in enumerate(cases):
        sym = "".join(" SYMMetry=(%s)" % op.triplet().upper() for op in operations(gemmi.SpaceGroup(name))[1:])
        text += "XRAY RESEt END\nXRAY\n A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n" % cell
        text += sym + "\n MAPResolution=%g EXPAnd DECLare NAME=M1 DOMAin=REAL END\n" % res
        text += " FMAP" + sym + " USESymmetry=TRUE ACTIon=BUILd END\n"
        text += " DISPLAY @@GRID %d $RESULT $NA $NB $NC\n" % k
        text += " DO (M1 = X*$NA + Y*$NA*$NB + Z*$NA*$NB*$NC) (ALL)\n DISPLAY @@BEFORE\n SHOW ELEMent (M1) (ALL)\n"
        text += " FMAP RSOBject=M1 ACTIon=MAPIndependent CHKIndep=FALSE MAXIndep=TRUE END\n"
        text += " DISPLAY @@AFTER\n SHOW ELEMent (M1) (ALL)\nEND\n"
    return text + "STOP\n"


def check_regridded(qvx, bad):
    """FMAP after EXPAnd on cells whose grid had to follow the saved group."""
    res = subprocess.run([qvx], input=regridded_script(REGRIDDED), capture_output=True, text=True)
    if res.returncode != 0:
        return bad.append("regridded cells: engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    runs, part = [], None
    for line in res.stdout.splitlines():
        f = line.split()
        if f[:1] == ["@@GRID"]:
            runs.append(dict(count=int(float(f[2])), grid=tuple(int(float(x)) for x in f[3:6]), before={}, after={}))
        elif f[:1] in (["@@BEFORE"], ["@@AFTER"]):
            part = f[0][2:].lower()
        elif line.startswith(" [A=") and runs:
            g = line.replace("[", " ").replace("]", " ").replace("=", " ").split()
            runs[-1][part][(int(g[1]), int(g[3]), int(g[5]))] = float(g[6])
        elif "error encountered" in line or "-ERR" in line:
            bad.append("regridded cells: %s" % line)
    for (name, cell, _), run in zip(REGRIDDED, runs):
        n = run["grid"]
        index = lambda a, b, c: (c * n[1] + b) * n[0] + a
        before, after = np.zeros(n[0] * n[1] * n[2]), np.zeros(n[0] * n[1] * n[2])
        for key, v in run["before"].items():
            before[index(*key)] = v
        for key, v in run["after"].items():
            after[index(*key)] = v
        if len(run["before"]) != before.size or len(np.unique(before)) != before.size:
            bad.append("%s: %d distinct values over %d points" % (name, len(np.unique(before)), before.size))
            continue
        try:
            least = orbit_min(operations(gemmi.SpaceGroup(name)), n)
        except AssertionError as e:
            bad.append("%s %s: %s" % (name, cell, e))
            continue
        # The orbit's largest value, spread over the orbit.
        top = np.full(before.size, -np.inf)
        np.maximum.at(top, least, before)
        want = top[least]
        if run["count"] != len(np.unique(least)):
            bad.append("%s: %d independent points, %d orbits on grid %s" % (name, run["count"], len(np.unique(least)), n))
        wrong = np.flatnonzero(np.abs(after - want) > 1e-3)
        if wrong.size:
            bad.append("%s: %d of %d points not at their orbit's maximum on grid %s" % (name, wrong.size, want.size, n))
    if len(runs) != len(REGRIDDED):
        bad.append("regridded cells: %d of %d runs reported" % (len(runs), len(REGRIDDED)))
    return [run["grid"] for run in runs]


def script(cases, files):
    text = "SET ABORT=OFF END\n"
    for k, (name, cell) in enumerate(cases):
        ops = operations(gemmi.SpaceGroup(name))
        sym = "".join(" SYMMetry=(%s)\n" % op.triplet().upper() for op in ops)
        text += "XRAY RESEt END\nXRAY\n A=%g B=%g C=%g ALPHa=%g BETA=%g GAMMa=%g\n" % cell
        text += sym + " MAPResolution=3 EXPAnd DECLare NAME=M1 DOMAin=REAL END\n"
        text += " FMAP\n" + sym.replace("SYMMetry", " SYMMetry") + "  USESymmetry=TRUE ACTIon=BUILd END\n"
        text += "END\nDISPLAY @@BUILD %d $RESULT $NA $NB $NC\n" % k
        text += "XRAY FMAP RSOBject=M1 EXMAp=%s ACTIon=BUILd END\n" % files[k]
        text += " SET WRNLevel=10 END FMAP RSOBject=M1 ACTIon=MAPIndependent END SET WRNLevel=5 END\n"
        text += " SHOW SUM (M1) (ALL)\nEND\nDISPLAY @@SUM %d $RESULT\n" % k
    return text + "STOP\n"


def grid_of(cell):
    """The grid the engine chooses is read back; this only sizes the map files."""
    return tuple(int(round(x)) for x in cell[:3])


def main():
    qvx = sys.argv[1]
    rng = np.random.default_rng(7)
    tmp = tempfile.mkdtemp(prefix="fmap_peer_")
    atexit.register(shutil.rmtree, tmp, ignore_errors=True)
    files, maps, orbits = [], [], []
    for k, (name, cell) in enumerate(GROUPS):
        n = grid_of(cell)
        least = orbit_min(operations(gemmi.SpaceGroup(name)), n)
        orbits.append(len(np.unique(least)))
        values = rng.uniform(-1.0, 1.0, least.size).astype(np.float32)[least]
        maps.append(values)
        path = os.path.join(tmp, "map%d.txt" % k)
        np.savetxt(path, values, fmt="%.7e")
        files.append(path)
    res = subprocess.run([qvx], input=script(GROUPS, files), capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("engine run failed with status %d:\n%s" % (res.returncode, res.stdout[-3000:]))
    bad, k = [], -1
    correlations = {}
    for line in res.stdout.splitlines():
        if "Correlation of dependent" in line:
            correlations[k] = float(line.split("=")[-1])
        f = line.split()
        if f[:1] == ["@@BUILD"]:
            k = int(f[1])
            got, grid = int(float(f[2])), tuple(int(float(x)) for x in f[3:6])
            if grid != grid_of(GROUPS[k][1]):
                bad.append("%s: engine grid %s, expected %s" % (GROUPS[k][0], grid, grid_of(GROUPS[k][1])))
            elif got != orbits[k]:
                bad.append("%s: %d independent points, %d orbits" % (GROUPS[k][0], got, orbits[k]))
        elif f[:1] == ["@@SUM"]:
            j = int(f[1])
            want = float(maps[j].astype(np.float64).sum())
            if abs(float(f[2]) - want) > 1e-3 * max(1.0, abs(want)):
                bad.append("%s: map sum %s after MAPIndependent, %g before" % (GROUPS[j][0], f[2], want))
        elif "error encountered" in line or "-ERR" in line:
            bad.append("%s: %s" % (GROUPS[max(k, 0)][0], line))
    for j, (name, _) in enumerate(GROUPS):
        if correlations.get(j) != 1.0:
            bad.append("%s: correlation %s" % (name, correlations.get(j)))
    grids = check_regridded(qvx, bad)
    if bad:
        print("\n".join(bad))
        sys.exit("%d problems" % len(bad))
    print("%d space groups: independent counts equal the orbit counts, symmetric maps correlate 1; "
          "cells regridded for the saved group: classes equal the orbits on %s" % (len(GROUPS), grids))


main()
