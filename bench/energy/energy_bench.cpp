// Cost of one call of the energy driver over N atoms and P interaction-group
// pairs, with the terms themselves storing 0: what every minimisation and
// dynamics step pays on top of its terms.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "engine/core/heap.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/module.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

// VDW and ELEC named and switched on as in the engine, without their routine.
const TermEntry nonbonded_placeholders[] = {{.slot = 10, .name = "VDW ", .on_at_start = true},
                                            {.slot = 11, .name = "ELEC", .on_at_start = true}};
const Module placeholders{.name = "nonbonded placeholders", .terms = nonbonded_placeholders};
const Module* const table[] = {&energy_module, &placeholders};

void setup(I8 natom, I8 pairs) {
  static bool init = false;
  if (!init) {
    iniprs();
    pigrset("INIT");
    install_modules(table);
  }
  init = true;
  pigrset("RESE");
  eneini();
  timer.wrnlev = 0;
  mtfres();
  imtf.NATOM = natom;
  atmini(1, natom);
  for (I8 i = 1; i <= natom; ++i) coord.X[i] = coord.Y[i] = coord.Z[i] = 0.0;
  // Extra pairs as IGROup would leave them: every atom in both sets.
  for (I8 j = 2; j <= pairs; ++j) {
    cnsti.PIGCNT = j;
    cnsti.PIGSIZ = natom;
    cnsti.PIGPTR[j] = allhp(integ4(natom));
    std::fill_n(pigcodes(j), natom, I8{0});
    for (I8 k = 1; k <= NTERM; ++k) pweight(j, k) = 1.0;
  }
}

void BM_Energy(benchmark::State& state) {
  const I8 natom = state.range(0), pairs = state.range(1);
  setup(natom, pairs);
  for (auto _ : state) {
    energy();
    benchmark::DoNotOptimize(dener.ETERM[ENER]);
  }
  state.SetItemsProcessed(state.iterations() * natom * pairs);
  pigrset("RESE");
}
BENCHMARK(BM_Energy)->Args({1000, 1})->Args({100000, 1})->Args({1000000, 1})->Args({10000, 100})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
