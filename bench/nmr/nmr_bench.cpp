// Energy and gradient of 10,000 coupling restraints per term, the kernels
// alone, with the number of allocations they make (none is expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "bench_support.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/structure/store.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Every allocation of the process is counted; the pair below replaces the
// global one, so the compiler's pairing check does not apply to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace qvx;

constexpr I8 N = 10000;
constexpr I8 NATOM = 4 * 1000;

// A chain of 1,000 four-atom dihedrals at scattered angles.
void structure() {
  qvx_bench::feed("");
  timer.wrnlev = 0;
  mtfres();
  imtf.NATOM = NATOM;
  atmini(1, NATOM);
  for (I8 r = 0; r < NATOM / 4; ++r) {
    const R8 phi = 0.7 * static_cast<R8>(r), ox = 3.0 * static_cast<R8>(r);
    const R8 p[4][3] = {{ox - 0.5, 1.0, 0.0}, {ox, 0.0, 0.0}, {ox + 1.5, 0.0, 0.0},
                        {ox + 2.0, std::cos(phi), std::sin(phi)}};
    for (I8 k = 0; k < 4; ++k) {
      coord.X[4 * r + k + 1] = p[k][0];
      coord.Y[4 * r + k + 1] = p[k][1];
      coord.Z[4 * r + k + 1] = p[k][2];
    }
  }
}

// Restraint t on dihedral t mod 1000 (and the next one for the second set of atoms).
void fill(I8* const* atom, R8* obs, I8 per_entry, R8 o) {
  for (I8 t = 0; t < N; ++t) {
    const I8 r = t % (NATOM / 4), s = (t + 1) % (NATOM / 4);
    for (I8 k = 0; k < 4; ++k) {
      atom[k][t] = 4 * r + k + 1;
      atom[4 + k][t] = 4 * s + k + 1;
    }
    for (I8 v = 0; v < per_entry; ++v) obs[per_entry * t + v] = o + 0.01 * static_cast<R8>(t % 300 + 100 * v);
  }
}

void coup_table(I8 type) {
  structure();
  coupinit();
  icoup.capacity = N;
  qvx_bench::feed("END\n");
  readcoup();  // allocates the arrays for the capacity
  I8* atom[8];
  for (int a = 0; a < 8; ++a) atom[a] = hp<I8>(icoup.atom[a]);
  fill(atom, hp<R8>(icoup.obs), 2, 4.0);
  for (I8 t = 0; t < N; ++t) hp<I8>(icoup.part)[t] = -1;
  icoup.count = N;
  icoup.current = icoup.nclass = 1;
  icoup.end[0] = N;
  icoup.type[0] = type;
}

void one_table() {
  structure();
  oneinit();
  ioneb1.capacity = N;
  qvx_bench::feed("END\n");
  readonebond();
  I8* atom[8];
  for (int a = 0; a < 8; ++a) atom[a] = hp<I8>(ioneb2.atom[a]);
  fill(atom, hp<R8>(ioneb2.obs), 1, 140.0);
  ioneb1.count = N;
  ioneb1.current = ioneb1.nclass = 1;
  ioneb1.end[0] = N;
  ioneb1.type = 2;
}

template <class Term>
void run(benchmark::State& state, Term term) {
  const long before = allocations;
  for (auto _ : state) {
    R8 e = 0.0;
    term(e);
    benchmark::DoNotOptimize(e);
  }
  state.counters["allocations"] = static_cast<double>(allocations - before);
  state.SetItemsProcessed(state.iterations() * N);
}

void BM_CoupHarmonic(benchmark::State& state) {
  coup_table(2);
  run(state, [](R8& e) { ecoup(e, "ENERGY "); });
  couphp();
}
void BM_CoupMultiple(benchmark::State& state) {
  coup_table(3);
  run(state, [](R8& e) { ecoup(e, "ENERGY "); });
  couphp();
}
void BM_OneBond(benchmark::State& state) {
  one_table();
  run(state, [](R8& e) { eonebond(e, "ENERGY "); });
  onehp();
}
BENCHMARK(BM_CoupHarmonic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoupMultiple)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneBond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
