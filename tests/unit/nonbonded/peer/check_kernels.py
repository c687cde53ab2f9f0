"""The engine's van der Waals and electrostatic energies and gradients of two
ions and a butane, for a table of nonbonded options, against a numpy
reference written from the kernel formulas: every pair within CUTNB that the
exclusion mode keeps, 1-4 pairs with their own Lennard-Jones values and
E14Fac on their charges, the cubic switch in r^2, the shifted, force-shifted
and distance-dependent forms, truncation, and the INHIbit distance floor.
Energies to 1e-11 relative, gradients to 1e-9 of the largest; above the floor
the reference gradient is also checked against central differences of the
reference energy.

Exits 77 when numpy is not installed for /usr/bin/python3.
"""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError as e:
    print("skipped: numpy not installed for /usr/bin/python3 (%s)" % e)
    sys.exit(77)

driver = sys.argv[1]

# name, residue, type, charge, x, y, z
ATOMS = [
    ("NA", "NA", "NA", 1.0, 0.0, 0.0, 0.0),
    ("CL", "CL", "CL", -1.0, 5.0, 0.0, 0.0),
    ("C1", "BUT", "CT", -0.27, 1.2, 5.1, 0.3),
    ("C2", "BUT", "CT", 0.18, 2.1, 6.2, 0.9),
    ("C3", "BUT", "CT", 0.21, 3.5, 5.9, 0.4),
    ("C4", "BUT", "CT", -0.12, 3.9, 6.6, -0.9),
]
BONDS = [(3, 4), (4, 5), (5, 6)]
# type: eps, sigma, eps14, sigma14
LJ = {"NA": (0.0469, 2.43, 0.0469, 2.43), "CL": (0.15, 4.04, 0.15, 4.04), "CT": (0.078, 3.65, 0.01, 3.39)}
C332 = 332.0636

TOPOLOGY = """TOPOlogy
  MASS NA 22.99  MASS CL 35.45  MASS CT 12.011
  RESIdue NA  GROUp  ATOM NA TYPE=NA CHARge=1.0 END  END
  RESIdue CL  GROUp  ATOM CL TYPE=CL CHARge=-1.0 END  END
  RESIdue BUT
    GROUp
    ATOM C1 TYPE=CT CHARge=-0.27 END  ATOM C2 TYPE=CT CHARge=0.18 END
    ATOM C3 TYPE=CT CHARge=0.21 END  ATOM C4 TYPE=CT CHARge=-0.12 END
    BOND C1 C2  BOND C2 C3  BOND C3 C4
  END
END
SEGMent NAME A CHAIn SEQUence NA CL BUT END END END
"""

# Options as NBONds words; the reference's reading of them.
DEFAULTS = dict(cutnb=8.5, ctonnb=6.5, ctofnb=7.5, eps=1.0, e14fac=1.0, inhibit=0.25, bshfo=1.0, nbxmod=5,
                elec="shift")
CASES = [
    ("SHIFt (defaults)", "", {}),
    ("SHFOrce BSHFo=1", "SHFOrce BSHFo=1", dict(elec="fshift", bshfo=1.0)),
    ("SHFOrce BSHFo=4", "SHFOrce BSHFo=4", dict(elec="fshift", bshfo=4.0)),
    ("SHFOrce BSHFo=2.5", "SHFOrce BSHFo=2.5", dict(elec="fshift", bshfo=2.5)),
    ("RDIElectric SWITch", "RDIElectric SWITch", dict(elec="rdie")),
    ("TRUNcation CUTNB=1000", "TRUNcation CUTNB=1000", dict(elec="trunc", cutnb=1000.0)),
    ("TRUNcation CUTNB=5.5", "TRUNcation CUTNB=5.5", dict(elec="trunc", cutnb=5.5)),
    ("EPS=4", "EPS=4", dict(eps=4.0)),
    ("E14Fac=0.5", "E14Fac=0.5", dict(e14fac=0.5)),
    ("INHIbit=0", "INHIbit=0", dict(inhibit=0.0)),
    ("INHIbit=0.9 (1-4 and ion pairs on the floor)", "INHIbit=0.9", dict(inhibit=0.9)),
    ("CTONNB=4 CTOFNB=6.5 CUTNB=7.5", "CTONNB=4 CTOFNB=6.5 CUTNB=7.5", dict(ctonnb=4.0, ctofnb=6.5, cutnb=7.5)),
] + [("NBXMod=%d" % m, "NBXMod=%d" % m, dict(nbxmod=m)) for m in (-5, -4, -3, -2, -1, 1, 2, 3, 4)]


def bond_distance():
    n = len(ATOMS)
    d = np.full((n, n), 99)
    np.fill_diagonal(d, 0)
    for a, b in BONDS:
        d[a - 1, b - 1] = d[b - 1, a - 1] = 1
    for k, i, j in itertools.product(range(n), repeat=3):
        d[i, j] = min(d[i, j], d[i, k] + d[k, j])
    return d


def lj(ti, tj, one4):
    ei, si = LJ[ti][2:] if one4 else LJ[ti][:2]
    ej, sj = LJ[tj][2:] if one4 else LJ[tj][:2]
    eps, sig = np.sqrt(ei * ej), 0.5 * (si + sj)
    return 4 * eps * sig ** 12, 4 * eps * sig ** 6, 2 ** (1 / 6) * sig


def pair_energy(o, r2, a, b, qq, floor2):
    """Van der Waals and electrostatic energy of one pair at squared distance r2."""
    s = max(r2, floor2)
    r = np.sqrt(s)
    e0 = a / s ** 6 - b / s ** 3
    if o["elec"] == "trunc":
        return e0, qq / r
    c2on, c2off = o["ctonnb"] ** 2, o["ctofnb"] ** 2
    ru = min(max(s, c2on), c2off)
    sw = (c2off - ru) ** 2 * (c2off + 2 * ru - 3 * c2on) / (c2off - c2on) ** 3
    R = o["ctofnb"]
    if o["elec"] == "shift":
        ee = qq * max(0.0, 1 - s / c2off) ** 2 / r
    elif o["elec"] == "fshift":
        bb = o["bshfo"]
        ee = qq * (1 / r + r ** bb / (bb * R ** (bb + 1)) - (bb + 1) / (bb * R)) if r < R else 0.0
    else:
        ee = qq / s * sw
    return sw * e0, ee


def slope(f, s):
    """df/ds by Richardson's extrapolation of central differences (error of order h^4)."""
    def central(h):
        return (f(s + h) - f(s - h)) / (2 * h)
    h = 1e-3 * s
    return (4 * central(h / 2) - central(h)) / 3


def reference(o, x):
    """Energies, gradient by the kernels' force factor, and whether a pair sat on its floor."""
    n = len(ATOMS)
    dist = bond_distance()
    m = abs(o["nbxmod"])
    ev = ee = 0.0
    grad = np.zeros((n, 3))
    on_floor = False
    for i in range(n):
        for j in range(i + 1, n):
            bd = dist[i, j]
            excluded = (m >= 2 and bd == 1) or (m >= 3 and bd == 2) or (m >= 4 and bd == 3)
            one4 = m == 5 and bd == 3
            d = x[i] - x[j]
            r2 = d @ d
            if one4:
                pass  # the 1-4 list is not cut off
            elif excluded or r2 >= o["cutnb"] ** 2:
                continue
            a, b, rmin = lj(ATOMS[i][2], ATOMS[j][2], one4)
            qq = C332 / o["eps"] * ATOMS[i][3] * ATOMS[j][3] * (o["e14fac"] if one4 else 1.0)
            floor2 = (o["inhibit"] * rmin) ** 2
            on_floor |= r2 < floor2
            v, e = pair_energy(o, r2, a, b, qq, floor2)
            ev += v
            ee += e
            # Force factor: d(E)/d(r2) * 2 at the floor distance, applied to the true displacement.
            s = max(r2, floor2)
            df = 2 * slope(lambda t: sum(pair_energy(o, t, a, b, qq, 0.0)), s)
            grad[i] += df * d
            grad[j] -= df * d
    return ev, ee, grad, on_floor


# Strict NCS: a two-fold turn about z and a shift, x' = (12 - x, 1 - y, z).
NCS_ROT = np.diag([-1.0, -1.0, 1.0])
NCS_T = np.array([12.0, 1.0, 0.0])
NCS_WORDS = "NCS STRIct XNCS MATRix ( -1 0 0 ) ( 0 -1 0 ) ( 0 0 1 ) TRANslation=( 12 1 0 ) END END\n"


def ncs_reference(o, x):
    """Image energies of each atom with the images of itself (half) and of later atoms, within CUTNB."""
    n = len(ATOMS)
    img = x @ NCS_ROT.T + NCS_T
    ev = ee = 0.0
    for i in range(n):
        for j in range(i, n):
            d = x[i] - img[j]
            r2 = d @ d
            if r2 >= o["cutnb"] ** 2:
                continue
            a, b, rmin = lj(ATOMS[i][2], ATOMS[j][2], False)
            w = 0.5 if i == j else 1.0
            qq = C332 / o["eps"] * ATOMS[i][3] * ATOMS[j][3]
            v, e = pair_energy(o, r2, w * a, w * b, w * qq, (o["inhibit"] * rmin) ** 2)
            ev += v
            ee += e
    return ev, ee


def engine(work, words, flags="VDW ELEC", extra="", x=None, check=True):
    with open(os.path.join(work, "cmd.inp"), "w") as f:
        f.write(TOPOLOGY)
        f.write("COORdinate\n")
        for k, (name, res, _, _, ax, ay, az) in enumerate(ATOMS, 1):
            if x is not None:
                ax, ay, az = x[k - 1]
            f.write("ATOM  %5d %-4s %-4s %4d    %8.3f%8.3f%8.3f  1.00  0.00      A   \n" % (k, name, res, min(k, 3), ax, ay, az))
        f.write("END\nPARAmeter\n")
        for t, (e, s, e14, s14) in LJ.items():
            f.write("  NONBonded %s %r %r %r %r\n" % (t, e, s, e14, s14))
        f.write("  NBONds %s END\nEND\n" % words)
        f.write(extra + "FLAGs EXCLude * INCLude %s END\nENERgy END\n" % flags)
    run = subprocess.run([driver, "cmd.inp"], cwd=work, capture_output=True, text=True, check=check)
    out = run.stdout
    if not check:
        return run.returncode, out
    e = [ln.split() for ln in out.splitlines() if ln.startswith("E ")]
    g = [ln.split()[2:] for ln in out.splitlines() if ln.startswith("G ")]
    if not e:
        raise RuntimeError("no energies in\n" + out)
    return [float(v) for v in e[-1][1:]], np.array(g, dtype=float), out


work = tempfile.mkdtemp(prefix="qvx_kernel_peer_")
x = np.array([a[4:7] for a in ATOMS])
fails = []
for label, words, opts in CASES:
    o = dict(DEFAULTS, **opts)
    ev, ee, grad, on_floor = reference(o, x)
    (gv, ge, _, _), gg, log = engine(work, words)
    scale = np.abs(grad).max()
    for what, have, want in (("VDW", gv, ev), ("ELEC", ge, ee)):
        if abs(have - want) > 1e-11 * max(abs(want), 1e-300):
            fails.append("%s: %s engine %.15g, reference %.15g" % (label, what, have, want))
    if np.abs(gg - grad).max() > 1e-9 * scale:
        fails.append("%s: gradient off by %.3g of the largest" % (label, np.abs(gg - grad).max() / scale))
    if not on_floor:
        # The reference gradient is the derivative of the reference energy.
        fd = np.zeros_like(x)
        for i, c in itertools.product(range(len(ATOMS)), range(3)):
            xp, xm = x.copy(), x.copy()
            xp[i, c] += 1e-5
            xm[i, c] -= 1e-5
            fd[i, c] = (sum(reference(o, xp)[:2]) - sum(reference(o, xm)[:2])) / 2e-5
        if np.abs(fd - grad).max() > 1e-6 * scale:
            fails.append("%s: reference gradient is not the energy's derivative" % label)
    elif label.startswith("INHIbit=0.9") and np.abs(gg).max() == 0.0:
        fails.append("%s: no gradient" % label)

# Strict NCS images, end to end: energies, and the gradient by central differences.
o = dict(DEFAULTS)
ev, ee = ncs_reference(o, x)
(_, _, pv, pe), gg, log = engine(work, "", "PVDW PELE", NCS_WORDS)
if " NCS-atom interactions" not in log:
    fails.append("NCS: no NCS-atom summary line")
for what, have, want in (("PVDW", pv, ev), ("PELE", pe, ee)):
    if abs(have - want) > 1e-11 * abs(want):
        fails.append("NCS: %s engine %.15g, reference %.15g" % (what, have, want))
fd = np.zeros_like(x)
for i, c in itertools.product(range(len(ATOMS)), range(3)):
    xp, xm = x.copy(), x.copy()
    xp[i, c] += 1e-5
    xm[i, c] -= 1e-5
    fd[i, c] = (sum(ncs_reference(o, xp)) - sum(ncs_reference(o, xm))) / 2e-5
if np.abs(gg - fd).max() > 1e-6 * np.abs(fd).max():
    fails.append("NCS: gradient off by %.3g of the largest" % (np.abs(gg - fd).max() / np.abs(fd).max()))


# The repulsive and attractive kernels: van der Waals only, on a squeezed copy
# of the fixture (ions and butane ends inside the repulsion radii, 1-4 pair
# included), and on strict NCS images with a self image.
SOFT_CASES = [
    ("REPEl=0.9", "REPEl=0.9", dict(repel=0.9)),
    ("REPEl=0.9 REXPonent=4", "REPEl=0.9 REXPonent=4", dict(repel=0.9, rexp=4)),
    ("REPEl=0.9 IREXponent=1 REXPonent=4", "REPEl=0.9 IREXponent=1 REXPonent=4", dict(repel=0.9, irexp=1, rexp=4)),
    ("REPEl=0.9 IREXponent=1", "REPEl=0.9 IREXponent=1", dict(repel=0.9, irexp=1)),
    ("REPEl=0.9 INHIbit=0.7 RCONst=50 (floor)", "REPEl=0.9 INHIbit=0.7 RCONst=50",
     dict(repel=0.9, inhibit=0.7, rcon=50.0)),
    ("REPEl=0.9 INHIbit=0.7 IREXponent=1 (floor)", "REPEl=0.9 INHIbit=0.7 IREXponent=1",
     dict(repel=0.9, inhibit=0.7, irexp=1)),
    ("RATTractive well", "REPEl=0.8 RATTractive=1.8 DEPTHofwell=2 RCONst=20", dict(repel=0.8, ratt=1.8, depth=2.0, rcon=20.0)),
    ("RATTractive DEPTHofwell=0", "REPEl=0.8 RATTractive=1.8", dict(repel=0.8, ratt=1.8)),
    ("RATTractive with REPEl=0", "REPEl=0 RATTractive=2 DEPTHofwell=1", dict(repel=0.0, ratt=2.0, depth=1.0)),
]
SOFT_DEFAULTS = dict(DEFAULTS, repel=0.0, rcon=100.0, rexp=2, irexp=2, inhibit=0.25, ratt=0.0, depth=0.0)


def soft_energy(o, r2, a, b, rmin, floor2):
    """Pair energy of the repulsive (RATTractive 0) or attractive kernel at squared distance r2."""
    if o["ratt"] <= 1e-10:
        rr = o["repel"] * rmin
        if o["irexp"] == 2:
            delta = max(0.0, rr * rr - max(r2, floor2))
        else:
            delta = max(0.0, rr - max(np.sqrt(r2), np.sqrt(floor2)))
        return o["rcon"] * delta ** o["rexp"]
    eps = b * b / (4 * a)
    rm = (2 * a / b) ** (1 / 6)
    rrep, ratt, r = o["repel"] * rm, o["repel"] * o["ratt"] * rm, np.sqrt(r2)
    if r < rrep:
        return o["rcon"] * (rrep ** 2 - r2) ** 2
    if r >= ratt:
        return 0.0
    w = ratt - rm if r >= rm else rm - rrep
    in_well.add(r >= rm)
    return -o["depth"] * eps * (w * w - (r - rm) ** 2) ** 2 / w ** 4


def soft_reference(o, x, ncs=False):
    n = len(ATOMS)
    dist = bond_distance()
    img = x @ NCS_ROT.T + NCS_T if ncs else x
    e = 0.0
    grad = np.zeros((n, 3))
    for i in range(n):
        for j in range(i if ncs else i + 1, n):
            one4 = not ncs and dist[i, j] == 3
            if not ncs and not one4 and dist[i, j] < 3:
                continue
            d = x[i] - img[j]
            r2 = d @ d
            if not one4 and r2 >= o["cutnb"] ** 2:
                continue
            a, b, rmin = lj(ATOMS[i][2], ATOMS[j][2], one4)
            floor2 = 0.0 if o["ratt"] > 1e-10 else (o["inhibit"] * rmin) ** 2
            w = 0.5 if ncs and i == j else 1.0
            e += w * soft_energy(o, r2, a, b, rmin, floor2)
            if not ncs:
                s = max(r2, floor2)
                df = 2 * slope(lambda t: soft_energy(o, t, a, b, rmin, 0.0), s)
                grad[i] += df * d
                grad[j] -= df * d
    return e, grad


squeezed = 0.6 * x
for label, words, opts in SOFT_CASES:
    o = dict(SOFT_DEFAULTS, **opts)
    in_well = set()
    ev, grad = soft_reference(o, squeezed)
    (gv, ge, _, _), gg, log = engine(work, words, x=squeezed,
                                     extra="FLAGs EXCLude * INCLude VDW ELEC END\n"
                                     "TEST FIRSt SELEction=( all ) STEP=0.00001 TOL=0.0001 END\n")
    if abs(gv - ev) > 1e-11 * max(abs(ev), 1e-300) or (ev == 0.0) != (gv == 0.0):
        fails.append("%s: VDW engine %.15g, reference %.15g" % (label, gv, ev))
    if ge != 0.0:
        fails.append("%s: ELEC %.15g, none expected" % (label, ge))
    scale = max(np.abs(grad).max(), 1e-300)
    if np.abs(gg - grad).max() > 1e-9 * scale:
        fails.append("%s: gradient off by %.3g of the largest" % (label, np.abs(gg - grad).max() / scale))
    if "floor" not in label and "A total of    18 elements were within the tolerance" not in log:
        fails.append("%s: TEST FIRSt found deviations\n%s" % (label, log[log.find("TESTFD"):][:2000]))
    if (label == "REPEl=0.9" and not ev > 0.0) or (label == "RATTractive well" and in_well != {False, True}):
        fails.append("%s: the fixture misses part of the potential" % label)

# Strict NCS with a self image of the sodium, under the repulsion.
o = dict(SOFT_DEFAULTS, repel=1.6)
shifted = squeezed + np.array([4.0, 0.0, 0.0])
ev, _ = soft_reference(o, shifted, ncs=True)
(_, _, pv, pe), gg, log = engine(work, "REPEl=1.6", "PVDW PELE", NCS_WORDS, x=shifted)
if abs(pv - ev) > 1e-11 * abs(ev) or pe != 0.0:
    fails.append("NCS REPEl: PVDW %.15g PELE %.15g, reference %.15g and 0" % (pv, pe, ev))

# Bad exponents stop the run at the first evaluation.
for words, text in (("REPEl=0.9 REXPonent=3", " %ENBOND-ERR: EXPREP can only be 2 or 4"),
                    ("REPEl=0.9 IREXponent=3", " %ENBOND-ERR: EXIREP can only be 1 or 2"),
                    ("REPEl=0.9 RATTractive=1.5 IREXponent=1", " %ENBOND-ERR: EXIREP can only be 2"),
                    ("REPEl=0.9 RATTractive=1.5 REXPonent=4", " %ENBOND-ERR: EXPREP can only be 2")):
    rc, log = engine(work, words, check=False)
    if rc == 0 or text not in log.splitlines():
        fails.append("%s: expected the stop %r (status %d)" % (words, text, rc))

shutil.rmtree(work)
if fails:
    print("\n".join(fails))
    sys.exit(1)
print("%d option sets, %d repulsive and attractive sets and strict NCS images: energies and gradients as the "
      "numpy reference" % (len(CASES), len(SOFT_CASES)))
