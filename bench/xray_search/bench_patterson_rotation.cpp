// Cost of the Patterson rotation function: 12,960 orientations (Eulerian,
// 10 degree steps) against 5,000 peak vectors on a 40^3 map, the data that
// rotation_compare.py gives scipy's map_coordinates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/structure/cell.hpp"
#include "engine/xray/search/orientation_grid.hpp"
#include "engine/xray/search/patterson_rotation.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 40;
constexpr I8 NVEC = 5000;

void BM_rotation_function(benchmark::State& st) {
  R8 cell[9] = {60, 60, 60, 90, 90, 90}, tr[9], intr[9], vol;
  xrfrac_calc(cell, tr, intr, vol);
  conind(tr, intr, N, N, N);
  // Each axis has N + 1 = 41 points, 68,921 in all, although the calls are given N = 40.
  std::vector<R8> ucell((N + 1) * (N + 1) * (N + 1));
  for (std::size_t i = 0; i < ucell.size(); ++i) ucell[i] = std::sin(0.37 * R8(i)) + 1.0;
  std::vector<R8> h(NVEC), x(NVEC), y(NVEC), z(NVEC);
  for (I8 i = 0; i < NVEC; ++i) {
    h[i] = 1.0 + R8(i % 17);
    // x and y stay within 20 and z within 10, so no vector is longer than 30, half the cell edge.
    x[i] = 20.0 * std::sin(0.13 * R8(i)), y[i] = 20.0 * std::cos(0.29 * R8(i)), z[i] = 0.004 * R8(i) - 10.0;
  }
  // Lower and upper limits of the three angles. Stopping at 350 avoids repeating 0 as 360: 36 x 10
  // x 36 = 12,960 orientations.
  R8 l[6] = {0, 350, 0, 90, 0, 350};
  I8 nr = 0, n2 = 0;
  // The first call, with null arrays, only yields the sizes nr and n2; the second fills arrays
  // allocated from them, so both must get the same limits and step.
  makthe("SCAN", nr, 0, "EULE", false, l[0], l[1], l[2], l[3], l[4], l[5], 10.0, nullptr, nullptr, nullptr,
         nullptr, n2, nullptr);
  std::vector<R8> t1(nr), t2(nr), t3(nr), value(nr);
  std::vector<I8> n1(n2), n3(n2);
  makthe("STOR", nr, nr, "EULE", false, l[0], l[1], l[2], l[3], l[4], l[5], 10.0, t1.data(), t2.data(), t3.data(),
         n1.data(), n2, n3.data());
  for (auto _ : st) {
    RotationStats s;
    xpatr2(nr, t1.data(), t2.data(), t3.data(), value.data(), PeakVectors{NVEC, h.data(), x.data(), y.data(), z.data()},
           UnitCellMap{N, N, N, ucell.data(), tr}, s, false, "EULE");
    benchmark::DoNotOptimize(s.mean);
  }
}

}  // namespace

// One pass per repetition gives three separate timings, with the setup run again outside each.
BENCHMARK(BM_rotation_function)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
