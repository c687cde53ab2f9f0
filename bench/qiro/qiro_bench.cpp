// The QIRO analyses on 10,000 restraints over 3,000 atoms spread through a
// 40 A box, each against one NOE energy evaluation of the same database (the
// counter ratio_to_energy): counting the violations of one structure, which
// evaluates each restraint alone in the NOE term's analysis mode, and
// accumulating the distance terms of one structure over groups of three
// equivalent protons. Each call prints its one or two report lines. The
// duplicate check over 5,000 ambiguous restraints runs against a naive
// transcription of its pairwise loops, which rebuilds and sorts the later
// restraint of every comparison (the counter ratio_to_naive).
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/noe/qiro_slots.hpp"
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

// 5,000 restraints of one to three single-proton pairs, all in partition 1.
void ambiguous_restraints() {
  constexpr I8 M = 5000;
  std::string text = "nrestraints=" + std::to_string(4 * M) + "\n";
  const auto side = [](I8 r, const char* name) {
    return "(resid " + std::to_string(r) + " and name " + name + ")";
  };
  for (I8 k = 0; k < M; ++k) {
    const I8 a = k % 250 + 1;
    text += "assign " + side(a, "HA") + " " + side((k * 7 + 3) % 250 + 1, "H") + " 4.0 1.0 0.5 cv 1";
    for (I8 alt = 1; alt <= k % 3; ++alt) text += " or " + side(a, "HA") + " " + side((k * 11 + alt * 5) % 250 + 1, "H");
    text += "\n";
  }
  noeini();
  qvx_bench::feed(text + "end\n");
  noeset();
  qvx_bench::feed("analyse_restraints accu end end\n");
  qirset();
}

// The pairwise loops as written: the later restraint of each comparison is
// built, sorted and counted again. Excludes as the check does; returns the
// number excluded.
I8 naive_check(const I8* eq) {
  I8 found = 0, first_slot = 0;
  std::vector<SlotPair> pm, pn;
  for (I8 m = 1; m <= noe_count(); ++m) {
    const R8 hm = noe_class_avexponent(noe_class()[m - 1]);
    restraint_pairs(m, eq, first_slot, pm);
    sort_pairs(pm);
    const I8 km = std::max<I8>(partial_count(pm, hm), 1);
    I8 slot = first_slot;
    for (I8 n = m + 1; n <= noe_count(); ++n) {
      restraint_pairs(n, eq, slot, pn);
      if (noe_partition()[m - 1] < 1 || noe_partition()[n - 1] < 1) continue;
      sort_pairs(pn);
      const I8 kn = std::max<I8>(partial_count(pn, noe_class_avexponent(noe_class()[n - 1])), 1);
      if (kn != km) continue;
      I8 equal = 0;
      for (I8 i = 0; i < km && i < static_cast<I8>(pm.size()); ++i)
        for (I8 j = 0; j < kn && j < static_cast<I8>(pn.size()); ++j)
          if (same_pair(pm[static_cast<std::size_t>(i)], pn[static_cast<std::size_t>(j)])) ++equal;
      if (equal < km) continue;
      ++found;
      const R8* lo = noe_lower_error();
      const R8* hi = noe_upper_error();
      noe_partition()[(lo[m - 1] + hi[m - 1] > lo[n - 1] + hi[n - 1] ? m : n) - 1] = 0;
    }
  }
  return found;
}

void BM_CheckDuplicates(benchmark::State& state) {
  build();
  timer.wrnlev = 4;
  ambiguous_restraints();
  const I8* eq = hp<I8>(inoe.qiro_equivalent);
  const std::vector<I8> partitions(noe_partition(), noe_partition() + noe_count());
  const auto start = std::chrono::steady_clock::now();
  I8 naive_found = 0;
  {
    qvx_bench::Quiet quiet;
    naive_found = naive_check(eq);
  }
  const double naive = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double checking = 0.0;
  I8 excluded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(partitions.begin(), partitions.end(), noe_partition());
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    {
      qvx_bench::Quiet quiet;
      noechk(eq);
    }
    checking += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    excluded = static_cast<I8>(std::count(noe_partition(), noe_partition() + noe_count(), I8{0}));
  }
  state.counters["restraints"] = static_cast<double>(noe_count());
  state.counters["excluded"] = static_cast<double>(excluded);
  state.counters["naive_excluded"] = static_cast<double>(naive_found);
  state.counters["ratio_to_naive"] = checking / static_cast<double>(state.iterations()) / naive;
  noehp(0);
}
BENCHMARK(BM_CheckDuplicates)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
