// MODEs over 1,000 frames of 1,000 atoms jittered about a lattice, the
// frequencies written to a scratch file (the reader's lines still print).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/frames.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/minimize/modes.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 NAT = 1000;
// Must exceed three times the largest group's atoms: 250 atoms have 750 coordinates, but three
// groups would include one of 334 atoms with 1,002.
constexpr I8 FRAMES = 1000;

std::string scratch(const char* name) { return qvx_bench::scratch_file(std::string("modes") + name); }

// The structure and the trajectory, once per process.
const std::string& setup() {
  static std::string path;
  // A non-empty path marks the work as done, so later calls reuse the trajectory.
  if (!path.empty()) return path;
  qvx_bench::feed("");
  install_frames();
  mtfres();
  imtf.NATOM = NAT;
  for (I8 i = 1; i <= NAT; ++i) qvx_bench::chain_atom(i);
  atmini(1, NAT);
  path = scratch(".dat");
  I8 unit = 0, err = 0;
  assfil(path, unit, "WRITE", "UNFORMATTED", err);
  TrajectoryFile t{.unit = unit};
  std::vector<I8> all(NAT);
  for (I8 i = 0; i < NAT; ++i) all[i] = i + 1;
  std::mt19937 gen(1);
  std::normal_distribution<R8> g(0.0, 0.1);
  std::vector<R8> x(NAT), y(NAT), z(NAT);
  bool first = true;
  for (I8 f = 0; f < FRAMES; ++f) {
    for (I8 i = 0; i < NAT; ++i) {
      // Jitter is added to the lattice site, not to the previous frame, so atoms do not drift.
      // Sites form a 10 x 10 x 10 cube with 3.0 spacing: i = 437 sits at (21, 9, 12).
      x[i] = 3.0 * static_cast<R8>(i % 10) + g(gen);
      y[i] = 3.0 * static_cast<R8>(i / 10 % 10) + g(gen);
      z[i] = 3.0 * static_cast<R8>(i / 100) + g(gen);
    }
    writtc(t, NAT, x.data(), y.data(), z.data(), NAT, all.data(), 1, first);
  }
  // The file is closed and kept here because modes() is later given it by name.
  vclose(unit, "KEEP", err);
  return path;
}

void BM_Modes(benchmark::State& state) {
  const std::string& traj = setup();
  const I8 groups = state.range(0);
  std::string block = "INPUt=" + traj + " FOUTput=" + scratch(".freq");
  for (I8 g = 0; g < groups; ++g)
    block += " GROUp=( id " + std::to_string(g * NAT / groups + 1) + ":" + std::to_string((g + 1) * NAT / groups) +
             " )";
  timer.wrnlev = 0;
  for (auto _ : state) {
    // The input is fed again for each call, since modes() reads its options from it up to END.
    // Feeding is timed, but building the text is not.
    qvx_bench::feed(block + " END\n");
    modes();
  }
  timer.wrnlev = 5;
}
// A group needs more frames than coordinates: 4 x 250 atoms is the coarsest.
BENCHMARK(BM_Modes)->Arg(10)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
