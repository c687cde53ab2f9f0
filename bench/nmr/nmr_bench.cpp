// Energy and gradient of 10,000 coupling restraints per term, of 10,000
// conformational database assignments (2-D and 4-D classes) and of the
// radius of gyration of 100,000 atoms: the kernels alone, with the number of
// allocations they make (none is expected). database.py in this folder times
// numpy on the same data.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "bench_support.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/nmr/collapse.hpp"
#include "engine/nmr/coup.hpp"
#include "engine/nmr/oneb.hpp"
#include "engine/nmr/rama.hpp"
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

// 10,000 assignments of one class of dimension d and `steps` steps per
// torsion: assignment t takes dihedrals t, t+1, ... (mod 1000); grid point k
// holds 2 + sin(0.001 k).
void rama_table(I8 d, I8 steps) {
  structure();
  ramainit();
  qvx_bench::feed("NREStraints " + std::to_string(N) + " SIZE " + (d == 2 ? "TWOD" : "FOUR") + " " +
                  std::to_string(steps) + " " + std::to_string(steps) + (d == 4 ? " " + std::to_string(steps) + " " + std::to_string(steps) : std::string()) + " END\n");
  readrama();
  const I8 n = rama_grid_size(1);
  R8* g = hp<R8>(irama.grid[0]);
  for (I8 k = 0; k < n; ++k) g[k] = 2.0 + std::sin(0.001 * static_cast<R8>(k));
  I8* table = hp<I8>(irama.table);
  for (I8 t = 0; t < N; ++t) {
    I8* rec = table + RAMA_RECORD * t;
    rec[0] = 1;
    for (I8 m = 0; m < d; ++m)
      for (I8 k = 0; k < 4; ++k) rec[1 + 4 * m + k] = 4 * ((t + m) % (NATOM / 4)) + k + 1;
  }
  irama.count = N;
}

// 100,000 atoms on a spiral; every one selected.
constexpr I8 COLL_ATOMS = 100000;
void collapse_list() {
  qvx_bench::feed("");
  timer.wrnlev = 0;
  mtfres();
  imtf.NATOM = COLL_ATOMS;
  atmini(1, COLL_ATOMS);
  for (I8 i = 1; i <= COLL_ATOMS; ++i) {
    const R8 t = 0.01 * static_cast<R8>(i);
    coord.X[i] = 20.0 * std::cos(t), coord.Y[i] = 20.0 * std::sin(t), coord.Z[i] = 0.001 * static_cast<R8>(i);
  }
  collapseinit();
  qvx_bench::feed("SELEction=( all ) END\n");
  readcollapse();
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
void BM_Rama2D(benchmark::State& state) {
  rama_table(2, 36);
  run(state, [](R8& e) { erama(e, "ENERGY "); });
  ramahp();
}
void BM_Rama4D(benchmark::State& state) {
  rama_table(4, 12);
  run(state, [](R8& e) { erama(e, "ENERGY "); });
  ramahp();
}
void BM_Collapse(benchmark::State& state) {
  collapse_list();
  run(state, [](R8& e) { ecollapse(e); });
  state.SetItemsProcessed(state.iterations() * COLL_ATOMS);
}
BENCHMARK(BM_CoupHarmonic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoupMultiple)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneBond)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rama2D)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rama4D)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Collapse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
