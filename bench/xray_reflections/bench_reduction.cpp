// The reduction's sort of 10^6 reflections on its six keys, and GENErate of a
// complete set from an empty one, each in-process so that reduction_sort.py and
// reflection_sets.py can set them beside numpy's lexsort and gemmi's Miller
// array without the engine's start-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sort.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"

namespace {

using qvx::I8;

// Reflection i (from 0) of the sort's data: random indices in an 81 x 93 x 107
// box (a 60 x 70 x 80 A cell at 1.5 A) from a counter hash that
// reduction_sort.py repeats, with (|h|, |k|, |l|) as the representative, as in
// P2(1)2(1)2(1). The box holds fewer points than reflections, so whole key
// rows repeat and storage order decides between them.
struct Reflection {
  I8 h, k, l;
};
Reflection reflection(std::uint64_t i) {
  std::uint64_t v = (i + 1) * 0x9E3779B97F4A7C15ull;
  v ^= v >> 29;
  v *= 0xBF58476D1CE4E5B9ull;
  v ^= v >> 32;
  return {static_cast<I8>(v % 81) - 40, static_cast<I8>((v >> 21) % 93) - 46, static_cast<I8>((v >> 42) % 107) - 53};
}

void BM_ReductionSort(benchmark::State& st) {
  qvx_bench::feed("");
  const I8 n = st.range(0);
  // new l, k, h, then incoming l, k, h, from item 1, as the reduction lays them out
  std::vector<std::vector<I8>> keys(6, std::vector<I8>(static_cast<std::size_t>(n) + 1));
  for (I8 i = 0; i < n; ++i) {
    const Reflection r = reflection(static_cast<std::uint64_t>(i));
    const I8 row[6] = {std::abs(r.l), std::abs(r.k), std::abs(r.h), r.l, r.k, r.h};
    for (int c = 0; c < 6; ++c) keys[c][i + 1] = row[c];
  }
  I8* ptrs[6];
  for (int c = 0; c < 6; ++c) ptrs[c] = keys[c].data();
  std::vector<I8> perm(static_cast<std::size_t>(n) + 1);
  for (auto _ : st) {
    qvx::sortp_keys(n, perm.data(), ptrs, 6);
    benchmark::DoNotOptimize(perm.data());
  }
  // The permutation's fingerprint, sum of q perm(q) below 2^52 (exact in the
  // counter's double), for the peer's comparison.
  std::uint64_t sum = 0;
  for (I8 q = 1; q <= n; ++q) sum += static_cast<std::uint64_t>(q) * static_cast<std::uint64_t>(perm[q]);
  st.counters["fingerprint"] = static_cast<double>(sum & ((1ull << 52) - 1));
}
BENCHMARK(BM_ReductionSort)->Arg(1000000)->Unit(benchmark::kMillisecond);

// GENErate to 1.5 A in a P6(1) cell of 63.4 x 63.4 x 83.8 A, the statement as
// the XRAY block reads it, each time from an empty reflection set without
// storage.
void BM_Generate(benchmark::State& st) {
  qvx_bench::Quiet quiet;
  qvx_bench::feed("STOP\n");  // opens the output unit
  qvx::engine_reset();        // a started engine
  qvx_bench::feed(
      "SET MESSage=QUIEt END\nXRAY A=63.4 B=63.4 C=83.8 GAMMa=120\n"
      " SYMMetry=(X,Y,Z) SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3)\n"
      " SYMMetry=(-X,-Y,Z+1/2) SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)\nEND\nSTOP\n");
  qvx::run_statements();
  for (auto _ : st) {
    st.PauseTiming();
    qvx::xraref(0);
    qvx_bench::feed(" GENErate INFInity 1.5\nEND\n");
    st.ResumeTiming();
    qvx::xray();
  }
  st.counters["reflections"] = static_cast<double>(qvx::ixcryst.refl_count);
  qvx::xraref(0);
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);

}  // namespace
