// Selections over 1,000,000 atoms: 100,000 residues of ten atoms in 10
// segments, bonds along each residue, one group per residue. Every
// iteration reads one selection from a command file and evaluates it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 NATOMS = 1000000;
// Taken from the support header so that the residue index computed in build() uses the same
// residue size as the shared atom builder.
constexpr I8 PER_RESIDUE = qvx_bench::RESIDUE_ATOMS;
constexpr int COPIES = 200;  // selections per command file

// The library may call a benchmark function several times while it settles on an iteration count,
// and all the benchmarks here use the same atoms. The static flag makes the million atoms only
// once per process.
void build() {
  static bool done = false;
  if (done) return;
  done = true;
  static const char* resnames[4] = {"ALA", "SER", "GLY", "LYS"};
  mtfres();
  imtf.NBOND = 0;
  imtf.NGRP = 0;
  for (I8 i = 1; i <= NATOMS; ++i) {
    // Zero-based residue index: atoms 1 to 10 give 0 and atom 11 gives 1, hence SER. The four
    // names take turns, so each covers 25,000 residues.
    const I8 r = (i - 1) / PER_RESIDUE;
    qvx_bench::chain_atom(i);
    cmtf.RESNAME[i].set(resnames[r % 4]);
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = NATOMS;
  imtf.NATOM = NATOMS;
  atmini(1, NATOMS);
  // Gives the 500,000 odd-numbered atoms zero coordinates; the even-numbered ones keep what atmini
  // left.
  for (I8 i = 1; i <= NATOMS; i += 2) coord.X[i] = coord.Y[i] = coord.Z[i] = 0.0;
}

void run(benchmark::State& state, const std::string& text) {
  build();
  timer.wrnlev = 4;  // no report line per selection
  std::vector<I8> flags(NATOMS, 0);
  I8 count = 0;
  int left = 0;
  for (auto _ : state) {
    // Refills the command stream with the clock stopped, at iterations 1, 201, 401 and so on. One
    // refill serves 200 selections, so the clock is seldom paused. The count must drop once per
    // selcta call, or reading would run past the copies supplied.
    if (left == 0) {
      state.PauseTiming();
      qvx_bench::feed_lines(text, COPIES);
      left = COPIES;
      state.ResumeTiming();
    }
    // The coordinate arrays are indexed from 1, so the + 1 makes element 0 of each pointer atom 1.
    selcta(flags.data(), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    --left;
    benchmark::DoNotOptimize(count);
  }
  state.counters["selected"] = static_cast<double>(count);
}

void BM_Name(benchmark::State& s) { run(s, "( name CA )"); }
void BM_Wildcard(benchmark::State& s) { run(s, "( name H* )"); }
void BM_AndOrNot(benchmark::State& s) { run(s, "( segid S003 and ( resname ALA or resname GLY ) and not hydrogen )"); }
void BM_ResidueRange(benchmark::State& s) { run(s, "( resid 100 : 2000 )"); }
void BM_Byresidue(benchmark::State& s) { run(s, "( byresidue ( name CA and resname LYS ) )"); }
void BM_Bonded(benchmark::State& s) { run(s, "( bonded name CA )"); }
void BM_Bygroup(benchmark::State& s) { run(s, "( bygroup name OXT )"); }
void BM_Tag(benchmark::State& s) { run(s, "( tag )"); }
void BM_Known(benchmark::State& s) { run(s, "( known )"); }

BENCHMARK(BM_Name)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AndOrNot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidueRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Byresidue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bonded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bygroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Known)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
