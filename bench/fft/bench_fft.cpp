// Cost of the FFT layer over FFTW itself: fft3c on a heap box against a direct
// FFTW plan on an FFTW-allocated array, for a 128^3 grid (and the padded
// 129 x 129 leading dimensions that the engine's AVOId rule gives it), plus
// the 1-D single-precision transforms of the translation searches.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>

#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R4;

void fill(C8* a, I8 n) {
  for (I8 i = 0; i < n; ++i) a[i] = C8(std::sin(0.001 * static_cast<double>(i)), std::cos(0.002 * static_cast<double>(i)));
}

void BM_fft3c_layer(benchmark::State& st) {
  static bool heap_ready = false;
  if (!heap_ready) {
    qvx::inithp();
    heap_ready = true;
  }
  const I8 n = st.range(0), ld = st.range(1);
  const I8 size = qvx::icplx8(ld * ld * n);
  I8 p = qvx::allhp(size);
  C8* box = qvx::hp<C8>(p);
  fill(box, ld * ld * n);
  I8 ierr = 0;
  qvx::fft3c(ld, ld, n, n, n, box, ierr);  // plan made outside the timing
  for (auto _ : st) {
    qvx::fft3c(ld, ld, n, n, n, box, ierr);
    benchmark::DoNotOptimize(box[0]);
  }
  qvx::frehp(p, size);
}
BENCHMARK(BM_fft3c_layer)->Args({128, 128})->Args({128, 129})->Unit(benchmark::kMillisecond);

void BM_fftw_direct(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  auto* a = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n) * n * n));
  fill(reinterpret_cast<C8*>(a), static_cast<I8>(n) * n * n);
  fftw_plan plan = fftw_plan_dft_3d(n, n, n, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (auto _ : st) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(a[0][0]);
  }
  fftw_destroy_plan(plan);
  fftw_free(a);
}
BENCHMARK(BM_fftw_direct)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_sfft1c_then_sfft1cr(benchmark::State& st) {
  const I8 n = st.range(0);
  static bool heap_ready = false;
  if (!heap_ready) {
    qvx::inithp();
    heap_ready = true;
  }
  std::vector<R4> c(static_cast<std::size_t>(2 * n + 4), 0.5f);
  I8 ierr = 0, w1 = 0, p1 = 0, w2 = 0, p2 = 0;
  for (auto _ : st) {
    qvx::sfft1c(n, c.data(), ierr, w1, p1);
    qvx::sfft1cr(n, c.data(), ierr, w2, p2);
    benchmark::DoNotOptimize(c[0]);
  }
  qvx::sfft1c(0, c.data(), ierr, w1, p1);
  qvx::sfft1cr(0, c.data(), ierr, w2, p2);
}
BENCHMARK(BM_sfft1c_then_sfft1cr)->Arg(240)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
