// CONNectivity and PRINt BONDs over chains of ten-atom residues: both walk
// the bond list once, so the time per atom should not grow with the size.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/records.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

void build(I8 natom) {
  static I8 built = 0;
  if (built == natom) return;
  built = natom;
  qvx_bench::feed("");  // the engine's start-up comes first: it empties the store
  mtfres();
  for (I8 i = 1; i <= natom; ++i) qvx_bench::chain_atom(i);
  imtf.GROUPBASE[imtf.NGRP + 1] = natom;
  imtf.NATOM = natom;
  atmini(1, natom);
  for (I8 i = 1; i <= natom; ++i) {
    const R8 t = 1.7 * static_cast<R8>(i);
    coord.X[i] = 2.3 * std::cos(t), coord.Y[i] = 2.3 * std::sin(t);
    coord.Z[i] = 0.0009 * static_cast<R8>(i);  // stays below the unset mark
  }
  for (I8 b = 1; b <= imtf.NBOND; ++b) mtf.BONDFC[b] = 300.0, mtf.BONDEQ[b] = 1.5;
  upcod = Upcod{0, 0, 0, 0};  // atom-based values: nothing to look up
  if (cnsti.PIGPTR[1] == 0) pigrset("INIT");
  timer.wrnlev = 0;
}

void BM_Connectivity(benchmark::State& state) {
  build(state.range(0));
  for (auto _ : state) {
    qvx_bench::feed("END\n");
    connec();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A threshold above every deviation: each bond is evaluated, none listed.
void BM_PrintBonds(benchmark::State& state) {
  build(state.range(0));
  for (auto _ : state) {
    qvx_bench::feed("THREshold=1000 BONDs\n");
    print();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Connectivity)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintBonds)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
