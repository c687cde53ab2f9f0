// The clustering of 100 rotation peaks under 60 operators applied on both
// sides (3,600 operator pairs). The operators are the 24 rotations of the
// cube taken in turn (with distinct translations, so that the table holds 60
// operators); the peaks are the orientations that numpy_compare.py builds:
// theta = (37 i mod 360, 11 i mod 180, 53 i mod 360) for i = 1..100, with
// EPSIlon 0 so that every peak heads its own cluster and each head is tested
// against every later peak.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_support.hpp"
#include "engine/app/main_program.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/search/rotation_cluster.hpp"

namespace {

using qvx::I8;
using qvx::R8;

constexpr I8 NPEAK = 100;
constexpr I8 NOPS = 60;

// The 24 proper signed permutation matrices.
std::vector<std::vector<I8>> cube_rotations() {
  static const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  std::vector<std::vector<I8>> out;
  for (int p = 0; p < 6; ++p)
    for (int signs = 0; signs < 8; ++signs) {
      std::vector<I8> m(9, 0);
      for (int r = 0; r < 3; ++r) m[3 * r + perms[p][r]] = (signs >> r & 1) ? -1 : 1;
      const I8 det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
      if (det == 1) out.push_back(m);
    }
  return out;
}

void BM_cluster(benchmark::State& st) {
  qvx::engine_reset();
  static I8 ops[qvx::XRMSYM][3][4];
  const std::vector<std::vector<I8>> rot = cube_rotations();
  for (I8 s = 0; s < NOPS; ++s)
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) ops[s][r][c] = rot[static_cast<std::size_t>(s % 24)][3 * r + c];
      ops[s][r][3] = r == 0 ? s / 24 : 0;
    }
  const R8 unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const qvx::RotationSymmetry sym{NOPS, ops, unit, unit};
  std::vector<R8> t1(NPEAK), t2(NPEAK), t3(NPEAK), rf(NPEAK);
  for (I8 i = 0; i < NPEAK; ++i) {
    const auto k = static_cast<std::size_t>(i);
    t1[k] = std::fmod(37.0 * (i + 1), 360.0);
    t2[k] = std::fmod(11.0 * (i + 1), 180.0);
    t3[k] = std::fmod(53.0 * (i + 1), 360.0);
    rf[k] = -static_cast<R8>(NPEAK - i);
  }
  const qvx::RotationPeaks peaks{NPEAK, t1.data(), t2.data(), t3.data(), rf.data()};
  qvx_bench::Quiet quiet;
  for (auto _ : st) qvx::rfclus(0, 0.0, peaks, NPEAK, "EULE", false, true, {}, "", 0, sym);
  st.SetItemsProcessed(st.iterations() * NPEAK * (NPEAK - 1) / 2 * NOPS * NOPS);
}

BENCHMARK(BM_cluster)->Unit(benchmark::kMillisecond);

}  // namespace
