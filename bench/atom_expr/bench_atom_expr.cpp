// Atom-property statements over 1,000,000 atoms. Every iteration reads one
// statement (expression and selection) from a command file and runs it over
// all atoms, so the figure includes the selection of ( all ).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine//core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 NATOMS = 1000000;
// Files are written with the timer paused, so twenty statements per file mean one pause for every
// twenty iterations.
constexpr int COPIES = 20;  // statements per command file

// Fills the store once per process, so a later benchmark starts from whatever the earlier
// statements left in it.
void build() {
  static bool done = false;
  if (done) return;
  done = true;
  static const char* names[4] = {"N", "CA", "C", "O"};
  mtfres();
  for (I8 i = 1; i <= NATOMS; ++i) {
    cmtf.SEGID[i].set("A");
    // Four atoms share a residue, and the number wraps to stay within four digits: atom 39996 gets
    // 9999 and atom 39997 gets 1 again.
    cmtf.RESID[i].set(std::to_string((i - 1) / 4 % 9999 + 1));
    cmtf.RESNAME[i].set("GLY");
    cmtf.NAME[i].set(names[(i - 1) % 4]);
    mtf.MASS[i] = 12.011;
  }
  imtf.NATOM = NATOMS;
  // Has to run before the coordinates are set, because it unsets them.
  atmini(1, NATOMS);
  for (I8 i = 1; i <= NATOMS; ++i) {
    coord.X[i] = static_cast<R8>(i % 1000) * 0.01;
    coord.Y[i] = 1.0;
    coord.Z[i] = -1.0;
  }
}

void run(benchmark::State& state, void (*statement)(), const std::string& text) {
  build();
  timer.wrnlev = 4;  // no report lines
  // Statements not yet read from the current file; at zero the next iteration feeds a new one.
  int left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      qvx_bench::feed_lines(text, COPIES);
      left = COPIES;
      state.ResumeTiming();
    }
    // One iteration uses up exactly one statement: the keyword is taken here and the handler reads
    // the rest, which keeps the count in step with the stream.
    nextwd("B>");  // the statement keyword
    statement();
    --left;
  }
  // The counter is given per iteration; the flag makes the library multiply it by the iterations
  // and divide by the time.
  state.counters["atoms/s"] = benchmark::Counter(static_cast<double>(NATOMS), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DoShift(benchmark::State& s) { run(s, scdo, "DO ( x = x + 0.001 ) ( all )"); }
void BM_DoFormula(benchmark::State& s) { run(s, scdo, "DO ( b = sqrt(x^2 + y^2 + z^2) * 2 - mass / 12 ) ( all )"); }
void BM_DoStore(benchmark::State& s) { run(s, scdo, "DO ( store1 = max(x, y) ) ( all )"); }
void BM_DoName(benchmark::State& s) { run(s, scdo, "DO ( chemical = name ) ( all )"); }
void BM_Identity(benchmark::State& s) { run(s, sciden, "IDENtity ( store2 ) ( name CA )"); }
void BM_ShowRms(benchmark::State& s) { run(s, scshow, "SHOW RMS ( x ) ( all )"); }

BENCHMARK(BM_DoShift)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoFormula)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowRms)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
