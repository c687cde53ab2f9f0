// The exclusion and 1-4 lists of slot 1 (NBXMod 5) for an alkane chain
// C(n)H(2n+2) of about N atoms: every carbon has four bonds, so the 1-3 and
// 1-4 candidates per bond are those of an ordinary organic molecule. Items
// are bonds: a build linear in the bonds keeps the rate flat as N grows.
#include <benchmark/benchmark.h>


#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/records.hpp"
#include "engine/nonbonded/exclusions.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

void bond(I8 a, I8 b) {
  ++imtf.NBOND;
  imtf.BOND1[imtf.NBOND] = a;
  imtf.BOND2[imtf.NBOND] = b;
}

// Carbons 1..n in a chain, each with its hydrogens after all carbons.
void alkane(I8 natom) {
  mtfres();
  const I8 n = (natom - 2) / 3;
  imtf.NATOM = 3 * n + 2;
  imtf.NBOND = imtf.NNB = 0;
  I8 h = n;
  for (I8 c = 1; c <= n; ++c) {
    if (c > 1) bond(c - 1, c);
    for (I8 k = 0; k < (c == 1 || c == n ? 3 : 2); ++k) bond(c, ++h);
  }
  for (I8 i = 0; i <= imtf.NATOM; ++i) imtf.iblo[i] = 0;
}

void BM_Exclusions(benchmark::State& state) {
  qvx_bench::feed("");
  nbdini();
  if (cnsti.PIGPTR[1] == 0) pigrset("INIT");  // pair 1: every atom in both sets
  alkane(state.range(0));
  {
    qvx_bench::Quiet q;
    for (auto _ : state) {
      upinb(1);
      benchmark::DoNotOptimize(ibnd.NEXCL[1]);
    }
  }
  state.counters["exclusions"] = static_cast<double>(ibnd.NEXCL[1]);
  state.counters["pairs14"] = static_cast<double>(ibnd.N14[1]);
  state.SetItemsProcessed(state.iterations() * imtf.NBOND);
  renbnd(SlotSizes::release_all(), 1);
}
BENCHMARK(BM_Exclusions)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
