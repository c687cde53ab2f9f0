// AMPLITUDE, EXP and "/" of the expression language over 10^6 complex
// elements. The operands are the arrays that numpy_compare.py builds for
// numpy: a(i) = (10 sin(0.37 i) + 0.1, 10 cos(1.3 i)), b(i) = (3 cos(0.71 i)
// + 0.5, 2 sin(0.23 i) + 0.1). The operations work in place, so each pass
// starts from a fresh copy of the operands outside the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/xray/reflections/xdo_math.hpp"

namespace {

using qvx::C8;
using qvx::I8;

constexpr I8 N = 1000000;

std::vector<C8> operands() {
  std::vector<C8> v(2 * N);
  for (I8 i = 0; i < N; ++i) {
    const double x = static_cast<double>(i);
    v[static_cast<std::size_t>(i)] = C8(10 * std::sin(0.37 * x) + 0.1, 10 * std::cos(1.3 * x));
    v[static_cast<std::size_t>(N + i)] = C8(3 * std::cos(0.71 * x) + 0.5, 2 * std::sin(0.23 * x) + 0.1);
  }
  return v;
}

template <void (*Op)(I8&, I8, C8*, I8)>
void run(benchmark::State& st, I8 levels) {
  const std::vector<C8> fresh = operands();
  std::vector<C8> v = fresh;
  for (auto _ : st) {
    st.PauseTiming();
    v = fresh;
    st.ResumeTiming();
    I8 sp = levels;
    Op(sp, 2, v.data(), N);
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * N);
}

void BM_amplitude(benchmark::State& st) { run<qvx::xdoabs>(st, 1); }
void BM_exp(benchmark::State& st) { run<qvx::xdoexp>(st, 1); }
void BM_divide(benchmark::State& st) { run<qvx::xdodivi>(st, 2); }

BENCHMARK(BM_amplitude)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_exp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_divide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
