// Preparation of a new torsion topology for a solvated chain: a backbone of
// five-atom residues (one long tree with a branch at every residue) beside
// three-atom waters (one single-group tree each), a fifth of the atoms in
// the chain. Reports the time per preparation, the engine heap's peak and
// the process's peak resident size.
//
// One force-to-acceleration evaluation of torsion dynamics (the three tree
// sweeps) on a tree of 10,000 and of 100,000 rigid groups: a backbone of
// three-atom groups, each with a three-atom side group on a joint of its own.
// The time should grow linearly with the group count, and the sweeps
// allocate nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <random>

#include "bench_support.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/dynamics/torsion.hpp"
#include "engine/dynamics/torsion_mech.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

void bond(I8 a, I8 b) {
  ++imtf.NBOND;
  imtf.BOND1[imtf.NBOND] = a, imtf.BOND2[imtf.NBOND] = b;
}
void dihedral(I8 a, I8 b, I8 c, I8 d, R8 fc) {
  ++imtf.NPHI;
  imtf.DIHE1[imtf.NPHI] = a, imtf.DIHE2[imtf.NPHI] = b, imtf.DIHE3[imtf.NPHI] = c, imtf.DIHE4[imtf.NPHI] = d;
  mtf.DIHEFC[imtf.NPHI] = fc;
}

// Residue k (from 0) holds N, CA, C, O, CB at 5k+1 .. 5k+5.
void build(I8 natom) {
  mtfres();
  const I8 residues = natom / 5 / 5;
  const I8 chain = 5 * residues;
  const I8 waters = (natom - chain) / 3;
  imtf.NATOM = chain + 3 * waters;
  atmini(1, imtf.NATOM);
  for (I8 i = 1; i <= imtf.NATOM; ++i) imtf.FIXED[i] = 0, mtf.MASS[i] = 12.0;
  for (I8 k = 0; k < residues; ++k) {
    const I8 n = 5 * k + 1, ca = n + 1, c = n + 2, o = n + 3, cb = n + 4;
    bond(n, ca), bond(ca, c), bond(c, o), bond(ca, cb);
    if (k + 1 < residues) bond(c, n + 5);
    if (k > 0) dihedral(n - 3, n, ca, c, 1.0);                   // phi: a joint
    if (k + 1 < residues) dihedral(n, ca, c, n + 5, 1.0);        // psi: a joint
    if (k + 1 < residues) dihedral(ca, c, n + 5, n + 6, 200.0);  // omega: rigid
  }
  for (I8 w = 0; w < waters; ++w) {
    const I8 o = chain + 3 * w + 1;
    bond(o, o + 1), bond(o, o + 2);
  }
}

void BM_Prepare(benchmark::State& state) {
  static bool fed = false;
  if (!fed) qvx_bench::feed(""), fed = true;
  timer.wrnlev = 0;
  build(state.range(0));
  const int keep = ::dup(1), null = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    ::dup2(null, 1);
    TorInput in;
    tor_new_topology(in);
    const bool ok = torprep(in);
    ::dup2(keep, 1);
    if (!ok) state.SkipWithError("preparation failed");
  }
  ::close(null);
  ::close(keep);
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["groups"] = static_cast<double>(idtorsn.tor_group_count);
  state.counters["heap_peak_MB"] = static_cast<double>(heap_counter(3)) / 1e6;
  state.counters["rss_peak_MB"] = static_cast<double>(u.ru_maxrss) / 1e3;
  tor_discard();
}
BENCHMARK(BM_Prepare)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Unit k (from 0): backbone a, b, c at 6k+1 .. 6k+3, side d, e, f at 6k+4 .. 6k+6.
void build_comb(I8 groups) {
  mtfres();
  const I8 units = groups / 2;
  imtf.NATOM = 6 * units;
  atmini(1, imtf.NATOM);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.6, 0.6);
  for (I8 k = 0; k < units; ++k) {
    const I8 a = 6 * k + 1, b = a + 1, c = a + 2, d = a + 3, e = a + 4, f = a + 5;
    bond(a, b), bond(b, c), bond(b, d), bond(d, e), bond(e, f);
    if (k + 1 < units) bond(c, a + 6);
    if (k > 0) dihedral(a - 4, a, b, c, 200.0);       // the backbone group stays rigid
    if (k + 1 < units) dihedral(a, b, c, a + 6, 200.0);
    if (k + 1 < units) dihedral(b, c, a + 6, a + 7, 1.0);  // joint to the next unit
    dihedral(a, b, d, e, 1.0);                             // joint to the side group
    dihedral(b, d, e, f, 200.0);
    for (I8 i = a; i <= f; ++i) {
      imtf.FIXED[i] = 0, mtf.MASS[i] = 12.0;
      coord.X[i] = 1.5 * static_cast<double>(i) + jitter(rng);
      coord.Y[i] = (i - a) % 3 + jitter(rng), coord.Z[i] = (i - a) / 3 + jitter(rng);
      deriv.VX[i] = 0.1 * jitter(rng), deriv.VY[i] = 0.1 * jitter(rng), deriv.VZ[i] = 0.1 * jitter(rng);
      deriv.DX[i] = jitter(rng), deriv.DY[i] = jitter(rng), deriv.DZ[i] = jitter(rng);
    }
  }
}

void BM_Sweeps(benchmark::State& state) {
  static bool fed = false;
  if (!fed) qvx_bench::feed(""), fed = true;
  timer.wrnlev = 0;
  build_comb(state.range(0));
  const int keep = ::dup(1), null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  TorInput in;
  tor_new_topology(in);
  bool ok = torprep(in) && setup2();
  ::dup2(keep, 1);
  ::close(null);
  ::close(keep);
  if (!ok) {
    state.SkipWithError("no torsion state");
    return;
  }
  for (I8 i = 0; i < imtf.NATOM; ++i) tor_real(TOR_ATOM_FRICTION)[i] = 0.0;
  const I8 heap_before = heap_counter(1);
  for (auto _ : state) {
    sweepout1();
    ok = sweepin() && sweepout2() && ok;
    benchmark::DoNotOptimize(tor_real(TOR_GROUP_ACCEL));
  }
  if (!ok) state.SkipWithError("degenerate mechanics");
  state.counters["groups"] = static_cast<double>(idtorsn.tor_group_count);
  state.counters["heap_bytes_in_sweeps"] = static_cast<double>(heap_counter(1) - heap_before);
  tor_discard();
}
BENCHMARK(BM_Sweeps)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
