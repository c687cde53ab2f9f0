// Cost of the symmetry minimum function (four Harker operators) and the
// image-seeking map (20 atoms under the four operators of a primitive
// orthorhombic group) on a 64^3 grid, the data smf_compare.py gives numpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/structure/cell.hpp"
#include "engine/xray/search/imf.hpp"
#include "engine/xray/search/smf.hpp"

namespace {

using namespace qvx;

constexpr I8 N = 64;
constexpr I8 NATOMS = 20;
const I8 GRID[3] = {N, N, N};

std::vector<R4> patterson() {
  std::vector<R4> p(N * N * N);
  // The values lie between 0 and 2.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<R4>(std::sin(0.37 * R8(i)) + 1.0);
  return p;
}

// Builds a map from a position to a Patterson vector: harker(2, 2, 0, 6, 0, 6) takes (x, y, z) to
// (2x+1/2, 2y, 1/2).
HarkerOp harker(I8 a, I8 b, I8 c, I8 ta, I8 tb, I8 tc) {
  HarkerOp op;
  op.m[0] = a, op.m[4] = b, op.m[8] = c;  // diagonal, column-major
  op.m[9] = ta, op.m[10] = tb, op.m[11] = tc;  // in 1/12
  return op;
}

void BM_smf(benchmark::State& st) {
  const std::vector<R4> pat = patterson();
  std::vector<R4> out(pat.size());
  const std::vector<I8> flags(pat.size(), 0);
  // The first three are the differences between a position and its images under the three screw
  // axes listed in BM_imf, modulo whole cells. The last, (2x, 2y, 2z), is the vector between a
  // position and its inverse through the origin.
  const HarkerOp ops[4] = {harker(2, 2, 0, 6, 0, 6), harker(0, 2, 2, 6, 6, 0), harker(2, 0, 2, 0, 6, 6),
                           harker(2, 2, 2, 0, 0, 0)};
  for (auto _ : st) {
    calcsmfmap(GRID, flags.data(), pat.data(), out.data(), 4, ops, 4, false, false);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_imf(benchmark::State& st) {
  // An edge of 64 on 64 grid points makes one grid step one unit of length.
  R8 cell[6] = {64, 64, 64, 90, 90, 90}, tr[9], intr[9], vol;
  xrfrac_calc(cell, tr, intr, vol);
  const std::vector<R4> pat = patterson();
  std::vector<R4> out(pat.size());
  const std::vector<I8> flags(pat.size(), 0);
  std::vector<ImfAtom> atoms;
  // x and y run between 10 and 50 and z from 0 to 36.1, so all atoms lie inside the cell.
  for (I8 i = 0; i < NATOMS; ++i)
    atoms.push_back({30.0 + 20.0 * std::sin(0.7 * R8(i)), 30.0 + 20.0 * std::cos(1.3 * R8(i)), 1.9 * R8(i), 1.0});
  // the four operators of the group in 1/24
  const I8 ops[4][3][4] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
                           {{-1, 0, 0, 12}, {0, -1, 0, 0}, {0, 0, 1, 12}},
                           {{1, 0, 0, 12}, {0, -1, 0, 12}, {0, 0, -1, 0}},
                           {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 12}}};
  I8 symflags[4];
  // Derived from the operators alone, so once before the loop is enough.
  setsymflags(4, ops, symflags);
  for (auto _ : st) {
    // The start value is far above the map's largest value of 2, and refilling clears the previous
    // pass's result. The fill is part of the measured time.
    std::fill(out.begin(), out.end(), 1e6f);
    calcimfmap(GRID, flags.data(), pat.data(), out.data(), atoms, tr, 4, ops, symflags, true, false);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_smf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_imf)->Unit(benchmark::kMillisecond);
