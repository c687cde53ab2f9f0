"""Runs the loop functions of DO (ADD, MULTIPLY, INTEGRATE, MAXIMIZE,
IMAXIMIZE) with integer and non-integer steps over a few reflections with
different W, and compares every element with a numpy evaluation of the same
sums: the loop variable stepped by repeated addition from the lower bound
while it stays within 1e-10 of the upper one, at least one pass, the
trapezoid rule for INTEGRATE. Each result is written as two integers (its
first four decimals and the six after them) to escape the output format, and
must agree to 1e-9 relative. Exits 77 when numpy is not installed.
"""
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: loop-function peer check skipped")
    sys.exit(77)

from check_reduction import as_two_integers, from_two_integers, integer_records, run

TOLERANCE = 1e-10  # the bounds are inclusive within this
W = np.array([1.23, 4.56, 7.89, 2.5, 0.75])


def values(lower, upper, step):
    """The loop variable's values, stepped as the engine steps it."""
    xs, x = [lower], lower
    while x + step <= upper + TOLERANCE:
        x += step
        xs.append(x)
    return xs


def add(lo, hi, st, f):
    xs = values(lo, hi, st)
    acc = f(xs[0])
    for x in xs[1:]:
        acc = acc + f(x)
    return acc


def multiply(lo, hi, st, f):
    xs = values(lo, hi, st)
    acc = f(xs[0])
    for x in xs[1:]:
        acc = acc * f(x)
    return acc


def integrate(lo, hi, st, f):
    xs = values(lo, hi, st)
    if len(xs) == 1:
        return f(xs[0]) * 0.5  # a single value is halved and not scaled
    acc = f(xs[0]) * 0.5
    for x in xs[1:-1]:
        acc = acc + f(x)
    return (acc + f(xs[-1]) * 0.5) * st


def maximize(lo, hi, st, f):
    return np.max([f(x) for x in values(lo, hi, st)], axis=0)


def imaximize(lo, hi, st, f):
    xs = values(lo, hi, st)
    return np.array(xs)[np.argmax([f(x) for x in xs], axis=0)]  # the first maximum wins


# name: (expression, numpy value)
CASES = {
    "A1": ("ADD[_i,1,10,1](_i)", lambda: add(1, 10, 1, lambda i: np.full(len(W), float(i)))),
    "A2": ("ADD[_i,0,1,0.1](W*_i)", lambda: add(0, 1, 0.1, lambda i: W * i)),
    "A3": ("ADD[_i,0,1,1e-5](1)", lambda: add(0, 1, 1e-5, lambda i: np.ones(len(W)))),
    "A4": ("3 + ADD[_i,5,1,1](_i*W)", lambda: 3 + add(5, 1, 1, lambda i: i * W)),
    "A5": ("ADD[_i,1,2,1](ADD[_j,0,1,0.2](_i*_j*W))",
           lambda: add(1, 2, 1, lambda i: add(0, 1, 0.2, lambda j: i * j * W))),
    "M1": ("MULTIPLY[_i,0.5,2,0.25](1 + _i/W)", lambda: multiply(0.5, 2, 0.25, lambda i: 1 + i / W)),
    "I1": ("INTEGRATE[_x,0,1,0.3](W*_x*_x)", lambda: integrate(0, 1, 0.3, lambda x: W * x * x)),
    "I2": ("INTEGRATE[_x,0,2,0.01](EXP(-W*_x))", lambda: integrate(0, 2, 0.01, lambda x: np.exp(-W * x))),
    "I3": ("INTEGRATE[_x,3,1,1](W)", lambda: integrate(3, 1, 1, lambda x: W)),
    "X1": ("MAXIMIZE[_x,0,10,0.7](-(_x - W)*(_x - W))",
           lambda: maximize(0, 10, 0.7, lambda x: -(x - W) * (x - W))),
    "X2": ("IMAXIMIZE[_x,0,10,0.7](-(_x - W)*(_x - W))",
           lambda: imaximize(0, 10, 0.7, lambda x: -(x - W) * (x - W))),
}


def script():
    text = "SET MESSage=QUIEt END\nXRAY A=10 B=10 C=10\n"
    text += " REFLection DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
    text += "".join("  INDE %d 0 0 W %r\n" % (i + 1, w) for i, w in enumerate(W))
    text += " END\n"
    return text + as_two_integers([(name, expr) for name, (expr, _) in CASES.items()], "loops.hkl") + "END\n"


def main():
    with tempfile.TemporaryDirectory() as tmp:
        run(sys.argv[1], script(), tmp)
        recs = integer_records(tmp + "/loops.hkl")
    bad = 0
    for name, (expr, peer) in CASES.items():
        want = peer()
        for i in range(len(W)):
            got = from_two_integers(recs[(i + 1, 0, 0)], name)
            if abs(got - want[i]) > 1e-9 * max(1.0, abs(want[i])):
                bad += 1
                print("%s W=%g: %s gives %.12g, numpy %.12g" % (name, W[i], expr, got, want[i]))
    print("%d loop expressions over %d reflections, %d differ" % (len(CASES), len(W), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
