// The PARAmeter statement over parameter files of many entries: bonded
// entries appended and ordered at END, nonbonded slots with their pair
// tables, and the binary search of an ordered table.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/param.hpp"

namespace {

using namespace qvx;
using qvx_bench::feed;

// A type name of up to four characters, distinct for 0 <= i < 36^3.
std::string type(I8 i) {
  const char* d = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s = "T";
  for (int k = 0; k < 3; ++k, i /= 36) s += d[i % 36];
  return s;
}

void run_statement(benchmark::State& state, const std::string& text) {
  timer.wrnlev = 4;
  for (auto _ : state) {
    state.PauseTiming();
    parini();
    feed(text);
    nextwd("DURurure>");
    state.ResumeTiming();
    parrdr();
  }
}

// n dihedral entries of three terms each (given in descending key order) and
// n/20 bonds and angles.
void BM_BondedEntries(benchmark::State& state) {
  const I8 n = state.range(0);
  std::string text = "PARAmeter\n";
  for (I8 i = n - 1; i >= 0; --i)
    text += "DIHEdral C " + type(i) + " " + type(i) + " C MULTiple 3 1 1 0 2 2 180 3 3 0\n";
  for (I8 i = 0; i < n / 20; ++i) {
    text += "BOND " + type(i) + " CA 340 1.09\n";
    text += "ANGLe " + type(i) + " CA HA 35 110 UB 5 2.1\n";
  }
  text += "END\n";
  run_statement(state, text);
  state.counters["entries"] = static_cast<double>(ipara.NDIHEPAR + ipara.NBONDPAR + ipara.NANGLPAR);
}

// n type-based nonbonded slots: each pairs with every slot before it.
void BM_NonbondedSlots(benchmark::State& state) {
  const I8 n = state.range(0);
  std::string text = "PARAmeter\n";
  for (I8 i = 0; i < n; ++i) text += "NONBonded " + type(i) + " 0.1 " + std::to_string(2.0 + 0.001 * i) + " 0.05 3\n";
  text += "END\n";
  run_statement(state, text);
}

// Look-ups of every key of an ordered table of 30000 runs of three terms.
void BM_FindDihedral(benchmark::State& state) {
  const I8 n = 30000;
  std::string text = "PARAmeter\n";
  for (I8 i = 0; i < n; ++i) text += "DIHEdral C " + type(i) + " " + type(i) + " C MULTiple 3 1 1 0 2 2 180 3 3 0\n";
  text += "END\n";
  timer.wrnlev = 4;
  parini();
  feed(text);
  nextwd("DURurure>");
  parrdr();
  for (auto _ : state) {
    I8 found = 0;
    for (I8 i = 0; i < n; ++i) {
      Name4 k[4] = {Name4("C"), Name4(type(i)), Name4(type(i)), Name4("C")};
      found += parfind(PAR_DIHE, k) != 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_BondedEntries)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NonbondedSlots)->Arg(100)->Arg(500)->Arg(1500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindDihedral)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
