// SURFace on ubiquitin (1,231 atoms with hydrogens, radii sigma/2 of the
// test force field, probe 1.6) at the default accuracy 0.05 and at 0.01: the
// whole statement as a user runs it. surface_peer.py sets these times beside
// freesasa's Lee-Richards areas of the same error.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

// The protein, once per process.
void load() {
  static bool loaded = false;
  if (loaded) return;
  qvx_bench::feed("STOP\n");  // opens the output unit
  engine_reset();            // a started engine
  const std::string d = std::string(VORLANE_DATA) + "/ubiquitin/";
  qvx_bench::feed("SET MESSage=OFF END\nSTRUcture @" + d + "ubiquitin.psf END\nCOORdinate @" + d +
                  "ubiquitin.pdb\nPARAmeter @" + d + "ubiquitin.par END\nSTOP\n");
  run_statements();
  loaded = true;
}

// The argument is the accuracy in thousandths.
void BM_SurfaceUbiquitin(benchmark::State& state) {
  load();
  const std::string statement =
      "SURFace ACCUracy=" + std::to_string(static_cast<double>(state.range(0)) / 1000.0) + " END\nSTOP\n";
  qvx_bench::Quiet quiet;
  for (auto _ : state) {
    state.PauseTiming();
    qvx_bench::feed(statement);
    state.ResumeTiming();
    run_statements();
  }
  R8 total = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) total += cnstd.RMSD[i];
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["total_area"] = total;
}
BENCHMARK(BM_SurfaceUbiquitin)->Arg(50)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
