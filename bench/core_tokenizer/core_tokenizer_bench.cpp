// Restraint lists of 10^5 lines reach the engine as command streams: reading
// their words must cost a small constant per character, with nothing
// allocated per word. The echo of each line is left out: it is one write.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace {

using namespace qvx;

std::string script_file(int lines) {
  const std::string path = qvx_bench::scratch_file("tokenizer.inp");
  std::ofstream f(path);
  for (int i = 1; i <= lines; ++i) {
    f << "  assign ( resid " << i << " and name HA ) ( resid " << i + 1
      << " and name HB# ) 4.0 2.2 1.0 ! from the interface list\n";
  }
  return path;
}

// Reads every word of the file; returns the number of words.
long read_all(const std::string& path) {
  qvx_bench::open_stream(path);
  long words = 0;
  for (;;) {
    nextw2("NOE>");
    if (lcomnd.qeof) break;
    ++words;
  }
  return words;
}

void BM_Words(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string path = script_file(lines);
  long words = 0;
  for (auto _ : state) words = read_all(path);
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}
BENCHMARK(BM_Words)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
