#!/usr/bin/python3
"""bench_fft's 3-D transform of a 128^3 box through the engine's FFT layer
(its own leading dimensions, and the padded 129 x 129 of the AVOId rule)
beside a direct FFTW plan on the same grid, both from the same run of the
benchmark program. No result is compared.

    bench/fft/fftw_peer.py BUILD_DIR"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import peerbench as pb  # noqa: E402

engine = pb.gbench("bench_fft", "--benchmark_filter=BM_fft3c_layer|BM_fftw_direct")
fftw = engine["BM_fftw_direct/128"]["seconds"]
for ld in (128, 129):
    pb.result("fft3c, 128^3, leading dimensions %d" % ld, engine["BM_fft3c_layer/128/%d" % ld]["seconds"], "FFTW",
              fftw, detail="a direct plan on an FFTW-allocated array")
