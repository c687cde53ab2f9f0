// The engine reset between unit tests and fuzz inputs, and the parser start
// that every file-reader fuzz input runs: each must cost what the run before
// it used, not the size of the engine's records, so that a reset after a
// short script takes microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/core/tokenizer.hpp"

namespace {

using namespace qvx;

// A short script's worth of use: symbols, a structure, an energy.
constexpr const char* SCRIPT =
    "SET MESSage=OFF END\n"
    "EVALuate ($a = 1)\nEVALuate ($b = \"text\")\n"
    "FOR $i IN (1 2 3 4 5) LOOP L\n  EVALuate ($x_$i = $i)\nEND LOOP L\n";

void run_short_script() {
  qvx_bench::feed(SCRIPT);
  run_statements();
}

void BM_EngineReset(benchmark::State& state) {
  qvx_bench::Quiet quiet;
  engine_reset();
  for (auto _ : state) engine_reset();
}
BENCHMARK(BM_EngineReset)->Unit(benchmark::kMicrosecond);

void BM_EngineResetAfterScript(benchmark::State& state) {
  qvx_bench::Quiet quiet;
  engine_reset();
  for (auto _ : state) {
    state.PauseTiming();
    run_short_script();
    state.ResumeTiming();
    engine_reset();
  }
}
BENCHMARK(BM_EngineResetAfterScript)->Unit(benchmark::kMicrosecond);

void BM_ParserStart(benchmark::State& state) {
  qvx_bench::Quiet quiet;
  engine_reset();
  for (auto _ : state) iniprs();
}
BENCHMARK(BM_ParserStart)->Unit(benchmark::kMicrosecond);

}  // namespace
