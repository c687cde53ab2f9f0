// Reading single-pair NOE restraints: 10,000 to 100,000 ASSIgn entries on a
// 2,000-atom structure, one list per iteration. The time per entry stays the
// same as the list grows (nothing rescans the stored lists). The yardstick is
// the COORdinate read of 100,000 records into a 100,000-atom structure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/heap.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/coor.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

void build(I8 natom) {
  mtfres();
  imtf.NBOND = 0;
  imtf.NGRP = 0;
  for (I8 i = 1; i <= natom; ++i) {
    qvx_bench::chain_atom(i);
    cmtf.RESNAME[i].set("ALA");
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = natom;
  imtf.NATOM = natom;
  atmini(1, natom);
  for (I8 i = 1; i <= natom; ++i) {
    coord.X[i] = 0.01 * static_cast<R8>(i);
    coord.Y[i] = coord.Z[i] = 0.0;
  }
}

std::string restraint_list(I8 n, I8 residues) {
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 72);
  for (I8 k = 0; k < n; ++k) {
    const I8 a = k % residues + 1, b = (k * 7 + 3) % residues + 1;
    text += "assign (resid " + std::to_string(a) + " and name HA) (resid " + std::to_string(b) +
            " and name H) 4.0 2.2 1.0\n";
  }
  return text + "end\n";
}

void BM_AssignRestraints(benchmark::State& state) {
  constexpr I8 NATOMS = 2000;
  const I8 n = state.range(0);
  build(NATOMS);
  timer.wrnlev = 4;  // no report line per selection
  const std::string text = restraint_list(n, NATOMS / qvx_bench::RESIDUE_ATOMS);
  for (auto _ : state) {
    state.PauseTiming();
    noeini();
    noehp(n + 1);
    qvx_bench::feed(text);
    state.ResumeTiming();
    noeset();
    benchmark::DoNotOptimize(inoe.noenum);
  }
  state.counters["stored"] = static_cast<double>(inoe.noenum);
  noehp(0);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AssignRestraints)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CoordinateRead(benchmark::State& state) {
  const I8 n = state.range(0);
  build(n);
  timer.wrnlev = 4;
  std::string text = "\n";
  std::string record;
  for (I8 i = 1; i <= n; ++i) {
    record.clear();
    pdb_record(record, i, coord.X[i], 1.0, -1.0, 1.0, 0.0, PdbForm::Engine);
    text += record + "\n";
  }
  text += "END\n";
  for (auto _ : state) {
    state.PauseTiming();
    coord.Y[n] = 0.0;
    qvx_bench::feed(text);
    state.ResumeTiming();
    corman();
  }
  state.counters["read"] = coord.Y[n] == 1.0 ? 1.0 : 0.0;
  state.SetItemsProcessed(state.iterations() * n);
}
// The energy term on 10,000 restraints of one kind: single pairs (0), 3x3
// methyl pairs (1) or ambiguous restraints of four single-pair alternatives
// (2), on atoms spread over a 40 A box. The heap counter shows that no call
// allocates once the work arrays are made.
void BM_NoeEnergy(benchmark::State& state) {
  constexpr I8 NATOMS = 3000, N = 10000;
  build(NATOMS);
  for (I8 i = 1; i <= NATOMS; ++i) {
    coord.X[i] = 40.0 * std::fmod(0.618034 * static_cast<R8>(i), 1.0);
    coord.Y[i] = 40.0 * std::fmod(0.414214 * static_cast<R8>(i), 1.0);
    coord.Z[i] = 40.0 * std::fmod(0.732051 * static_cast<R8>(i), 1.0);
  }
  timer.wrnlev = 4;
  const I8 kind = state.range(0);
  std::string text = "nrestraints=" + std::to_string(40 * N) + "\n";
  const auto one = [](I8 r, const char* name) {
    return "(resid " + std::to_string(r) + " and name " + name + ")";
  };
  for (I8 k = 0; k < N; ++k) {
    const I8 a = k % 200 + 1, b = (k * 7 + 3) % 200 + 1;
    if (kind == 0) text += "assign " + one(a, "HA") + " " + one(b, "H") + " 4.0 1.0 0.5\n";
    else if (kind == 1)
      text += "assign (resid " + std::to_string(a) + " and name C*) (resid " + std::to_string(b) +
              " and name C*) 4.0 1.0 0.5\n";
    else {
      text += "assign " + one(a, "HA") + " " + one(b, "H") + " 4.0 1.0 0.5";
      for (I8 m = 1; m < 4; ++m) text += " or " + one((a + m) % 200 + 1, "HA") + " " + one(b, "H");
      text += "\n";
    }
  }
  noeini();
  qvx_bench::feed(text + "end\n");
  noeset();
  R8 e = 0.0;
  enoe(e, "NOAN", 0);
  const I8 before = heap_counter(2);
  for (auto _ : state) {
    enoe(e, "NOAN", 0);
    benchmark::DoNotOptimize(e);
  }
  state.counters["restraints"] = static_cast<double>(inoe.noenum);
  state.counters["heap_growth"] = static_cast<double>(heap_counter(2) - before);
  state.SetItemsProcessed(state.iterations() * N);
  release_noe_work();
  noehp(0);
}
BENCHMARK(BM_NoeEnergy)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One restraint from a proton to a whole 3,000-atom chain: its work arrays
// hold one entry per atom pair, not the square of twice the partner's size.
void BM_WholeChainPartner(benchmark::State& state) {
  constexpr I8 NATOMS = 3000;
  build(NATOMS);
  timer.wrnlev = 4;
  noeini();
  qvx_bench::feed("nrestraints=4000 assign (resid 1 and name HA) (not resid 1) 4.0 1.0 0.5 end\n");
  noeset();
  const I8 before = heap_counter(2);
  R8 e = 0.0;
  enoe(e, "NOAN", 0);
  const I8 work = heap_counter(2) - before;
  for (auto _ : state) {
    enoe(e, "NOAN", 0);
    benchmark::DoNotOptimize(e);
  }
  state.counters["pairs"] = static_cast<double>(noe_work_size(noe_table()));
  state.counters["work_bytes"] = static_cast<double>(work);
  // Heap words are 8 bytes; ireal8 gives the words of the reals.
  state.counters["square_form_bytes"] = 3.0 * 8.0 * static_cast<double>(ireal8(inoe.noewrk * inoe.noewrk));
  release_noe_work();
  noehp(0);
}
BENCHMARK(BM_WholeChainPartner)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_CoordinateRead)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
