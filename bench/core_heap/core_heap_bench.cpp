// Heap operations, new-atom initialisation, the generator and line I/O on units.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/core/arrays.hpp"
#include "scratch.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"

namespace {
using namespace qvx;

void BM_AllocFree(benchmark::State& st) {
  inithp();
  // The two sizes, 16 and 100,000 reals, show whether the cost of a pair of calls depends on the
  // length.
  const I8 n = st.range(0);
  for (auto _ : st) {
    I8 p = allhp(ireal8(n));
    benchmark::DoNotOptimize(hp<R8>(p));
    // The size is handed back with the index, and must be the one used to allocate.
    frehp(p, ireal8(n));
  }
}
BENCHMARK(BM_AllocFree)->Arg(16)->Arg(100000);

void BM_CharResize(benchmark::State& st) {
  inithp();
  for (auto _ : st) {
    I8 p = callhp(41, 5);
    // Grows the block from 41 to 610 elements and then shrinks it to 53. Each call names the
    // current count, so the final free passes 53, not the 41 it began with.
    p = creahp(p, 41, 610, 5);
    p = creahp(p, 610, 53, 5);
    cfrehp(p, 53, 5);
  }
}
BENCHMARK(BM_CharResize);

void BM_Ggubfs(benchmark::State& st) {
  // A fixed start makes each run draw the same sequence.
  ccseed.seed = 314159.0;
  for (auto _ : st) benchmark::DoNotOptimize(ggubfs());
}
BENCHMARK(BM_Ggubfs);

void BM_AtminiMillion(benchmark::State& st) {
  for (auto _ : st) atmini(1, MAXA);
}
BENCHMARK(BM_AtminiMillion)->Unit(benchmark::kMillisecond);

// 100,000 command lines through getlin, as a large restraint list arrives.
void BM_GetlinLines(benchmark::State& st) {
  I8 e = 0;
  vopen(0, "$$INITIAL$$", "", "", e);
  const std::string path = qvx_bench::scratch_file("lines");
  {
    // The file is written once, outside the timed loop.
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (int i = 0; i < 100000; ++i)
      std::fprintf(f, "assign (resid %d and name HA) (resid %d and name HN) 4.0 2.2 1.0\n", i, i + 1);
    std::fclose(f);
  }
  char line[LINMAX];
  for (auto _ : st) {
    // Opening the unit again starts each pass at the first line, so the figure covers one open and
    // one close besides the 100,000 reads.
    vopen(50, path, "FORMATTED", "READ", e);
    I8 len = 0;
    bool eof = false, err = false;
    while (!eof) getlin(50, line, VARMAX, len, eof, err);
    vclose(50, "KEEP", e);
  }
  ::unlink(path.c_str());
}
BENCHMARK(BM_GetlinLines)->Unit(benchmark::kMillisecond);

}  // namespace
