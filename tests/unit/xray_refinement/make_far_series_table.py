"""Writes far_series_table.hpp: MLI and DMLI to 40 digits for 40 acentric
reflections whose intensity series is summed far out on the positive side
(x = sigma_I/Sigma - Io/sigma_I from about 40 to 240), where DMLI's
h = D^2/Sigma - Q/P cancels to about five digits, and the values
U((k + 1)/2, 1/2, z) = 2^((k+1)/2) H_k(sqrt(2 z)) of that series for k = 0..30
at four z of that range.

The reference sums the series itself with mpmath: P = sum_k (W K)^k/k! H_k(x)
and Q = dP/dK, with H_0 = sqrt(pi/2) exp(x^2/2) erfc(x/sqrt 2),
H_1 = 1 - x H_0 and H_(k+1) = (H_(k-1) - x H_k)/(k + 1). That forward
recurrence loses about log10(x^2/k) digits a step, so it runs at a working
precision of hundreds of digits; every value is computed at two working
precisions, which must agree to 45 digits, and the first reflection is also
integrated as P = int_0^inf I0(2 sqrt(W K t)) exp(-t^2/2 - x t) dt (and its
derivative in K) by mpmath's quadrature; the U values must agree with
mpmath's hyperu to 40 digits. The inputs are the exact doubles written into
the table.

Usage: /usr/bin/python3 make_far_series_table.py > far_series_table.hpp
"""
import math
import random
import sys

from mpmath import mp, mpf

D, SIGMA_DELTA = 0.3, 0.5
COUNT = 40
DEGREE = 0.017453292519943334
DIGITS = 40
# The forward recurrence loses at most about 5 digits a step over some 60
# steps; 400 digits leave ample room, 800 confirm it.
WORK, CHECK = 400, 800
AGREE = 45
# U far out, where the start order of its backward run once fell short.
U_AT, U_ORDERS = (2500.0, 5000.0, 20000.0, 28800.0), 31


def first_orders(x):
    """H_0 and H_1."""
    h0 = mp.sqrt(mp.pi / 2) * mp.erfc(x / mp.sqrt(2)) * mp.exp(x * x / 2)
    return h0, 1 - x * h0


def tricomi(z):
    """U((k + 1)/2, 1/2, z) for k < U_ORDERS from H_k(sqrt(2 z))."""
    x = mp.sqrt(2 * mpf(z))
    h_before, h_now = first_orders(x)
    out = [h_before * mp.sqrt(2), h_now * 2]
    for j in range(2, U_ORDERS):
        h_before, h_now = h_now, (h_before - x * h_now) / j
        out.append(h_now * mpf(2) ** (mpf(j + 1) / 2))
    return out


def series(x, w, k):
    """P and Q = dP/dK at the current precision, summed until the terms fall
    below 10^-(AGREE + 10) of P."""
    h_before, h_now = first_orders(x)
    c = w * k
    p, q, coef, last = h_before, mpf(0), mpf(1), mp.inf
    for j in range(1, 2000):
        coef *= c / j
        if j > 1:
            h_before, h_now = h_now, (h_before - x * h_now) / j
        t = coef * h_now
        p += t
        q += j * t / k
        if j > 10 and t < last and abs(t) < p * mpf(10) ** -(AGREE + 10):
            return p, q
        last = t
    raise RuntimeError("series did not converge")


def targets(io, si, re, im, integrate=False):
    """MLI and Re, Im of DMLI: Io^2/(2 si^2) + D^2 K/Sigma - ln(P/Sigma) and
    2 (D^2/Sigma - Q/P) Fc, with Sigma = sigma_Delta^2 (weight 1)."""
    io, si, re, im, d, sd = map(mpf, (io, si, re, im, D, SIGMA_DELTA))
    sig = sd * sd
    x, w, k = si / sig - io / si, si * d * d / (sig * sig), re * re + im * im
    if integrate:
        c = w * k
        weight = lambda t: mp.exp(-t * t / 2 - x * t)
        cuts = [0] + [mpf(2) ** j / x for j in range(8)] + [mp.inf]
        p = mp.quad(lambda t: mp.besseli(0, 2 * mp.sqrt(c * t)) * weight(t), cuts)
        q = mp.quad(lambda t: mp.sqrt(c * t) * mp.besseli(1, 2 * mp.sqrt(c * t)) * weight(t) / k, cuts)
    else:
        p, q = series(x, w, k)
    h = d * d / sig - q / p
    return io * io / (2 * si * si) + d * d * k / sig - mp.log(p / sig), 2 * h * re, 2 * h * im


def reflections():
    """A reflection whose DMLI an early start order of U once moved by 6.5e-10
    first, then draws of Io in -5..5, sigma_I in 10..60, W K in 1..250 and a
    phase, rounded as they would be written in a file."""
    rows = [(0.521837, 54.588779, 1.289068, 68.232)]
    rng = random.Random(20261227)
    w_per_si = D * D / SIGMA_DELTA**4
    while len(rows) < COUNT:
        io, si = round(rng.uniform(-5, 5), 6), round(rng.uniform(10, 60), 6)
        amp = round(math.sqrt(rng.uniform(1, 250) / (w_per_si * si)), 6)
        phase = round(rng.uniform(0, 360), 3)
        if w_per_si * si * amp * amp <= 250:
            rows.append((io, si, amp, phase))
    for io, si, amp, phase in rows:
        yield io, si, amp * math.cos(phase * DEGREE), amp * math.sin(phase * DEGREE)


def text(v):
    return mp.nstr(v, DIGITS, min_fixed=1, max_fixed=0) + "L"


def main():
    out = [
        "#pragma once",
        "// Made by make_far_intensity_table.py with mpmath; do not edit. MLI and DMLI",
        f"// to {DIGITS} digits for acentric reflections of statistical weight 1, D {D}",
        f"// and sigma_Delta {SIGMA_DELTA}, whose intensity series is summed far out on the",
        "// positive side.",
        '#include "engine/core/types.hpp"',
        "",
        "namespace qvx {",
        "",
        f"constexpr R8 FAR_D = {D}, FAR_SIGMA_DELTA = {SIGMA_DELTA};",
        "struct FarIntensity {",
        "  R8 io, si, re, im;",
        "  long double mli, dmli_re, dmli_im;",
        "};",
        "constexpr FarIntensity FAR_INTENSITY[] = {",
    ]
    xs = []
    for i, (io, si, re, im) in enumerate(reflections()):
        mp.dps = WORK
        want = targets(io, si, re, im)
        mp.dps = CHECK
        checks = [(targets(io, si, re, im), AGREE)]
        if i == 0:
            mp.dps = DIGITS + 10
            checks.append((targets(io, si, re, im, integrate=True), DIGITS))
        for other, agree in checks:
            for a, b in zip(want, other):
                if abs(a - b) > abs(b) * mpf(10) ** -agree:
                    raise RuntimeError(f"reflection {i}: {a} against {b}")
        mp.dps = WORK
        xs.append(float(mpf(si) / mpf(SIGMA_DELTA) ** 2 - mpf(io) / mpf(si)))
        out.append(f"    {{{io!r}, {si!r}, {re!r}, {im!r},")
        out.append(f"     {text(want[0])}, {text(want[1])},")
        out.append(f"     {text(want[2])}}},")
    out += ["};", "", f"constexpr int FAR_U_ORDERS = {U_ORDERS};", "struct FarU {", "  R8 z;",
            "  long double u[FAR_U_ORDERS];  // U((k + 1)/2, 1/2, z)", "};", "constexpr FarU FAR_U[] = {"]
    for z in U_AT:
        mp.dps = WORK
        u = tricomi(z)
        mp.dps = DIGITS + 10
        for k, v in enumerate(u):
            other = mp.hyperu(mpf(k + 1) / 2, mpf(1) / 2, mpf(z))
            if abs(v - other) > abs(other) * mpf(10) ** -DIGITS:
                raise RuntimeError(f"U at z {z}, order {k}: {v} against {other}")
        pairs = [", ".join(text(v) for v in u[i:i + 2]) for i in range(0, len(u), 2)]
        lines = ["     {" + pairs[0]] + ["      " + p for p in pairs[1:]]
        out.append(f"    {{{z!r},")
        out += [line + ("}}," if i == len(lines) - 1 else ",") for i, line in enumerate(lines)]
    out += ["};", "", "}  // namespace qvx", ""]
    sys.stdout.write("\n".join(out))
    print(f"x from {min(xs):.1f} to {max(xs):.1f}", file=sys.stderr)


if __name__ == "__main__":
    main()
