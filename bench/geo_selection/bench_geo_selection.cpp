// AROUnd over 100,000 atoms at about protein density (0.1 atoms per cubic
// angstrom, a 100 A box). The argument is the share of flagged atoms in
// per mille; the cutoff is 5 A.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/selection/sel_geom.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 NATOMS = 100000;

// Coordinates are held twice, in 0-based vectors for the kernels and in the engine's 1-based
// store, so x[i] equals coord.X[i + 1].
struct Data {
  std::vector<R8> x, y, z;
  std::vector<I8> out;
  Data() : x(NATOMS), y(NATOMS), z(NATOMS), out(NATOMS) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<R8> u(0.0, 100.0);
    imtf.NATOM = NATOMS;
    for (I8 i = 0; i < NATOMS; ++i) {
      x[i] = coord.X[i + 1] = u(rng);
      y[i] = coord.Y[i + 1] = u(rng);
      z[i] = coord.Z[i + 1] = u(rng);
    }
  }
  // Flags atoms at a fixed stride of 1000 / permille, rounded down: 10 gives stride 100 and 1,000
  // flagged atoms. The argument must lie in 1 to 1000, since 0 divides by zero and a larger one
  // gives stride 0, which never ends.
  std::vector<I8> flagged(I8 permille) const {
    std::vector<I8> in(NATOMS, 0);
    for (I8 i = 0; i < NATOMS; i += 1000 / permille) in[i] = 1;
    return in;
  }
};

const Data& data() {
  static const Data d;
  return d;
}

void BM_AroundGrid(benchmark::State& st) {
  // A private copy, because the shared data is const and out is written.
  Data d = data();
  const std::vector<I8> in = d.flagged(st.range(0));
  bool skipped = false;
  for (auto _ : st) {
    // 25.0 is the square of the 5 A cutoff.
    sel::around(NATOMS, in.data(), d.out.data(), d.x.data(), d.y.data(), d.z.data(), 25.0, skipped);
    benchmark::DoNotOptimize(d.out.data());
  }
}
BENCHMARK(BM_AroundGrid)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_AroundAllPairs(benchmark::State& st) {
  Data d = data();
  const std::vector<I8> in = d.flagged(st.range(0));
  bool skipped = false;
  for (auto _ : st) {
    sel::around_all_pairs(NATOMS, in.data(), d.out.data(), d.x.data(), d.y.data(), d.z.data(), 25.0, skipped);
    benchmark::DoNotOptimize(d.out.data());
  }
}
BENCHMARK(BM_AroundAllPairs)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
