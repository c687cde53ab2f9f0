// A step of Cartesian dynamics against the energy evaluation it contains, on a
// chain of 20,000 atoms with bonds and angles. BM_Step reports the time per
// step and, as "outside", the share of it spent outside the energy driver.
// openmm_step.py times the same system in an independent engine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 20000;

void build() {
  static bool done = false;
  if (done) return;
  done = true;
  qvx_bench::feed("");  // the engine's records and symbols, as at start-up
  pigrset("INIT");      // the interaction-group pair of all atoms
  eneini();
  timer.wrnlev = 0;
  mtfres();
  imtf.NATOM = N;
  atmini(1, N);  // start values, and the interaction-group codes of the new atoms
  for (I8 i = 1; i <= N; ++i) {
    const R8 t = 1.7 * static_cast<R8>(i);
    coord.X[i] = 2.3 * std::cos(t);
    coord.Y[i] = 2.3 * std::sin(t);
    coord.Z[i] = 0.4 * static_cast<R8>(i);  // below the unknown-coordinate mark
    mtf.MASS[i] = 12.0;
    imtf.FIXED[i] = 0;
    deriv.VX[i] = 0.01 * std::sin(3.0 * t);
    deriv.VY[i] = 0.01 * std::cos(5.0 * t);
    deriv.VZ[i] = 0.0;
  }
  imtf.NBOND = N - 1;
  for (I8 b = 1; b < N; ++b) {
    imtf.BOND1[b] = b, imtf.BOND2[b] = b + 1;
    const R8 dx = coord.X[b + 1] - coord.X[b], dy = coord.Y[b + 1] - coord.Y[b], dz = coord.Z[b + 1] - coord.Z[b];
    mtf.BONDFC[b] = 300.0, mtf.BONDEQ[b] = std::sqrt(dx * dx + dy * dy + dz * dz);  // at rest
  }
  imtf.NTHETA = N - 2;
  for (I8 a = 1; a <= N - 2; ++a) {
    imtf.ANGL1[a] = a, imtf.ANGL2[a] = a + 1, imtf.ANGL3[a] = a + 2;
    const R8 ux = coord.X[a] - coord.X[a + 1], uy = coord.Y[a] - coord.Y[a + 1], uz = coord.Z[a] - coord.Z[a + 1];
    const R8 vx = coord.X[a + 2] - coord.X[a + 1], vy = coord.Y[a + 2] - coord.Y[a + 1],
             vz = coord.Z[a + 2] - coord.Z[a + 1];
    const R8 c = (ux * vx + uy * vy + uz * vz) /
                 std::sqrt((ux * ux + uy * uy + uz * uz) * (vx * vx + vy * vy + vz * vz));
    mtf.ANGLFC[a] = 50.0, mtf.ANGLEQ[a] = std::acos(c), mtf.UBFC[a] = 0.0, mtf.UBEQ[a] = 0.0;
  }
  upcod = Upcod{0, 0, 0, 0};  // atom-based values: nothing to look up
  for (I8 k = 1; k <= NTERM; ++k) enaccm.QETERM[k] = 0;
  enaccm.QETERM[BOND] = enaccm.QETERM[ANGL] = 1;
}

void BM_Energy(benchmark::State& state) {
  build();
  for (auto _ : state) {
    energy();
    benchmark::DoNotOptimize(dener.ETERM[ENER]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bond"] = dener.ETERM[BOND];
  state.counters["angle"] = dener.ETERM[ANGL];
}
BENCHMARK(BM_Energy)->Unit(benchmark::kMicrosecond);

// Steps in runs of 200, so the start and end prints of a run weigh little;
// their output goes to /dev/null.
void BM_Step(benchmark::State& state) {
  build();
  constexpr I8 STEPS = 200;
  CartesianRun run{.nstep = STEPS, .nprint = 0, .cmremove = false};
  const TrajectoryFile none{};
  bool first = true;
  std::fflush(stdout);
  const int keep = ::dup(1), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  double total = 0, inside = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    dcart2(run, none, 0, nullptr, first);
    auto t1 = std::chrono::steady_clock::now();
    for (I8 k = 0; k < STEPS + 1; ++k) energy();
    auto t2 = std::chrono::steady_clock::now();
    total += std::chrono::duration<double>(t1 - t0).count();
    inside += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / STEPS);
  }
  std::fflush(stdout);
  ::dup2(keep, 1);
  ::close(keep);
  ::close(null);
  state.counters["outside"] = total > 0 ? 1.0 - inside / total : 0.0;
}
BENCHMARK(BM_Step)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
