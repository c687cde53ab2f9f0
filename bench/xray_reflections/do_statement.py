#!/usr/bin/python3
"""Forty DO statements over 10^6 reflections (P1, cell 100 x 110 x 120 A,
h 0..99, k 0..99, l 1..100, so that no two are Friedel mates) against numpy
on the same arrays: arithmetic, the element-wise functions, reflection
attributes and selections, each written into W (REAL) or FC2 (COMP) from
FOBS, FPART (COMP) and V (REAL). The engine's time per statement is the
processor time ($CPU) around REPEAT copies of it, over REPEAT (best of three
runs); numpy's is its processor time, best of seven calls, computing each
expression into preallocated output where it can.
numpy works with the language's own definitions: its angles in degrees with
PI = 3.1415926535898, PHASE with its offset of 1e-10 radians, comparisons that
take values within 1e-8 as equal, and FOBS and FPART made from the file's
amplitudes and phases as the reader makes them. "^" is the principal power
exp(b log a) (0 for a zero base), which numpy forms the same way for the
positive real base here, not as a square.
Each statement's result is compared through its sum weighted by the random
column R of the set, sum r_i w_i (both parts for FC2), which the engine forms
with SHOW after the statement: agreed when the engine's and numpy's sums are
within TOLERANCE of sum r_i |w_i|.
One result line per statement and one for all of them.

usage: do_statement.py BUILD_DIR"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
REPEAT = 5
# Both sides read the same values and use the same C library functions; the
# elements differ by the rounding of steps taken in another order (a few
# parts in 1e16), and the engine's running sum over 10^6 rows rounds by up to
# a few 1e-13 of the sum of magnitudes.
TOLERANCE = 1e-12
DEG2RAD, RAD2DEG = 0.017453292519943334, 57.295779513082195  # from PI = 3.1415926535898
TWOPI = 6.2831853071796
EQUAL = 1e-8  # the language's comparisons take values closer than this as equal
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
amp2 = 5.0 + (l % 11)
phase2 = (7.0 * h + 3.0 * l) % 360.0
vb = 1.0 + (k % 5) * 0.5
weight = np.random.default_rng(5).uniform(0.5, 1.5, n)


def polar(a, degrees):
    """A complex value as the reflection reader makes it from an amplitude and a phase."""
    z = np.empty(a.shape, complex)
    z.real, z.imag = a * np.cos(degrees * DEG2RAD), a * np.sin(degrees * DEG2RAD)
    return z


fobs = polar(amp, phase)
fpart = polar(amp2, phase2)
frac = np.diag([1 / 100.0, 1 / 110.0, 1 / 120.0])
hkl = np.stack([h, k, l], axis=1).astype(float)
hf, kf, lf = (x.astype(float) for x in (h, k, l))
w = np.empty(n)
fc2 = np.empty(n, complex)


def s2():
    s = hkl @ frac
    return np.einsum("ij,ij->i", s, s)


def deg(z):
    """PHASE: no part of these values is below 1e-10 in magnitude nor a real part exactly 0."""
    return np.fmod(np.arctan2(z.imag, z.real) + (TWOPI + 1e-10), TWOPI) * RAD2DEG


def above(a, b):
    return a - b > EQUAL


def into(mask, target, value):
    target[mask] = value[mask]


# (assignment, selection, numpy)
CASES = [
    ("W = AMPLITUDE(FOBS)*EXP(-0.5*S*S)", "ALL", lambda: np.multiply(np.abs(fobs), np.exp(-0.5 * s2()), out=w)),
    ("FC2 = FOBS", "ALL", lambda: np.copyto(fc2, fobs)),
    ("FC2 = FOBS + FPART", "ALL", lambda: np.add(fobs, fpart, out=fc2)),
    ("FC2 = FOBS - 2*FPART", "ALL", lambda: np.subtract(fobs, 2 * fpart, out=fc2)),
    ("FC2 = FOBS*FPART", "ALL", lambda: np.multiply(fobs, fpart, out=fc2)),
    ("FC2 = FOBS/(FPART + 1)", "ALL", lambda: np.divide(fobs, fpart + 1, out=fc2)),
    ("W = AMPLITUDE(FOBS)", "ALL", lambda: np.abs(fobs, out=w)),
    ("W = PHASE(FOBS)", "ALL", lambda: np.copyto(w, deg(fobs))),
    ("W = REAL(FOBS)", "ALL", lambda: np.copyto(w, fobs.real)),
    ("W = IMAG(FOBS)", "ALL", lambda: np.copyto(w, fobs.imag)),
    ("FC2 = CONJUGATE(FOBS)", "ALL", lambda: np.conjugate(fobs, out=fc2)),
    ("FC2 = COMBINE(AMPLITUDE(FOBS), PHASE(FPART))", "ALL",
     lambda: np.multiply(np.abs(fobs), np.exp(1j * (deg(fpart) * DEG2RAD)), out=fc2)),
    ("FC2 = COMPLEX(REAL(FOBS), IMAG(FPART))", "ALL", lambda: np.add(fobs.real, 1j * fpart.imag, out=fc2)),
    ("W = SQRT(AMPLITUDE(FOBS))", "ALL", lambda: np.sqrt(np.abs(fobs), out=w)),
    ("W = LOG(AMPLITUDE(FOBS))", "ALL", lambda: np.log(np.abs(fobs), out=w)),
    ("W = EXP(-AMPLITUDE(FOBS)/100)", "ALL", lambda: np.exp(-np.abs(fobs) / 100, out=w)),
    ("W = SIN(PHASE(FOBS))", "ALL", lambda: np.sin(deg(fobs) * DEG2RAD, out=w)),
    ("W = COS(PHASE(FOBS))", "ALL", lambda: np.cos(deg(fobs) * DEG2RAD, out=w)),
    ("W = D", "ALL", lambda: np.divide(1.0, np.sqrt(s2()), out=w)),
    ("W = S", "ALL", lambda: np.sqrt(s2(), out=w)),
    ("W = 1/(S*S)", "ALL", lambda: np.divide(1.0, s2(), out=w)),
    ("W = H + K + L", "ALL", lambda: np.add(h + k, l, out=w)),
    ("W = MOD(H, 3)", "ALL", lambda: np.fmod(hf, 3.0, out=w)),
    ("W = AMPLITUDE(FOBS)^2", "ALL", lambda: np.exp(2.0 * np.log(np.abs(fobs)), out=w)),
    ("W = MAX(AMPLITUDE(FOBS), AMPLITUDE(FPART))", "ALL", lambda: np.maximum(np.abs(fobs), np.abs(fpart), out=w)),
    ("W = MIN(AMPLITUDE(FOBS), 12)", "ALL", lambda: np.minimum(np.abs(fobs), 12.0, out=w)),
    ("W = STEP(AMPLITUDE(FOBS) - 12)", "ALL", lambda: np.copyto(w, (np.abs(fobs) - 12 > 0).astype(float))),
    ("W = INT(AMPLITUDE(FOBS))", "ALL", lambda: np.trunc(np.abs(fobs), out=w)),
    ("W = SIGN(REAL(FOBS))", "ALL", lambda: np.copyto(w, np.where(fobs.real < 0, -1.0, 1.0))),
    ("W = AMPLITUDE(FOBS - FPART)", "ALL", lambda: np.abs(fobs - fpart, out=w)),
    ("W = ABS(AMPLITUDE(FOBS) - AMPLITUDE(FPART))", "ALL", lambda: np.abs(np.abs(fobs) - np.abs(fpart), out=w)),
    ("W = TAN(PHASE(FOBS)/4)", "ALL", lambda: np.tan(deg(fobs) / 4 * DEG2RAD, out=w)),
    ("W = ATAN(REAL(FOBS)/AMPLITUDE(FOBS))", "ALL", lambda: np.multiply(np.arctan(fobs.real / np.abs(fobs)), RAD2DEG, out=w)),
    ("W = V*AMPLITUDE(FOBS)", "ALL", lambda: np.multiply(vb, np.abs(fobs), out=w)),
    ("FC2 = FOBS*EXP(-V*S*S/4)", "ALL", lambda: np.multiply(fobs, np.exp(-vb * s2() / 4), out=fc2)),
    ("FC2 = FOBS", "AMPLITUDE(FOBS) > 12", lambda: into(above(np.abs(fobs), 12), fc2, fobs)),
    ("W = 1", "(L > 50) AND (H < 30)", lambda: np.copyto(w, 1.0, where=above(lf, 50) & above(30, hf))),
    ("FC2 = FOBS + FPART", "D > 3", lambda: into(above(1 / np.sqrt(s2()), 3), fc2, fobs + fpart)),
    ("W = AMPLITUDE(FOBS)/V", "V > 1", lambda: into(above(vb, 1), w, np.abs(fobs) / vb)),
    ("W = 2*AMPLITUDE(FOBS) - AMPLITUDE(FPART)", "(AMPLITUDE(FPART) < 15) OR (L < 20)",
     lambda: into(above(15, np.abs(fpart)) | above(20, lf), w, 2 * np.abs(fobs) - np.abs(fpart))),
]
# What a row's two sides do, where the expression alone does not say it.
NOTES = {"W = H + K + L": "numpy adds the 8-byte integer indices the engine holds and converts where it stores; "}
CPU = re.compile(r"^CPU(\d+)\s+(\S+)$", re.M)
SUM = re.compile(r"^SUM(\d+)([RI])\s+(\S+)$", re.M)


def target(stmt):
    return stmt.split("=")[0].strip()


def fingerprint(i, stmt):
    """SHOW statements that display sum r_i w_i of the statement's target, part by part."""
    parts = ("R", "REAL"), ("I", "IMAG")
    return "".join(" SHOW SUM (%s(%s)*R) (ALL)\n DISPlay SUM%d%s $RESULT[E22.15]\n" % (f, target(stmt), i, p)
                   for p, f in parts[:2 if target(stmt) == "FC2" else 1])


def engine_run():
    """The seconds of each statement and the weighted sums of its result."""
    text = "SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n ?\n"
    for i, (stmt, sele, _) in enumerate(CASES):
        text += " DISPlay CPU%d $CPU[F14.6]\n%s DISPlay CPU%d $CPU[F14.6]\n%s" % (
            2 * i, (" DO (%s) (%s)\n" % (stmt, sele)) * REPEAT, 2 * i + 1, fingerprint(i, stmt))
    text += "END\nSTOP\n"
    out = pb.engine(text).out
    t = {int(i): float(v) for i, v in CPU.findall(out)}
    sums = {}
    for i, part, v in SUM.findall(out):
        sums[int(i)] = sums.get(int(i), 0) + float(v) * (1j if part == "I" else 1)
    return [(t[2 * i + 1] - t[2 * i]) / REPEAT for i in range(len(CASES))], [sums[i] for i in range(len(CASES))]


def numpy_case(f, stmt):
    """numpy's processor time for one statement, and the weighted sum of its result and of its magnitudes."""
    seconds = pb.best(f, 7, time.process_time)
    value = fc2 if target(stmt) == "FC2" else w
    return seconds, (weight * value).sum(), (weight * np.abs(value)).sum()


with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % n)
    for name, kind in (("FOBS", "COMP"), ("FPART", "COMP"), ("V", "REAL"), ("R", "REAL"), ("W", "REAL"),
                       ("FC2", "COMP")):
        f.write(" DECLare NAME=%s DOMAin=RECIprocal TYPE=%s END\n" % (name, kind))
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f FPART= %9.3f %9.3f V= %5.2f R= %r W= 0 FC2= 0 0\n" % r
                 for r in zip(h, k, l, amp, phase, amp2, phase2, vb, weight.tolist()))
runs = [engine_run() for _ in range(3)]
ours = [min(r[0][i] for r in runs) for i in range(len(CASES))]
peer = [numpy_case(f, stmt) for stmt, _, f in CASES]

agreed = []
for (stmt, sele, _), a, (b, want, size), got in zip(CASES, ours, peer, runs[-1][1]):
    off = abs(got - want) / size
    agreed.append(off <= TOLERANCE)
    pb.result("DO (%s) (%s)" % (stmt, sele), a, "numpy", b, agreed[-1],
              NOTES.get(stmt, "") + "weighted sums within %.1e of sum r|w| (tolerance %.0e)" % (off, TOLERANCE))
pb.result("DO, all %d statements over 10^6" % len(CASES), sum(ours), "numpy", sum(t for t, _, _ in peer),
          all(agreed), "every statement's weighted sum within %.0e of sum r|w|" % TOLERANCE)
