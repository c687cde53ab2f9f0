// Nonbonded energy and gradient of a box of about 20,000 water-like atoms
// (three-site waters, one group each, on a cubic grid with random
// orientations), default options: the evaluation with current lists, and the
// pair search alone. energy_peer.py sets both beside OpenMM's CPU and
// Reference platforms and scipy's cKDTree on the same system (written by
// `--write=PATH`, `--side=N` for N waters per edge), and the list builds of
// three box sizes with and without the grid of boxes (grid_peer.py).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/nonbonded/search.hpp"
#include "engine/structure/store.hpp"

namespace {

using namespace qvx;

constexpr int SIDE = 19;         // waters per box edge
constexpr R8 SPACING = 3.104;    // about liquid density
constexpr R8 QO = -0.834, QH = 0.417;
// Lennard-Jones: eps and sigma of the oxygen and the hydrogen.
constexpr R8 EPS[2] = {0.1521, 0.046}, SIG[2] = {3.1507, 0.4};

void bond(I8 a, I8 b) {
  ++imtf.NBOND;
  imtf.BOND1[imtf.NBOND] = a;
  imtf.BOND2[imtf.NBOND] = b;
}

void water_box(int side = SIDE) {
  mtfres();
  std::mt19937_64 rng(7);
  std::normal_distribution<R8> gauss;
  I8 n = 0;
  imtf.NGRP = 0;
  imtf.NBOND = imtf.NNB = 0;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      for (int k = 0; k < side; ++k) {
        // A random frame: O at the grid point, the H atoms 0.9572 A away at 104.52 degrees.
        R8 u[3] = {gauss(rng), gauss(rng), gauss(rng)}, v[3] = {gauss(rng), gauss(rng), gauss(rng)};
        const R8 nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (R8& c : u) c /= nu;
        const R8 uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        for (int c = 0; c < 3; ++c) v[c] -= uv * u[c];
        const R8 nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (R8& c : v) c /= nv;
        const R8 o[3] = {i * SPACING, j * SPACING, k * SPACING};
        const R8 half = 0.5 * 104.52 * M_PI / 180.0, b = 0.9572;
        imtf.GROUPBASE[++imtf.NGRP] = n;
        for (int a = 0; a < 3; ++a) {
          ++n;
          const R8 s = a == 0 ? 0.0 : (a == 1 ? 1.0 : -1.0);
          const R8 along = a == 0 ? 0.0 : b * std::cos(half), across = a == 0 ? 0.0 : s * b * std::sin(half);
          coord.X[n] = o[0] + along * u[0] + across * v[0];
          coord.Y[n] = o[1] + along * u[1] + across * v[1];
          coord.Z[n] = o[2] + along * u[2] + across * v[2];
          mtf.CHARGE[n] = a == 0 ? QO : QH;
          imtf.CHEMIDX[n] = a == 0 ? 1 : 2;
          qmtf.QCHEM[n] = 0;
        }
        bond(n - 2, n - 1);
        bond(n - 2, n);
      }
  imtf.NATOM = n;
  imtf.GROUPBASE[imtf.NGRP + 1] = n;
  for (I8 i = 0; i <= n; ++i) imtf.iblo[i] = 0;
  for (int s = 1; s <= 2; ++s)
    for (int t = 1; t <= 2; ++t) {
      const R8 e = std::sqrt(EPS[s - 1] * EPS[t - 1]), sg = 0.5 * (SIG[s - 1] + SIG[t - 1]);
      for (R8* tab : {para.LJA, para.LJA14}) tab[ljx(s, t)] = 4 * e * std::pow(sg, 12);
      for (R8* tab : {para.LJB, para.LJB14}) tab[ljx(s, t)] = 4 * e * std::pow(sg, 6);
      for (R8* tab : {para.LJRMIN, para.LJRMIN14}) tab[ljx(s, t)] = 1.122462048309373 * sg;
    }
}

void setup(int side = SIDE) {
  qvx_bench::feed("");
  nbdini();
  if (cnsti.PIGPTR[1] == 0) pigrset("INIT");
  water_box(side);
  for (I8 t = 1; t <= NTERM; ++t) enaccm.QETERM[t] = 0;
  enaccm.QETERM[VDW] = enaccm.QETERM[ELEC] = 1;
  lbnd.QLJUPD = 0;
  qvx_bench::Quiet q;
  enbond(1, 1);  // the first evaluation builds the lists
}

void BM_EnergyCurrentLists(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    dener.EPAIR[VDW] = dener.EPAIR[ELEC] = 0.0;
    enbond(1, 1);
    benchmark::DoNotOptimize(dener.EPAIR[ELEC]);
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["pairs"] = static_cast<double>(ibnd.NINTRA[1]);
  state.counters["vdw"] = dener.EPAIR[VDW];
  state.counters["elec"] = dener.EPAIR[ELEC];
  renbnd(SlotSizes::release_all(), 1);
}
BENCHMARK(BM_EnergyCurrentLists)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
  setup();
  {
    qvx_bench::Quiet q;
    for (auto _ : state) {
      xpsear(1, 1);
      benchmark::DoNotOptimize(ibnd.NINTRA[1]);
    }
  }
  state.counters["pairs"] = static_cast<double>(ibnd.NINTRA[1]);
  renbnd(SlotSizes::release_all(), 1);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

// Boxes of about 3,000, 30,000 and 100,000 atoms (waters per edge as the
// argument), searched group by group (0) or through the grid of boxes (1):
// the grid's time grows with the atoms, the group search's with their square.
void BM_SearchSized(benchmark::State& state) {
  setup(static_cast<int>(state.range(0)));
  const bool grid = state.range(1) != 0;
  {
    qvx_bench::Quiet q;
    for (auto _ : state) {
      if (grid) fxpsear(1, 1);
      else xpsear(1, 1);
      benchmark::DoNotOptimize(ibnd.NINTRA[1]);
    }
  }
  state.counters["atoms"] = static_cast<double>(imtf.NATOM);
  state.counters["pairs"] = static_cast<double>(ibnd.NINTRA[1]);
  renbnd(SlotSizes::release_all(), 1);
}
BENCHMARK(BM_SearchSized)
    ->ArgNames({"side", "grid"})
    ->ArgsProduct({{10, 22, 32}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// x y z charge type of every atom, then the bonds, for the peer script.
void write_system(const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) return;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    std::fprintf(f, "A %.17g %.17g %.17g %.17g %lld\n", coord.X[i], coord.Y[i], coord.Z[i], mtf.CHARGE[i],
                 static_cast<long long>(imtf.CHEMIDX[i]));
  for (I8 b = 1; b <= imtf.NBOND; ++b)
    std::fprintf(f, "B %lld %lld\n", static_cast<long long>(imtf.BOND1[b]), static_cast<long long>(imtf.BOND2[b]));
  std::fprintf(f, "E %.17g %.17g\n", dener.EPAIR[VDW], dener.EPAIR[ELEC]);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  int side = SIDE;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--side=", 7) == 0) side = std::atoi(argv[i] + 7);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--write=", 8) == 0) {
      setup(side);
      dener.EPAIR[VDW] = dener.EPAIR[ELEC] = 0.0;
      enbond(1, 1);
      write_system(argv[i] + 8);
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
