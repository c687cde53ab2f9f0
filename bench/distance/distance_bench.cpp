// DISTance (RMSD disposition, so that no output is timed) over the current
// pair lists of a jittered cubic lattice of 32,000 unbonded atoms, and
// MINDistance of 2,000 atoms against all their P212121 mates, with the
// shortest contact its pair test sees as the result the peers must agree
// with. The atoms follow a closed formula that distance_peer.py repeats.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

// Atom k (0-based) of a side^3 lattice of the given spacing, moved by a
// deterministic jitter of up to 0.4 A.
void lattice(int side, R8 spacing) {
  mtfres();
  const I8 count = static_cast<I8>(side) * side * side;
  imtf.NATOM = count;
  atmini(1, count);  // before the positions: it unsets them
  I8 n = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      for (int k = 0; k < side; ++k) {
        ++n;
        coord.X[n] = i * spacing + 0.4 * std::sin(1.3 * n);
        coord.Y[n] = j * spacing + 0.4 * std::sin(2.1 * n);
        coord.Z[n] = k * spacing + 0.4 * std::sin(3.7 * n);
      }
  imtf.NGRP = n;
  for (I8 i = 1; i <= n; ++i) {
    cmtf.SEGID[i].set("S");
    cmtf.RESID[i].set("1");
    imtf.GROUPBASE[i] = i - 1;
    imtf.CHEMIDX[i] = 1;
    qmtf.QCHEM[i] = 0;
  }
  imtf.GROUPBASE[n + 1] = n;
  for (I8 i = 0; i <= n; ++i) imtf.iblo[i] = 0;
}

void BM_DistanceRmsd(benchmark::State& state) {
  qvx_bench::feed("");
  nbdini();
  if (cnsti.PIGPTR[1] == 0) pigrset("INIT");
  lattice(32, 3.0);
  for (I8 t = 1; t <= NTERM; ++t) enaccm.QETERM[t] = 0;
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = 1;
  lbnd.QLJUPD = 0;
  timer.wrnlev = 0;
  {
    qvx_bench::Quiet q;
    enbond_analysis(1, 1, [](const NbListArgs&, I8) {});  // the lists are built once
    for (auto _ : state) {
      qvx_bench::feed("CUTOFf=5.0 DISPosition=RMSD END\n");
      distan();
    }
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["pairs"] = static_cast<double>(ibnd.NINTRA[1]);
  renbnd(SlotSizes::release_all(), 1);
}
BENCHMARK(BM_DistanceRmsd)->Unit(benchmark::kMillisecond);

// The shortest distance the statement's pair test sees over the pairs it
// tests (every atom in both sets), untimed: the peers' result to agree with.
double shortest_contact() {
  const I8 n = imtf.NATOM, nsym = xtal_nsym();
  std::vector<std::vector<R8>> copies(static_cast<std::size_t>(n + 1), std::vector<R8>(3 * nsym));
  for (I8 i = 1; i <= n; ++i) setequiv(coord.X[i], coord.Y[i], coord.Z[i], 1, nsym, copies[i].data());
  const R8 maxd2 = getmaxdist2(xtal_xrintr());
  R8 d2 = maxd2;
  for (I8 i = 1; i <= n; ++i)
    for (I8 j = i; j <= n; ++j)
      d2 = std::min(d2, getshortdist2(i, copies[i].data(), j, copies[j].data(), 1, nsym, xtal_xrintr(), maxd2, 0.0, false));
  return std::sqrt(d2);
}

void BM_MinDistanceP212121(benchmark::State& state) {
  qvx_bench::feed("");
  static I8 nsym = 4;
  static const I8 op[4][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                                 {{-1, 0, 0, 12}, {0, -1, 0, 0}, {0, 0, 1, 12}},
                                 {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 12}},
                                 {{1, 0, 0, 12}, {0, -1, 0, 12}, {0, 0, -1, 0}}};
  static R8 xrtr[9] = {1 / 60.0, 0, 0, 0, 1 / 64.0, 0, 0, 0, 1 / 68.0};
  static R8 xrintr[9] = {60, 0, 0, 0, 64, 0, 0, 0, 68};
  install_crystal_view({&nsym, op, xrtr, xrintr});
  // 2,197 atoms 2.2 A apart in one corner of the cell: no pair closer than 0.1 A,
  // so every pair is tested.
  lattice(13, 2.2);
  timer.wrnlev = 0;
  {
    qvx_bench::Quiet q;
    for (auto _ : state) {
      qvx_bench::feed("SET1=( all ) SET2=( all ) MINDistance=0.1 END\n");
      mindwr();
    }
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["shortest"] = shortest_contact();
  reset_crystal_view();
}
BENCHMARK(BM_MinDistanceP212121)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
