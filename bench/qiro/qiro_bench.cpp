// Counting one structure with QIRO COUNtviolations on 10,000 single-pair
// restraints over 3,000 atoms spread through a 40 A box. The count evaluates
// each restraint alone in the NOE term's analysis mode, so its cost should
// stay a small multiple of one energy evaluation of the whole database: the
// counter ratio_to_energy is the time of one count over that of one energy.
// Each count prints its one COUNTV line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 NATOMS = 3000, N = 10000;

void build() {
  mtfres();
  imtf.NBOND = 0;
  imtf.NGRP = 0;
  for (I8 i = 1; i <= NATOMS; ++i) {
    qvx_bench::chain_atom(i);
    cmtf.RESNAME[i].set("ALA");
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = NATOMS;
  imtf.NATOM = NATOMS;
  atmini(1, NATOMS);
  for (I8 i = 1; i <= NATOMS; ++i) {
    coord.X[i] = 40.0 * std::fmod(0.618034 * static_cast<R8>(i), 1.0);
    coord.Y[i] = 40.0 * std::fmod(0.414214 * static_cast<R8>(i), 1.0);
    coord.Z[i] = 40.0 * std::fmod(0.732051 * static_cast<R8>(i), 1.0);
  }
}

void restraints() {
  std::string text = "nrestraints=" + std::to_string(2 * N) + "\n";
  for (I8 k = 0; k < N; ++k) {
    const I8 a = k % 200 + 1, b = (k * 7 + 3) % 200 + 1;
    text += "assign (resid " + std::to_string(a) + " and name HA) (resid " + std::to_string(b) +
            " and name H) 4.0 1.0 0.5\n";
  }
  noeini();
  qvx_bench::feed(text + "end\n");
  noeset();
}

// Seconds per energy evaluation of the whole database.
double energy_seconds() {
  constexpr int CALLS = 50;
  R8 e = 0.0;
  enoe(e, "NOAN", 0);  // the work arrays are made here, not timed
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < CALLS; ++c) {
    enoe(e, "NOAN", 0);
    benchmark::DoNotOptimize(e);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / CALLS;
}

void BM_CountOneStructure(benchmark::State& state) {
  build();
  timer.wrnlev = 4;
  restraints();
  const double energy = energy_seconds();
  double counting = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    qvx_bench::feed("threshold=0.5 end\n");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    qiro_count_violations();
    counting += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["restraints"] = static_cast<double>(inoe.noenum);
  state.counters["counted"] = static_cast<double>(inoe.noe_structure_count);
  state.counters["ratio_to_energy"] = counting / static_cast<double>(state.iterations()) / energy;
  state.SetItemsProcessed(state.iterations() * N);
  release_noe_work();
  noehp(0);
}
BENCHMARK(BM_CountOneStructure)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
