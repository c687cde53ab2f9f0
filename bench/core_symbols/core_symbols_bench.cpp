// Scripts that build many indexed symbols ($X_$I in a loop): declaring and
// substituting them must not slow down with the size of the table.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/defstore.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"

namespace {

using namespace qvx;

void fresh() {
  static bool started = false;
  if (!started) {
    iniprs();
    started = true;
  }
  defcinit();
}

// Declares n indexed symbols through an index symbol, then reads each back.
void BM_IndexedSymbols(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fresh();
    for (int i = 1; i <= n; ++i) {
      declar_dp("I", i);
      declar_dp("X_$I", 0.5 * i);
    }
    bool found = false;
    char type[2];
    R8 r = 0;
    C8 c{};
    for (int i = 1; i <= n; ++i) {
      declar_dp("I", i);
      std::string w = "$X_$I";
      wdsub(w, found, type, r, c);
      benchmark::DoNotOptimize(w);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexedSymbols)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

// One lookup in a table of n symbols, from the innermost of nine scopes.
void BM_LookupThroughScopes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fresh();
  for (int i = 0; i < n; ++i) declar_dp("S" + std::to_string(i), i);
  for (int l = 2; l <= MXSCOPE; ++l) defnewscope();
  bool found = false;
  char type[2];
  R8 r = 0;
  C8 c{};
  int k = 0;
  for (auto _ : state) {
    std::string w = "$S" + std::to_string(k++ % n);
    wdsub(w, found, type, r, c);
    benchmark::DoNotOptimize(w);
  }
  for (int l = 2; l <= MXSCOPE; ++l) defkilscope();
}
BENCHMARK(BM_LookupThroughScopes)->Arg(100)->Arg(30000);

}  // namespace
