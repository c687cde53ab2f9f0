"""Compares the engine's resolution shells with an independent numpy
computation: N shells of equal reciprocal-space volume between two limits,
for 8 bins between 10 and 2 A and 20 bins between infinity and 1.5 A. The
limits are given as the statement stores them (1/d widened by 1e-10, an
infinite d as -2e-10) and must agree to 1e-12; every inner shell must enclose
the same volume. Exits 77 when numpy is not installed.
"""
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: resolution-shell peer check skipped")
    sys.exit(77)

CASES = [(8, 1 / 10 - 1e-10, 1 / 2 + 1e-10), (20, -2e-10, 1 / 1.5 + 1e-10)]


def expected(n, low, high):
    # Volumes of spheres of radius s, equally spaced from the high to the low limit.
    v = np.linspace(4 / 3 * np.pi * high ** 3, 4 / 3 * np.pi * low ** 3, n + 1)
    s = np.cbrt(v * 3 / (4 * np.pi))
    shells = s * s
    shells[-1] -= 1e-10
    shells[0] += 1e-10
    return shells


def main():
    text = "".join("BINS %d %r %r\n" % c for c in CASES)
    out = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    failed = False
    for (n, low, high), line in zip(CASES, out):
        got = np.array([float(x) for x in line.split()])
        want = expected(n, low, high)
        diff = np.max(np.abs(got - want))
        # Equal volumes between consecutive limits, the ends apart.
        r3 = np.sign(got) * np.abs(got) ** 1.5
        vols = -np.diff(r3[1:-1])
        spread = np.ptp(vols) / np.mean(vols) if len(vols) else 0.0
        print("%d bins: largest difference %.3g, relative volume spread %.3g" % (n, diff, spread))
        if got.shape != want.shape or diff > 1e-12 or spread > 1e-9:
            failed = True
    if len(out) != len(CASES):
        failed = True
    sys.exit(1 if failed else 0)


main()
