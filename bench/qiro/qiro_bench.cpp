// The QIRO analyses on 10,000 restraints over 3,000 atoms spread through a
// 40 A box, each against one NOE energy evaluation of the same database (the
// counter ratio_to_energy): counting the violations of one structure, which
// evaluates each restraint alone in the NOE term's analysis mode, and
// accumulating the distance terms of one structure over groups of three
// equivalent protons. Each call prints its one or two report lines.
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

// Single pairs, or pairs of three-proton groups (HA, HB1, HB2 of a residue).
void restraints(bool groups) {
  const auto side = [&](I8 r, const char* single) {
    return "(resid " + std::to_string(r) + (groups ? " and (name HA or name HB*))" : std::string(" and name ") + single + ")");
  };
  std::string text = "nrestraints=" + std::to_string(4 * N) + "\n";  // room for three atoms a side
  for (I8 k = 0; k < N; ++k) {
    const I8 a = k % 200 + 1, b = (k * 7 + 3) % 200 + 1;
    text += "assign " + side(a, "HA") + " " + side(b, "H") + " 4.0 1.0 0.5\n";
  }
  noeini();
  qvx_bench::feed(text + "end\n");
  noeset();
}

// Every residue's HA, HB1 and HB2 one group, and the slots made.
void three_proton_groups() {
  std::string text = "analyse_restraints equivalent init\n";
  for (I8 r = 1; r <= NATOMS / qvx_bench::RESIDUE_ATOMS; ++r)
    text += "sele (resid " + std::to_string(r) + " and (name HA or name HB*))\n";
  qvx_bench::feed(text + "end rese end\nanalyse_restraints end end\n");
  qirset();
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
  restraints(false);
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

void BM_AccumulateOneStructure(benchmark::State& state) {
  build();
  timer.wrnlev = 4;
  restraints(true);
  three_proton_groups();
  const double energy = energy_seconds();
  double accumulating = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    qvx_bench::feed("analyse_restraints accu end end\n");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    qirset();
    accumulating += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["slots"] = static_cast<double>(inoe.qiro_distance_count);
  state.counters["ratio_to_energy"] = accumulating / static_cast<double>(state.iterations()) / energy;
  state.SetItemsProcessed(state.iterations() * N);
  release_noe_work();
  noehp(0);
}
BENCHMARK(BM_AccumulateOneStructure)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
