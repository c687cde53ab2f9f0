// Distance-geometry bounds of ubiquitin and a copy less its residues 46-76
// (about 2,000 atoms) from the bonds, angles, dihedrals and impropers:
// complete smoothing with each kernel, and the bond-chain step from
// adjacency lists against every bond tested against every other (the same
// bounds, byte for byte, or the benchmark reports an error).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/scan_chains.hpp"

namespace {

using namespace qvx;

// The protein, once per process; the bounds of the given terms.
std::vector<R4> bounds(const std::string& terms) {
  static bool loaded = false;
  if (!loaded) {
    qvx_bench::feed("STOP\n");  // opens the output unit
    engine_reset();            // a started engine
    const std::string d = std::string(VORLANE_DATA) + "/ubiquitin/";
    qvx_bench::feed("SET MESSage=OFF END\nSTRUcture @" + d + "ubiquitin.psf END\nCOORdinate @" + d +
                    "ubiquitin.pdb\nPARAmeter @" + d + "ubiquitin.par END\n"
                    "DUPLicate SELEction=( all ) SEGId=COPY END\n"
                    "DELEte SELEction=( segid COPY and resid 46:76 ) END\nSTOP\n");
    run_statements();
    loaded = true;
  }
  qvx_bench::feed("FLAGs EXCLude * INCLude " + terms + " END\nSTOP\n");
  run_statements();
  timer.wrnlev = 4;  // no smoothing report lines
  const I8 n = imtf.NATOM;
  std::vector<R4> m(static_cast<std::size_t>(n * n));
  const DgBounds b{m.data(), n};
  b.fresh();
  dgseten(b, 0.01, 2 * DG2RAD, 2 * DG2RAD, 2 * DG2RAD, "PARA");
  return m;
}

void BM_Smoothing(benchmark::State& state, const char* word) {
  const std::vector<R4> raw = bounds("BOND ANGL DIHE IMPR");
  std::vector<R4> m;
  for (auto _ : state) {
    m = raw;
    dgsmoot(word, {m.data(), imtf.NATOM});
    benchmark::DoNotOptimize(m.data());
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
}
BENCHMARK_CAPTURE(BM_Smoothing, sparse, "SPAR")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Smoothing, full, "FULL")->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BondChains(benchmark::State& state) {
  const std::vector<R4> raw = bounds("BOND ANGL");
  const bool adjacency = state.range(0) == 1;
  std::vector<R4> m, other = raw;
  for (auto _ : state) {
    m = raw;
    if (adjacency) dg_bond_chains({m.data(), imtf.NATOM});
    else dg_test::scan_bond_chains({m.data(), imtf.NATOM});
    benchmark::DoNotOptimize(m.data());
  }
  if (adjacency) dg_test::scan_bond_chains({other.data(), imtf.NATOM});
  else dg_bond_chains({other.data(), imtf.NATOM});
  if (std::memcmp(m.data(), other.data(), m.size() * sizeof(R4)) != 0) state.SkipWithError("bounds differ");
  state.counters["bonds"] = static_cast<double>(imtf.NBOND);
}
BENCHMARK(BM_BondChains)->ArgName("adjacency")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
