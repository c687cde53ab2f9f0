// Distance-geometry bounds of ubiquitin and a copy less its residues 46-76
// (about 2,000 atoms, the copy linked to the original by an NOE restraint of
// a peptide bond's length) from the bonds, angles, dihedrals and impropers:
// complete smoothing with each kernel, and the bond-chain step from
// adjacency lists against every bond tested against every other (the same
// bounds, byte for byte, or the benchmark reports an error).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/noe/energy.hpp"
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
                    "DELEte SELEction=( segid COPY and resid 46:76 ) END\n"
                    // One chain: the copy's first atom bound to the original's last.
                    "NOE ASSIgn ( segid UBQ and resid 76 and name C ) ( segid COPY and resid 1 and name N ) 1.33 0.05 0.05 END\n"
                    "STOP\n");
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
  if (qterm(NOE)) dgsetno(b, dg_noe_database(), false);
  return m;
}

void BM_Smoothing(benchmark::State& state, const char* word) {
  const std::vector<R4> raw = bounds("BOND ANGL DIHE IMPR NOE");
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

// Smoothed bounds of the protein, once.
const std::vector<R4>& smoothed() {
  static const std::vector<R4> m = [] {
    std::vector<R4> s = bounds("BOND ANGL DIHE IMPR NOE");
    dgsmoot("SPAR", {s.data(), imtf.NATOM});
    return s;
  }();
  return m;
}

// The metric matrix and the embedding of the first 1,000 atoms or of all
// (argument 0), their distances chosen between the smoothed bounds without
// metrization.
void BM_Embedding(benchmark::State& state) {
  const std::vector<R4>& all = smoothed();
  const I8 natom = imtf.NATOM, n = state.range(0) > 0 ? std::min<I8>(state.range(0), natom) : natom;
  std::vector<R4> m(static_cast<std::size_t>(n * n));
  for (I8 c = 0; c < n; ++c)
    for (I8 r = 0; r < n; ++r) m[r + c * n] = all[r + c * natom];
  const DgBounds b{m.data(), n};
  std::vector<I8> index(static_cast<std::size_t>(n)), none;
  for (I8 k = 1; k <= n; ++k) index[k - 1] = k;
  DgChooser c;
  c.index = index.data();
  dgnomet(c, none, b, nullptr, "AUTO", true);
  std::vector<R8> g, centre;
  for (auto _ : state) {
    const R8 radius = dgmmmm(b, g, centre);
    benchmark::DoNotOptimize(dgembed(b, g, centre, index.data(), n, radius));
  }
}
BENCHMARK(BM_Embedding)->Arg(1000)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// The DG term over every atom of the protein as the selection.
void BM_DgTerm(benchmark::State& state) {
  const std::vector<R4>& m = smoothed();
  std::vector<I8> selected(static_cast<std::size_t>(imtf.NATOM));
  for (I8 k = 1; k <= imtf.NATOM; ++k) selected[k - 1] = k;
  R8 e = 0;
  for (auto _ : state) {
    emmdg2(e, imtf.NATOM, 1.0, 2, imtf.NATOM, m.data(), selected.data());
    benchmark::DoNotOptimize(e);
  }
  state.counters["pairs"] = static_cast<double>(imtf.NATOM * (imtf.NATOM - 1) / 2);
}
BENCHMARK(BM_DgTerm)->Unit(benchmark::kMillisecond);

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
