// Symmetric diagonalisation: all vectors (diagsq) and a few vectors (giveis),
// the sizes of orientation fits, normal modes and distance-geometry embedding.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/core/eigen.hpp"

namespace {

using qvx::I8;
using qvx::R8;

// The generator is seeded with a constant on every call, so a given n yields the same matrix in
// both benchmarks and in repeated runs.
std::vector<R8> randomSymmetric(I8 n) {
  std::mt19937_64 gen(42);
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  std::vector<R8> a(static_cast<std::size_t>(n * n));
  // Draws one triangle and mirrors each value, which makes the matrix exactly symmetric: n = 3
  // takes 6 draws for 9 elements.
  for (I8 j = 0; j < n; ++j)
    for (I8 i = j; i < n; ++i) a[i + j * n] = a[j + i * n] = u(gen);
  return a;
}

void BM_diagsq(benchmark::State& state) {
  const I8 n = state.range(0);
  const std::vector<R8> a = randomSymmetric(n);
  std::vector<R8> vect(static_cast<std::size_t>(n * n)), root(static_cast<std::size_t>(n));
  for (auto _ : state) {
    qvx::diagsq(n, n, a.data(), vect.data(), root.data());
    benchmark::DoNotOptimize(root.data());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_diagsq)->Arg(3)->Arg(50)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The four smallest pairs, as embedding asks for.
void BM_giveis_few(benchmark::State& state) {
  const I8 n = state.range(0), nev = 4;
  const std::vector<R8> a = randomSymmetric(n);
  // A packed triangle with its diagonal needs n(n+1)/2 elements, 20,100 for n = 200.
  std::vector<R8> packed(static_cast<std::size_t>(n * (n + 1) / 2)), work(static_cast<std::size_t>(8 * n));
  std::vector<R8> root(static_cast<std::size_t>(n)), vect(static_cast<std::size_t>(n * nev));
  std::vector<I8> iwork(static_cast<std::size_t>(n));
  for (auto _ : state) {
    // Packed again from the untouched square matrix in each iteration, so giveis gets the same
    // input even if it works in place. The reported time therefore includes the packing.
    qvx::csqltr(n, n, a.data(), packed.data());
    I8 ierr = 0;
    qvx::giveis(n, nev, n, packed.data(), work.data(), iwork.data(), root.data(), vect.data(), ierr);
    benchmark::DoNotOptimize(root.data());
  }
}
BENCHMARK(BM_giveis_few)->Arg(200)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
