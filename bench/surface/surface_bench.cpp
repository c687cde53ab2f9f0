// The accessible areas of a jittered cubic lattice of 22^3 atoms 2.8 A apart,
// heavy-atom and hydrogen radii alternating, at the default accuracy and at
// a fine one. The atoms follow a closed formula that surface_peer.py repeats.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/minimize/surface.hpp"

namespace {

using namespace qvx;

struct Atoms {
  std::vector<R8> x, y, z, r;
};

Atoms lattice(int side, R8 spacing) {
  Atoms a;
  int n = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      for (int k = 0; k < side; ++k) {
        ++n;
        a.x.push_back(i * spacing + 0.4 * std::sin(1.3 * n));
        a.y.push_back(j * spacing + 0.4 * std::sin(2.1 * n));
        a.z.push_back(k * spacing + 0.4 * std::sin(3.7 * n));
        a.r.push_back(n % 2 == 0 ? 1.1 : 1.7);
      }
  return a;
}

void BM_SurfaceLattice(benchmark::State& state) {
  const Atoms a = lattice(22, 2.8);
  const I8 n = static_cast<I8>(a.x.size());
  const R8 accuracy = static_cast<R8>(state.range(0)) / 1000.0;
  std::vector<R8> area(n);
  for (auto _ : state) {
    surfa2(n, a.x.data(), a.y.data(), a.z.data(), a.r.data(), accuracy, 1.6, area.data(), false);
    benchmark::DoNotOptimize(area.data());
  }
  R8 total = 0;
  for (R8 v : area) total += v;
  state.counters["atoms"] = static_cast<double>(n);
  state.counters["total_area"] = total;
}
BENCHMARK(BM_SurfaceLattice)->Arg(50)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
