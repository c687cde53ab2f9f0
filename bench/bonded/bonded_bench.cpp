// Bond, angle (with Urey-Bradley), dihedral and improper terms on a chain of a
// million atoms: one evaluation per iteration once the type-based values are
// filled in, so only the kernels are timed.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 1000000;

// A helix-like chain: every consecutive pair, triple and quadruple is a term.
void build() {
  static bool done = false;
  if (done) return;
  done = true;
  imtf.NATOM = N;
  for (I8 i = 1; i <= N; ++i) {
    const R8 t = 1.7 * static_cast<R8>(i);
    coord.X[i] = 2.3 * std::cos(t);
    coord.Y[i] = 2.3 * std::sin(t);
    coord.Z[i] = 0.9 * static_cast<R8>(i);
  }
  imtf.NBOND = N - 1;
  for (I8 b = 1; b < N; ++b) {
    imtf.BOND1[b] = b, imtf.BOND2[b] = b + 1;
    mtf.BONDFC[b] = 300.0, mtf.BONDEQ[b] = 1.5;
  }
  imtf.NTHETA = N - 2;
  for (I8 a = 1; a <= N - 2; ++a) {
    imtf.ANGL1[a] = a, imtf.ANGL2[a] = a + 1, imtf.ANGL3[a] = a + 2;
    mtf.ANGLFC[a] = 50.0, mtf.ANGLEQ[a] = 1.9, mtf.UBFC[a] = 10.0, mtf.UBEQ[a] = 2.4;
  }
  imtf.NPHI = imtf.NIMPHI = N - 3;
  for (I8 d = 1; d <= N - 3; ++d) {
    imtf.DIHE1[d] = imtf.IMPR1[d] = d;
    imtf.DIHE2[d] = imtf.IMPR2[d] = d + 1;
    imtf.DIHE3[d] = imtf.IMPR3[d] = d + 2;
    imtf.DIHE4[d] = imtf.IMPR4[d] = d + 3;
    mtf.DIHEFC[d] = 1.2, imtf.DIHEPER[d] = 3, mtf.DIHEPH[d] = 0.0;
    mtf.IMPRFC[d] = 40.0, imtf.IMPRPER[d] = 0, mtf.IMPRPH[d] = 0.2;
  }
  upcod = Upcod{0, 0, 0, 0};  // atom-based values: nothing to look up
}

const I8* codes() {
  static I8* c = new I8[N]();  // every atom in both sets
  return c;
}

using Term = void (*)(R8&, R8&, const I8*, std::string_view, R8, R8);

void run(benchmark::State& state, Term term, I8 count) {
  build();
  R8 e1 = 0.0, e2 = 0.0;
  for (auto _ : state) {
    term(e1, e2, codes(), "NOAN", 1.0, 1.0);
    benchmark::DoNotOptimize(e1);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_bond(benchmark::State& s) { run(s, ebond, N - 1); }
void BM_angle_ub(benchmark::State& s) { run(s, eangle, N - 2); }
void BM_dihedral_periodic(benchmark::State& s) { run(s, edihe, N - 3); }
void BM_improper_harmonic(benchmark::State& s) { run(s, eimpr, N - 3); }

BENCHMARK(BM_bond)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_angle_ub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dihedral_periodic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_improper_harmonic)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
