// Preparation of a new torsion topology for a solvated chain: a backbone of
// five-atom residues (one long tree with a branch at every residue) beside
// three-atom waters (one single-group tree each), a fifth of the atoms in
// the chain. Reports the time per preparation, the engine heap's peak and
// the process's peak resident size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/dynamics/torsion.hpp"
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

}  // namespace

BENCHMARK_MAIN();
