#!/usr/bin/python3
"""Forty DO statements over 10^6 reflections (P1, cell 100 x 110 x 120 A,
h 0..99, k 0..99, l 1..100, so that no two are Friedel mates) against numpy
on the same arrays: arithmetic, the element-wise functions, reflection
attributes and selections, each written into W (REAL) or FC2 (COMP) from
FOBS, FPART (COMP) and V (REAL). The engine's time per statement is the
processor time ($CPU) around REPEAT copies of it, over REPEAT (best of three
runs); numpy computes each expression into preallocated output where it can.
"^" is the principal power exp(b log a) (0 for a zero base), which numpy forms
the same way for the positive real base here, not as a square.
One result line per statement and one for all of them; no result is compared.

usage: do_statement.py BUILD_DIR"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
REPEAT = 5
h, k, l = (a.ravel() for a in np.meshgrid(np.arange(100), np.arange(100), np.arange(1, 101), indexing="ij"))
n = h.size
amp = 10.0 + (h % 7)
phase = (13.0 * k) % 360.0
amp2 = 5.0 + (l % 11)
phase2 = (7.0 * h + 3.0 * l) % 360.0
vb = 1.0 + (k % 5) * 0.5

fobs = amp * np.exp(1j * np.radians(phase))
fpart = amp2 * np.exp(1j * np.radians(phase2))
frac = np.diag([1 / 100.0, 1 / 110.0, 1 / 120.0])
hkl = np.stack([h, k, l], axis=1).astype(float)
hf, kf, lf = (x.astype(float) for x in (h, k, l))
w = np.empty(n)
fc2 = np.empty(n, complex)


def s2():
    s = hkl @ frac
    return np.einsum("ij,ij->i", s, s)


def deg(z):
    return np.mod(np.angle(z, deg=True), 360.0)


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
     lambda: np.multiply(np.abs(fobs), np.exp(1j * np.radians(deg(fpart))), out=fc2)),
    ("FC2 = COMPLEX(REAL(FOBS), IMAG(FPART))", "ALL", lambda: np.add(fobs.real, 1j * fpart.imag, out=fc2)),
    ("W = SQRT(AMPLITUDE(FOBS))", "ALL", lambda: np.sqrt(np.abs(fobs), out=w)),
    ("W = LOG(AMPLITUDE(FOBS))", "ALL", lambda: np.log(np.abs(fobs), out=w)),
    ("W = EXP(-AMPLITUDE(FOBS)/100)", "ALL", lambda: np.exp(-np.abs(fobs) / 100, out=w)),
    ("W = SIN(PHASE(FOBS))", "ALL", lambda: np.sin(np.radians(deg(fobs)), out=w)),
    ("W = COS(PHASE(FOBS))", "ALL", lambda: np.cos(np.radians(deg(fobs)), out=w)),
    ("W = D", "ALL", lambda: np.divide(1.0, np.sqrt(s2()), out=w)),
    ("W = S", "ALL", lambda: np.sqrt(s2(), out=w)),
    ("W = 1/(S*S)", "ALL", lambda: np.divide(1.0, s2(), out=w)),
    ("W = H + K + L", "ALL", lambda: np.add(hf + kf, lf, out=w)),
    ("W = MOD(H, 3)", "ALL", lambda: np.fmod(hf, 3.0, out=w)),
    ("W = AMPLITUDE(FOBS)^2", "ALL", lambda: np.exp(2.0 * np.log(np.abs(fobs)), out=w)),
    ("W = MAX(AMPLITUDE(FOBS), AMPLITUDE(FPART))", "ALL", lambda: np.maximum(np.abs(fobs), np.abs(fpart), out=w)),
    ("W = MIN(AMPLITUDE(FOBS), 12)", "ALL", lambda: np.minimum(np.abs(fobs), 12.0, out=w)),
    ("W = STEP(AMPLITUDE(FOBS) - 12)", "ALL", lambda: np.copyto(w, (np.abs(fobs) - 12 > 0).astype(float))),
    ("W = INT(AMPLITUDE(FOBS))", "ALL", lambda: np.trunc(np.abs(fobs), out=w)),
    ("W = SIGN(REAL(FOBS))", "ALL", lambda: np.copyto(w, np.where(fobs.real < 0, -1.0, 1.0))),
    ("W = AMPLITUDE(FOBS - FPART)", "ALL", lambda: np.abs(fobs - fpart, out=w)),
    ("W = ABS(AMPLITUDE(FOBS) - AMPLITUDE(FPART))", "ALL", lambda: np.abs(np.abs(fobs) - np.abs(fpart), out=w)),
    ("W = TAN(PHASE(FOBS)/4)", "ALL", lambda: np.tan(np.radians(deg(fobs) / 4), out=w)),
    ("W = ATAN(REAL(FOBS)/AMPLITUDE(FOBS))", "ALL", lambda: np.copyto(w, np.degrees(np.arctan(fobs.real / np.abs(fobs))))),
    ("W = V*AMPLITUDE(FOBS)", "ALL", lambda: np.multiply(vb, np.abs(fobs), out=w)),
    ("FC2 = FOBS*EXP(-V*S*S/4)", "ALL", lambda: np.multiply(fobs, np.exp(-vb * s2() / 4), out=fc2)),
    ("FC2 = FOBS", "AMPLITUDE(FOBS) > 12", lambda: into(np.abs(fobs) > 12, fc2, fobs)),
    ("W = 1", "(L > 50) AND (H < 30)", lambda: np.copyto(w, 1.0, where=(lf > 50) & (hf < 30))),
    ("FC2 = FOBS + FPART", "D > 3", lambda: into(1 / np.sqrt(s2()) > 3, fc2, fobs + fpart)),
    ("W = AMPLITUDE(FOBS)/V", "V > 1", lambda: into(vb > 1, w, np.abs(fobs) / vb)),
    ("W = 2*AMPLITUDE(FOBS) - AMPLITUDE(FPART)", "(AMPLITUDE(FPART) < 15) OR (L < 20)",
     lambda: into((np.abs(fpart) < 15) | (lf < 20), w, 2 * np.abs(fobs) - np.abs(fpart))),
]
CPU = re.compile(r"^CPU(\d+)\s+(\S+)$", re.M)


def engine_seconds():
    text = "SET MESSage=QUIEt END\nXRAY A=100 B=110 C=120\n REFLection @in.hkl END\n ?\n"
    for i, (stmt, sele, _) in enumerate(CASES):
        text += " DISPlay CPU%d $CPU[F14.6]\n%s DISPlay CPU%d $CPU[F14.6]\n" % (
            2 * i, (" DO (%s) (%s)\n" % (stmt, sele)) * REPEAT, 2 * i + 1)
    text += "END\nSTOP\n"
    t = {int(i): float(v) for i, v in CPU.findall(pb.engine(text).out)}
    return [(t[2 * i + 1] - t[2 * i]) / REPEAT for i in range(len(CASES))]


with open(os.path.join(pb.scratch(), "in.hkl"), "w") as f:
    f.write(" NREFlection=%10d\n" % n)
    for name, kind in (("FOBS", "COMP"), ("FPART", "COMP"), ("V", "REAL"), ("W", "REAL"), ("FC2", "COMP")):
        f.write(" DECLare NAME=%s DOMAin=RECIprocal TYPE=%s END\n" % (name, kind))
    f.writelines(" INDE %5d%5d%5d FOBS= %9.3f %9.3f FPART= %9.3f %9.3f V= %5.2f W= 0 FC2= 0 0\n" % r
                 for r in zip(h, k, l, amp, phase, amp2, phase2, vb))
runs = [engine_seconds() for _ in range(3)]
ours = [min(r[i] for r in runs) for i in range(len(CASES))]
peer = [pb.best(f, 7) for _, _, f in CASES]

for (stmt, sele, _), a, b in zip(CASES, ours, peer):
    pb.result("DO (%s) (%s)" % (stmt, sele), a, "numpy", b)
pb.result("DO, all %d statements over 10^6" % len(CASES), sum(ours), "numpy", sum(peer))
