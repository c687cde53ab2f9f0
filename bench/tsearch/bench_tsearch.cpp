// Cost of the V sweep (nsym^4 products per reflection) and of the shrinking
// transform, on the data that tsearch_peer.py gives numpy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

namespace {

using namespace qvx;

constexpr I8 HMAX = 14;
constexpr I8 NREF = 20000;

// Both benchmarks call this in one process, so the flag keeps the heap from being initialised
// twice.
void heap_once() {
  static bool ready = false;
  if (!ready) inithp();
  ready = true;
}

// The eight sign combinations of the axes, with half translations.
std::vector<I8> mmm_ops() {
  std::vector<I8> ops(192 * 12, 0);
  for (I8 j = 0; j < 8; ++j)
    for (I8 r = 0; r < 3; ++r) {
      // The operator number runs fastest, with stride 192 between matrix elements; elements 0 to 8
      // are the matrix and 9 to 11 the translation in 1/24. Operator j = 1 negates x and, as r = 2
      // looks at bit 0, shifts z by 12/24: (-x, y, z+1/2).
      ops[j + 192 * (r + 3 * r)] = (j >> r) & 1 ? -1 : 1;
      ops[j + 192 * (r + 9)] = ((j >> ((r + 1) % 3)) & 1) * 12;
    }
  return ops;
}

void BM_sweep_v(benchmark::State& st) {
  heap_once();
  std::vector<I8> h, k, l;
  // The full box has 29^3 = 24,389 points, so the size test in each loop header stops the fill at
  // exactly 20,000, partway through the layer c = 9.
  for (I8 c = -HMAX; c <= HMAX && static_cast<I8>(h.size()) < NREF; ++c)
    for (I8 b = -HMAX; b <= HMAX && static_cast<I8>(h.size()) < NREF; ++b)
      for (I8 a = -HMAX; a <= HMAX && static_cast<I8>(h.size()) < NREF; ++a) {
        h.push_back(a);
        k.push_back(b);
        l.push_back(c);
      }
  const I8 n = static_cast<I8>(h.size());
  std::vector<I8> mult(n, 1);
  const I8 nfcg[3] = {2 * HMAX + 1, 2 * HMAX + 1, 2 * HMAX + 1};
  std::vector<C8> fcg(static_cast<std::size_t>(nfcg[0] * nfcg[1] * nfcg[2]));
  for (std::size_t i = 0; i < fcg.size(); ++i)
    fcg[i] = C8(std::sin(0.37 * static_cast<R8>(i)), std::cos(0.11 * static_cast<R8>(i)));
  const std::vector<I8> ops = mmm_ops();
  std::vector<I8> ih(8), ik(8), il(8);
  std::vector<C8> ftil(8);
  // The sweep is given raw pointers, so the vectors above must outlive it. The last four are work
  // arrays with one element for each of the 8 operators.
  const TsSweep s{fcg.data(), nfcg, h.data(), k.data(), l.data(), mult.data(), nullptr, nullptr, n, false, false,
                  ops.data(), 192, 8, 24, ih.data(), ik.data(), il.data(), ftil.data()};
  // With HMAX = 14 the grid is 114 x 113 x 113. The first dimension is padded to 116 reals, which
  // is 58 = 114/2 + 1 complex values per row.
  const I8 g[3] = {8 * HMAX + 2, 8 * HMAX + 1, 8 * HMAX + 1};
  const I8 m[3] = {2 * ((g[0] + 3) / 2), g[1], g[2]};
  std::vector<C8> w(static_cast<std::size_t>(m[0] / 2 * m[1] * m[2]));
  for (auto _ : st) {
    dftssw3(m[0], m[1], m[2], g, w.data(), s);
    benchmark::DoNotOptimize(w[0]);
  }
}
BENCHMARK(BM_sweep_v)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_shrfft_50(benchmark::State& st) {
  heap_once();
  const I8 n[3] = {50, 50, 50}, u[3] = {1, 1, 1}, g[3] = {50, 50, 50};
  // Padded to 52 x 51 x 50, which makes 26 x 51 x 50 = 66,300 complex cells, each stored as two R4
  // values in w.
  const I8 m[3] = {2 * ((g[0] + 3) / 2), g[1] + 1, g[2]};
  const I8 cells = m[0] / 2 * m[1] * m[2];
  std::vector<R4> w(static_cast<std::size_t>(2 * cells));
  for (auto _ : st) {
    st.PauseTiming();
    // The transform writes its result over its input, so each pass needs the data rebuilt, outside
    // the timing.
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<R4>(std::sin(0.01 * static_cast<R8>(i)));
    st.ResumeTiming();
    shrfft(n, m, g, u, true, 2, w.data(), w.data());
    benchmark::DoNotOptimize(w[0]);
  }
}
BENCHMARK(BM_shrfft_50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
