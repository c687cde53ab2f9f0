"""Writes 5000 random reflections of a P1 set (half of them given as the
Friedel mate of a hemisphere index, which the reduction brings back with the
conjugate value) as a STAR loop of H, K, L, the amplitude and the phase, puts
a data_ line in front and reads it with gemmi.cif and gemmi.as_refln_blocks.
Every input reflection must come back once, at its own index with its value
or at its Friedel mate with the conjugate, to the six significant digits
written (phases in radians). Exits 77 when gemmi or numpy is not installed.
"""
import math
import os
import random
import sys
import tempfile

try:
    import gemmi
    import numpy as np
except ImportError:
    print("gemmi or numpy is not installed for /usr/bin/python3: STAR peer check skipped")
    sys.exit(77)

from check_reduction import run

COUNT = 5000
CELL = (31.3, 37.7, 43.1)
TWO_PI = 2 * math.pi


def reflections(rnd):
    pool = [(h, k, l) for h in range(-12, 13) for k in range(-12, 13) for l in range(0, 14)
            if (l > 0 or k > 0 or (k == 0 and h > 0))]
    chosen = rnd.sample(pool, COUNT)
    return [tuple(-x for x in m) if rnd.random() < 0.5 else m for m in chosen]


def script(hkl, amp, phase):
    text = "XRAY\n A=%r B=%r C=%r\n REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n" % CELL
    text += "".join("  INDE %d %d %d FOBS %.4f %.4f\n" % (m + (a, p)) for m, a, p in zip(hkl, amp, phase))
    text += " END\n WRITe REFLection OUTPut=t.star\n"
    for label, obj in (("index_h", "H"), ("index_k", "K"), ("index_l", "L"), ("F_meas", "FOBS")):
        text += "  STAR LABEl=\"_refln.%s\" OBJEct=%s END\n" % (label, obj)
    text += "  STAR LABEl=\"_refln.phase_meas\" OBJEct=FOBS VALUe=PHAS END\n END\nEND\n"
    return text


def close(a, b):
    return abs(a - b) <= 5e-6 * max(abs(a), abs(b)) + 1e-9


def main():
    rnd = random.Random(74)
    hkl = reflections(rnd)
    # rounded as the script writes them, so that these are the engine's values
    amp = [round(rnd.uniform(0.5, 3000.0), 4) for _ in hkl]
    phase = [round(rnd.uniform(0.0, 360.0), 4) for _ in hkl]
    expect = {}
    for m, a, p in zip(hkl, amp, phase):
        r = math.radians(p) % TWO_PI
        expect[m] = (a, r)
        expect[tuple(-x for x in m)] = (a, (TWO_PI - r) % TWO_PI)
    with tempfile.TemporaryDirectory() as tmp:
        run(sys.argv[1], script(hkl, amp, phase), tmp)
        with open(os.path.join(tmp, "t.star")) as f:
            text = f.read()
    doc = gemmi.cif.read_string("data_engine\n" + text)
    blocks = gemmi.as_refln_blocks(doc)
    if len(blocks) != 1:
        sys.exit("expected one reflection block, gemmi found %d" % len(blocks))
    rb = blocks[0]
    miller = rb.make_miller_array()
    f = rb.make_float_array("F_meas")
    phi = rb.make_float_array("phase_meas")
    bad = []
    if len(miller) != COUNT:
        bad.append("%d rows for %d reflections" % (len(miller), COUNT))
    seen = set()
    for m, a, p in zip(miller, f, phi):
        m = tuple(int(x) for x in m)
        key = max(m, tuple(-x for x in m))
        if key in seen or m not in expect:
            bad.append("unexpected or repeated index %s" % (m,))
            continue
        seen.add(key)
        ea, ep = expect[m]
        dp = abs(p - ep)
        if not close(a, ea) or not (close(p, ep) or abs(dp - TWO_PI) < 5e-5 or (ep < 1e-5 and p < 1e-5)):
            bad.append("%s: amplitude %r phase %r, expected %r %r" % (m, a, p, ea, ep))
    if bad:
        sys.exit("%d mismatches, first: %s" % (len(bad), "; ".join(bad[:5])))
    print("STAR loop of %d reflections read by gemmi: indices and values agree" % COUNT)


main()
