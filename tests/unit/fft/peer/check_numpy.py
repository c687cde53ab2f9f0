#!/usr/bin/python3
"""The FFT layer against numpy.fft on random data.

fft3c is the unnormalised positive-exponent transform: numpy's ifftn times the
number of points, on the box without its padding (which must come back as it
went in). sfft1c is ifft times n; sfft1cr is irfft times n of the half spectrum.
fft3rc2 is the conjugate of rfftn halving the slowest axis; fft3cr2 is irfftn
times the number of points (its top plane is scratch and not compared).
Usage: check_numpy.py DRIVER
"""
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed for /usr/bin/python3: peer check skipped")
    sys.exit(77)

rng = np.random.default_rng(20261218)
requests = []
expected = []  # (kind, array) in the order of the driver's output

# 3-D boxes: (ld1, ld2, n1, n2, n3), first axis fastest.
for ld1, ld2, n1, n2, n3 in [(13, 16, 12, 15, 10), (31, 31, 30, 30, 30), (7, 5, 5, 4, 9), (65, 49, 64, 48, 2)]:
    box = rng.uniform(-1, 1, (n3, ld2, ld1)) + 1j * rng.uniform(-1, 1, (n3, ld2, ld1))
    want = box.copy()
    inner = box[:, :n2, :n1]
    want[:, :n2, :n1] = np.fft.ifftn(inner) * inner.size
    flat = box.reshape(-1)
    requests.append(f"3C {ld1} {ld2} {n1} {n2} {n3}\n" +
                    "".join(f"{v.real!r} {v.imag!r}\n" for v in flat))
    expected.append(("3C", want.reshape(-1)))

# Half-spectrum boxes: the real data packed two planes per complex element.
def half_box(ld1, ld2, n3):
    return rng.uniform(-1, 1, (n3 // 2 + 1, ld2, ld1)) + 1j * rng.uniform(-1, 1, (n3 // 2 + 1, ld2, ld1))


for ld1, ld2, n1, n2, n3 in [(13, 16, 12, 15, 10), (30, 30, 30, 30, 32), (7, 5, 5, 4, 2), (9, 1, 9, 1, 12),
                             (64, 48, 64, 48, 36)]:
    r = rng.uniform(-1, 1, (n3, n2, n1))
    spectrum = np.conj(np.fft.rfftn(r, axes=(2, 1, 0)))  # positive exponent, slowest axis halved
    box = half_box(ld1, ld2, n3)
    box[:n3 // 2, :n2, :n1] = r[0::2] + 1j * r[1::2]
    want = box.copy()
    want[:, :n2, :n1] = spectrum
    requests.append(f"3RC {ld1} {ld2} {n1} {n2} {n3}\n" +
                    "".join(f"{v.real!r} {v.imag!r}\n" for v in box.reshape(-1)))
    expected.append(("3RC", want.reshape(-1)))
    box = half_box(ld1, ld2, n3)
    box[:, :n2, :n1] = spectrum
    back = np.fft.irfftn(spectrum, s=(n1, n2, n3), axes=(2, 1, 0)) * r.size
    want = box.copy()
    want[:n3 // 2, :n2, :n1] = back[0::2] + 1j * back[1::2]
    want[n3 // 2] = np.nan
    requests.append(f"3CR {ld1} {ld2} {n1} {n2} {n3}\n" +
                    "".join(f"{v.real!r} {v.imag!r}\n" for v in box.reshape(-1)))
    expected.append(("3CR", want.reshape(-1)))

# 1-D lengths of the translation searches and a few others.
for n in [2, 3, 5, 12, 45, 64, 100, 243, 250, 256, 270, 360, 1000]:
    c = (rng.uniform(-1, 1, n) + 1j * rng.uniform(-1, 1, n)).astype(np.complex64)
    requests.append(f"1C {n}\n" + "".join(f"{float(v.real)!r} {float(v.imag)!r}\n" for v in c))
    expected.append(("1C", np.fft.ifft(c.astype(np.complex128)) * n))
    h = (rng.uniform(-1, 1, n // 2 + 1) + 1j * rng.uniform(-1, 1, n // 2 + 1)).astype(np.complex64)
    requests.append(f"1CR {n}\n" + "".join(f"{float(v.real)!r} {float(v.imag)!r}\n" for v in h))
    hh = h.astype(np.complex128)
    hh[0] = hh[0].real
    if n % 2 == 0:
        hh[-1] = hh[-1].real
    expected.append(("1CR", np.fft.irfft(hh, n) * n))

run = subprocess.run([sys.argv[1]], input="".join(requests), capture_output=True, text=True)
if run.returncode != 0:
    print("driver failed:", run.stderr)
    sys.exit(1)
lines = run.stdout.split("\n")
pos = 0
worst = {"3C": 0.0, "3RC": 0.0, "3CR": 0.0, "1C": 0.0, "1CR": 0.0}
for kind, want in expected:
    got_lines = lines[pos:pos + want.size]
    pos += want.size
    if kind == "1CR":
        got = np.array([float(s) for s in got_lines])
    else:
        pairs = np.array([[float(t) for t in s.split()] for s in got_lines])
        got = pairs[:, 0] + 1j * pairs[:, 1]
    kept = ~np.isnan(want)
    got, want = got[kept], want[kept]
    rel = np.max(np.abs(got - want)) / max(1.0, np.max(np.abs(want)))
    worst[kind] = max(worst[kind], rel)

limits = {"3C": 1e-13, "3RC": 1e-12, "3CR": 1e-12, "1C": 1e-5, "1CR": 1e-5}
failed = [k for k in worst if worst[k] > limits[k]]
for k in worst:
    print(f"{k}: largest error relative to the largest value {worst[k]:.3g} (limit {limits[k]:g})")
sys.exit(1 if failed else 0)
