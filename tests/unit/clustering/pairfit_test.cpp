/*
 * Tests the pairwise comparison of trajectory models. Pairs are first enumerated along the upper
 * triangle, and the resulting index lists then drive a cycle that superposes each pair and stores
 * one deviation per pair, for the receptor itself or for a ligand carried along. Runs with several
 * threads must reproduce the values, log and stopping point of a single thread. Failures arrive as
 * a thrown Fatal carrying the message text, and the last test checks those of the allocators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "clustering/pairfit/pairfit.hpp"

namespace vorlane::pairfit {
namespace {

// The starting pair is counted from 0 and the pairs come out counted from 1, so a start of 0, 8
// gives {1, 9} first.
std::vector<std::pair<int, int>> pairs_of(std::int32_t frames, std::int32_t r0, std::int32_t m0,
                                          std::int32_t pairs) {
  std::vector<std::int32_t> ref(pairs), mod(pairs);
  enumerate_pairs(frames, r0, m0, pairs, ref.data(), mod.data());
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < pairs; ++i) out.emplace_back(ref[i], mod[i]);
  return out;
}

TEST(PairEnumeration, WalksTheUpperTriangleInRowOrder) {
  // With 10 models row 1 ends at {1, 10}, and the walk goes on in row 2 at its first column, 3.
  EXPECT_EQ(pairs_of(10, 0, 8, 4), (std::vector<std::pair<int, int>>{{1, 9}, {1, 10}, {2, 3}, {2, 4}}));
  EXPECT_EQ(pairs_of(4, 2, 3, 1), (std::vector<std::pair<int, int>>{{3, 4}}));
  const auto all = pairs_of(7, 0, 1, 21);
  std::vector<std::pair<int, int>> want;
  for (int r = 1; r <= 7; ++r)
    for (int m = r + 1; m <= 7; ++m) want.emplace_back(r, m);
  EXPECT_EQ(all, want);
  // A request for no pairs passes even though 5-5 would be refused as a starting pair.
  EXPECT_TRUE(pairs_of(0, 5, 5, 0).empty());
}

// Seven models have 7 * 6 / 2 = 21 pairs, so 22 is one too many, and 8-9 is the last pair of ten.
// The other rows break the rule 0 <= first < second < frames.
TEST(PairEnumeration, RefusesRunsPastTheLastModel) {
  const struct {
    std::int32_t frames, r0, m0, pairs;
    const char* message;
  } cases[] = {
      {7, 0, 1, 22, "Error. Only 21 pairs remain from the starting pair 0-1, but 22 were asked for\n"},
      {10, 8, 9, 2, "Error. Only 1 pairs remain from the starting pair 8-9, but 2 were asked for\n"},
      {10, 0, 10, 1, "Error. The starting pair 0-10 is not a pair of models 0 to 9 with the first below the second\n"},
      {10, 3, 3, 1, "Error. The starting pair 3-3 is not a pair of models 0 to 9 with the first below the second\n"},
      {10, -1, 2, 1, "Error. The starting pair -1-2 is not a pair of models 0 to 9 with the first below the second\n"},
  };
  for (const auto& c : cases) {
    try {
      pairs_of(c.frames, c.r0, c.m0, c.pairs);
      // Reached when nothing was thrown; without it a missing refusal would pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const Fatal& e) {
      EXPECT_EQ(e.out, c.message);
      EXPECT_TRUE(e.error_dat.empty());
    }
  }
}

// Models as read: random sets, some far-flung identical copies (whose
// superposition residue can be large and negative) and one with an infinite
// coordinate (every not-a-number checkpoint fires).
Traj models(unsigned seed, std::int32_t frames, std::int32_t n_at, bool with_fatal) {
  Traj t;
  t.frames = frames;
  t.n_at = n_at;
  t.traj_coords = Table(frames, 3 * n_at);
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0, 5);
  for (int f = 0; f < frames; ++f)
    for (int k = 0; k < 3 * n_at; ++k) t.traj_coords.row(f)[k] = g(gen) + 10 * f;
  if (with_fatal) {
    std::normal_distribution<double> far(0, 1e9);
    for (int k = 0; k < 3 * n_at; ++k) t.traj_coords.row(frames - 8)[k] = far(gen);
    // 24 * n_at bytes are three doubles for each atom. With 60 frames, rows 55 and 58 become exact
    // copies of row 52. The row arithmetic needs at least 8 frames.
    for (int f : {frames - 5, frames - 2}) std::memcpy(t.traj_coords.row(f), t.traj_coords.row(frames - 8), 24 * n_at);
  }
  // Placed last, so it is there with or without the far-flung copies. It needs at least 4 frames
  // and 2 atoms.
  t.traj_coords.row(3)[4] = INFINITY;
  return t;
}

struct CycleRun {
  std::vector<double> rmsd;
  CycleResult result;
};

// Covers all pairs, 60 * 59 / 2 = 1770 for 60 frames. The models depend on the seed alone, so runs
// that differ just in thread count get identical input.
CycleRun run_cycle(unsigned seed, std::int32_t frames, std::int32_t n_at, bool fatal, bool ligand, unsigned threads) {
  Traj rec = models(seed, frames, n_at, fatal);
  Traj lig = models(seed + 1000, frames, 5, false);
  const std::int32_t pairs = frames * (frames - 1) / 2;
  std::vector<std::int32_t> ref(pairs), mod(pairs);
  enumerate_pairs(frames, 0, 1, pairs, ref.data(), mod.data());
  CycleRun out;
  out.rmsd.assign(pairs, -1.0);
  out.result = cycle_pairs(rec, ligand ? &lig : nullptr, pairs, ref.data(), mod.data(), out.rmsd.data(), threads);
  return out;
}

void expect_same(const CycleRun& a, const CycleRun& b) {
  ASSERT_EQ(a.result.negative_e, b.result.negative_e);
  EXPECT_EQ(a.result.log, b.result.log);
  if (a.result.negative_e) {
    EXPECT_EQ(a.result.v, b.result.v);
    return;  // values after the fatal pair are never written
  }
  ASSERT_EQ(a.rmsd.size(), b.rmsd.size());
  // Bytes are compared because the infinite coordinate can produce not-a-number values, which are
  // never equal to themselves.
  EXPECT_EQ(std::memcmp(a.rmsd.data(), b.rmsd.data(), a.rmsd.size() * sizeof(double)), 0);
}

TEST(PairCycle, ThreadsGiveTheSequentialRun) {
  for (bool ligand : {false, true}) {
    const CycleRun one = run_cycle(3, 60, 30, false, ligand, 1);
    EXPECT_FALSE(one.result.negative_e);
    // Makes sure the not-a-number path was really taken, so that the log comparison has something
    // to compare.
    EXPECT_NE(one.result.log.find("checkpoint 6"), std::string::npos);
    expect_same(one, run_cycle(3, 60, 30, false, ligand, 8));
  }
}

// Not each seed gives a residue negative enough to stop the run, so seeds are tried until one
// does. Several threads must then report the same value and log as one thread.
TEST(PairCycle, FirstFatalPairStopsTheRunAsInOrder) {
  bool seen = false;
  for (unsigned seed = 1; seed < 60 && !seen; ++seed) {
    const CycleRun one = run_cycle(seed, 60, 12, true, false, 1);
    if (!one.result.negative_e) continue;
    seen = true;
    EXPECT_LE(one.result.v, -0.001);
    for (unsigned threads : {2u, 8u, 16u}) expect_same(one, run_cycle(seed, 60, 12, true, false, threads));
  }
  // Fails if no seed reached the fatal case, since the loop would then have compared nothing.
  EXPECT_TRUE(seen);
}

TEST(PairCycle, LigandIsMeasuredInTheReferenceFrame) {
  // Model 2: receptor and ligand rotated by 90 degrees about z and moved;
  // the ligand also shifted by (0.3, 0.4, 0) after the rotation.
  Traj rec, lig;
  rec.frames = lig.frames = 2;
  rec.n_at = 4;
  lig.n_at = 2;
  rec.traj_coords = Table(2, 12);
  lig.traj_coords = Table(2, 6);
  const double r[4][3] = {{1, 0, 0}, {-1, 0.5, 0}, {0, 2, 1}, {0, -2, -1.5}};
  const double l[2][3] = {{3, 1, 0}, {2, -1, 1}};
  for (int a = 0; a < 4; ++a) {
    for (int d = 0; d < 3; ++d) rec.traj_coords.row(0)[3 * a + d] = r[a][d];
    const double x = r[a][0], y = r[a][1], z = r[a][2];
    const double moved[3] = {-y + 5, x - 7, z + 2};
    for (int d = 0; d < 3; ++d) rec.traj_coords.row(1)[3 * a + d] = moved[d];
  }
  for (int a = 0; a < 2; ++a) {
    for (int d = 0; d < 3; ++d) lig.traj_coords.row(0)[3 * a + d] = l[a][d];
    // The shift is added in the reference frame, before the quarter turn (x, y) to (-y, x) and the
    // move. Undoing the receptor's motion therefore leaves (0.3, 0.4, 0) on both atoms, a
    // deviation of sqrt(0.09 + 0.16) = 0.5.
    const double x = l[a][0] + 0.3, y = l[a][1] + 0.4, z = l[a][2];
    const double moved[3] = {-y + 5, x - 7, z + 2};
    for (int d = 0; d < 3; ++d) lig.traj_coords.row(1)[3 * a + d] = moved[d];
  }
  std::int32_t ref = 1, mod = 2;
  double value = 0;
  const CycleResult res = cycle_pairs(rec, &lig, 1, &ref, &mod, &value, 1);
  EXPECT_FALSE(res.negative_e);
  EXPECT_NEAR(value, 0.5, 1e-9);
}

}  // namespace
}  // namespace vorlane::pairfit

namespace vorlane::pairfit {
namespace {

TEST(Allocation, ImpossibleSizesEndWithTheAllocatorMessage) {
  // Runs one allocation and returns the text of its Fatal, or "no failure", which matches none of
  // the expected messages.
  const auto message = [](auto&& allocate) {
    try {
      allocate();
    } catch (const Fatal& e) {
      return e.out;
    }
    return std::string("no failure");
  };
  // 4 * 2^62 is 2^64, which wraps to 0 in 64-bit arithmetic, so the size has to be refused and not
  // merely multiplied out.
  EXPECT_EQ(message([] { Table(4, std::int64_t{1} << 62); }), "\n FAILED *** d2t: failed n2 ***\n \n");
  EXPECT_EQ(message([] { Table(-1, 3); }), "\n FAILED *** d2t: failed n1 ***\n \n");
  EXPECT_EQ(message([] { d1t(-1); }), "\n FAILED *** d1t: failed n1  ***\n \n");
  EXPECT_EQ(message([] { i1t(-1); }), "\n FAILED *** i1t: failed ***\n \n");
  // An ordinary table must come back filled with zeros.
  const Table t(2, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t.row(r)[c], 0.0);
}

}  // namespace
}  // namespace vorlane::pairfit
