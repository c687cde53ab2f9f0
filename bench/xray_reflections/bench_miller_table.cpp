// Filling and probing the Miller-index table over the box of a 60 x 70 x 80 A
// cell at 1.5 A (about 80 x 94 x 107 indices), dense and hashed, with 500,000
// entries at random indices and as many look-ups.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/xray/reflections/miller_table.hpp"

namespace {

using qvx::I8;
using qvx::MillerBox;
using qvx::MillerTable;

struct Hkl {
  I8 h, k, l;
};

const MillerBox kBox{-40, -47, -53, 40, 47, 53};

std::vector<Hkl> random_indices(std::size_t n) {
  std::mt19937_64 rnd(64);
  std::uniform_int_distribution<I8> h(kBox.hmin, kBox.hmax), k(kBox.kmin, kBox.kmax), l(kBox.lmin, kBox.lmax);
  std::vector<Hkl> v(n);
  for (Hkl& x : v) x = {h(rnd), k(rnd), l(rnd)};
  return v;
}

void BM_miller_table(benchmark::State& st) {
  const auto storage = st.range(0) == 0 ? MillerTable::Storage::dense : MillerTable::Storage::hashed;
  const std::vector<Hkl> idx = random_indices(500000);
  for (auto _ : st) {
    MillerTable t(kBox, storage);
    I8 i = 0;
    for (const Hkl& x : idx) t.set(x.h, x.k, x.l, ++i);
    I8 sum = 0;
    for (const Hkl& x : idx) sum += t.get(x.h, x.k, x.l);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_miller_table)->Arg(0)->Arg(1)->ArgNames({"hashed"})->Unit(benchmark::kMillisecond);

}  // namespace
