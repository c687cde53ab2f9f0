#!/usr/bin/python3
"""bench_tsearch beside numpy on the same work: the quadruple products of the
V sweep (8 operators, 20,000 reflections) formed with einsum and added into
the same half grid (one pass), and irfftn of a 50^3 map (best of 20). No
result is compared.

    bench/tsearch/tsearch_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

np = pb.peer("numpy")
engine = {name.split("/")[0]: r["seconds"] for name, r in pb.gbench("bench_tsearch").items()}

rng = np.random.default_rng(1)
nref, nsym, hmax = 20000, 8, 14
img = rng.integers(-hmax, hmax + 1, (nref, nsym, 3))
amp = rng.uniform(-1, 1, (nref, nsym)) + 1j * rng.uniform(-1, 1, (nref, nsym))
G = (8 * hmax + 2, 8 * hmax + 1, 8 * hmax + 1)
w = np.zeros(G[2] * G[1] * (G[0] // 2 + 1), dtype=complex)


def sweep():
    for lo in range(0, nref, 500):
        a, ac, g = amp[lo:lo + 500], np.conj(amp[lo:lo + 500]), img[lo:lo + 500]
        c = np.einsum("np,nq,ns,nu->npqsu", ac, a, ac, a)
        idx = (g[:, None, None, None, :, :] - g[:, None, None, :, None, :] + g[:, None, :, None, None, :]
               - g[:, :, None, None, None, :])
        keep = idx[..., 0] >= 0
        flat = (idx[..., 2] % G[2]) * G[1] * (G[0] // 2 + 1) + (idx[..., 1] % G[1]) * (G[0] // 2 + 1) + idx[..., 0]
        np.add.at(w, flat[keep], c[keep])


half = rng.uniform(-1, 1, (50, 50, 26)) + 1j * rng.uniform(-1, 1, (50, 50, 26))
pb.result("V sweep, 8 operators, 20,000 reflections", engine["BM_sweep_v"], "numpy", pb.best(sweep, 1))
pb.result("shrinking transform of a 50^3 map", engine["BM_shrfft_50"], "numpy",
          pb.best(lambda: np.fft.irfftn(half, s=(50, 50, 50)), 20))
