// Array utilities, atom lookups over the store, and the random generator.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/records.hpp"
#include "engine/structure/lookup.hpp"
#include "engine/structure/store.hpp"

namespace qvx {
namespace {

// makind overwrites the front of the flag array with the 1-based positions of the entries equal to
// 1. Positions 1, 3 and 5 qualify, the 2 does not, and the last two elements keep their old
// values.
TEST(Arrays, IndexListsFromFlags) {
  I8 f[] = {1, 0, 1, 2, 1};
  I8 count = -1;
  makind(f, 5, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ((std::vector<I8>(f, f + 5)), (std::vector<I8>{1, 3, 5, 2, 1}));
  // mkfrat selects the opposite way, listing the zero entries, and leaves its input alone.
  const I8 fixed[] = {0, 1, 0};
  I8 list[3] = {}, nfree = -1;
  mkfrat(fixed, 3, list, nfree);
  EXPECT_EQ(nfree, 2);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 3);
  // count still holds 3 here, so an empty array must set it to 0 explicitly.
  makind(f, 0, count);
  EXPECT_EQ(count, 0);
}

TEST(Arrays, RenumberGatherAndSearch) {
  const I8 map[] = {10, 20, 30};
  I8 refs[] = {2, -3, 0, -9999};
  // References are 1-based and keep their sign: 2 becomes 20 and -3 becomes -30. Zero and the
  // marker -9999 pass through, as neither is a position in the map.
  avalue(map, refs, 4, -9999);
  EXPECT_EQ((std::vector<I8>(refs, refs + 4)), (std::vector<I8>{20, -30, 0, -9999}));

  const I8 idx[] = {3, 1, 2};
  R8 a[] = {1.0, 2.0, 3.0}, w[3];
  // Element i receives the old a[idx[i]], so the first becomes 3.0. The result replaces a.
  aindr8(idx, a, 3, w);
  EXPECT_EQ((std::vector<R8>(a, a + 3)), (std::vector<R8>{3.0, 1.0, 2.0}));

  // The columns agree with 1, 2, 3, 4, 5 ever further: entry 1 in the first two lists, entry 2 in
  // the first four, entry 3 in all five. The position returned thus shows how many lists were
  // compared.
  const I8 l1[] = {1, 1, 1}, l2[] = {2, 2, 2}, l3[] = {9, 3, 3}, l4[] = {4, 4, 4}, l5[] = {8, 8, 5};
  EXPECT_EQ(find52(l1, l2, l3, l4, l5, 1, 2, 3, 4, 5, 3, 2, -1), 1);   // K=2 ignores L3..L5
  EXPECT_EQ(find52(l1, l2, l3, l4, l5, 1, 2, 3, 4, 5, 3, 3, -1), 2);
  EXPECT_EQ(find52(l1, l2, l3, l4, l5, 1, 2, 3, 4, 5, 3, 0, -1), 3);   // K=0 compares all five
  EXPECT_EQ(find52(l1, l2, l3, l4, l5, 7, 2, 3, 4, 5, 3, 1, -1), -1);

  const I8 words[] = {5, 6, 7};
  EXPECT_EQ(srchwd(words, 3, 7), 3);
  EXPECT_EQ(srchwd(words, 3, 8), 0);
  const Name4 names[] = {Name4("CA"), Name4("CB"), Name4("CA")};
  // The search runs from 2 to 3 inclusive, so the CA at position 1 is passed over. With bounds 3
  // and 2 the range is empty and the given -1 comes back.
  EXPECT_EQ(srchc4(Name4("CA"), names, 2, 3, -1), 3);
  EXPECT_EQ(srchc4(Name4("CB"), names, 3, 2, -1), -1);
}

class StoreAtoms : public ::testing::Test {
 protected:
  // The store is global and indexed from 1, hence i - 1 into the table. Atoms 1 and 3 differ only
  // in segment, and atom 2 alone is a hydrogen.
  void SetUp() override {
    mtfres();
    const char* ids[][4] = {{"A", "1", "ALA", "N"}, {"A", "1", "ALA", "HN"}, {"B", "1", "ALA", "N"}};
    for (I8 i = 1; i <= 3; ++i) {
      cmtf.SEGID[i] = Name4(ids[i - 1][0]);
      cmtf.RESID[i] = Name4(ids[i - 1][1]);
      cmtf.RESNAME[i] = Name4(ids[i - 1][2]);
      cmtf.NAME[i] = Name4(ids[i - 1][3]);
      mtf.MASS[i] = i == 2 ? 1.008 : 14.007;
    }
    atmini(1, 3);
    imtf.NATOM = 3;
  }
  void TearDown() override { mtfres(); }
};

TEST_F(StoreAtoms, Lookups) {
  EXPECT_EQ(getatn(Name4("B"), Name4("1"), Name4("ALA"), Name4("N"), -9999), 3);
  EXPECT_EQ(getatn(Name4("A"), Name4("1"), Name4("ALA"), Name4("N"), -9999), 1);
  EXPECT_EQ(getatn(Name4("a"), Name4("1"), Name4("ALA"), Name4("N"), -9999), -9999);
  EXPECT_TRUE(hydrog(2));
  EXPECT_FALSE(hydrog(1));
  // Numbers 0 and 4 lie just outside the three atoms and must be answered without an error.
  EXPECT_FALSE(hydrog(0));
  EXPECT_FALSE(hydrog(4));
  Name4 s, r, n, a;
  atomid(0, s, r, n, a);
  EXPECT_EQ(a, Name4("x??x"));
  EXPECT_EQ(s, Name4("x??x"));
  atomid(4, s, r, n, a);
  EXPECT_EQ(r, Name4("x??x"));
  atomid(2, s, r, n, a);
  EXPECT_EQ(a, Name4("HN"));
  EXPECT_EQ(s, Name4("A"));
}

TEST_F(StoreAtoms, KnownCoordinates) {
  EXPECT_FALSE(initia(1, coord.X, coord.Y, coord.Z));  // new atoms are unset
  coord.X[1] = coord.Y[1] = coord.Z[1] = 1.0;
  EXPECT_TRUE(initia(1, coord.X, coord.Y, coord.Z));
  // One coordinate at the limit is enough to make an atom unknown. The limit lies above 9998.8 and
  // no higher than 9998.9.
  coord.Z[1] = 9998.9;
  EXPECT_FALSE(initia(1, coord.X, coord.Y, coord.Z));
  coord.Z[1] = 9998.8;
  EXPECT_TRUE(initia(1, coord.X, coord.Y, coord.Z));
  EXPECT_FALSE(initia(0, coord.X, coord.Y, coord.Z));
}

TEST(Random, SequenceFromStartSeed) {
  // The seed is global, so each test sets its own. One step gives 314159 * 16807 = 5280070313, and
  // taking off 2147483647 twice leaves 985103019.
  ccseed.seed = 314159.0;
  R8 r = 0;
  ggubfs(r);
  EXPECT_EQ(ccseed.seed, 985103019.0);
  EXPECT_EQ(r, 985103019.0 * 4.656612736467923E-10);
  EXPECT_DOUBLE_EQ(r, 0.4587243265008402);
  ggubfs(r);
  EXPECT_EQ(ccseed.seed, 1675005610.0);
  ggubfs(r);
  EXPECT_EQ(ccseed.seed, 456158747.0);
}

TEST(Random, IntegerSequenceIsMinimalStandard) {
  ccseed.seed = 314159.0;
  std::minstd_rand0 ref(314159);
  for (int i = 0; i < 1000000; ++i) {
    R8 r = 0;
    ggubfs(r);
    // Each seed follows from the one before, so the first difference ends the test instead of
    // repeating for every later draw.
    ASSERT_EQ(ccseed.seed, static_cast<R8>(ref())) << "draw " << i;
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST(Random, SeedsBelowOneAndFractions) {
  for (R8 s : {0.0, -5.0, 0.999}) {
    ccseed.seed = s;
    R8 r = 0;
    ggubfs(r);
    // Any seed below 1 is replaced by 314564 before the step, so all three start values give the
    // same result.
    EXPECT_EQ(ccseed.seed, std::fmod(16807.0 * 314564.0, 2147483647.0)) << s;
  }
  ccseed.seed = 1.5;
  // 1.5 * 16807 = 25210.5 is below the modulus, so the fraction survives in the seed.
  EXPECT_EQ(ggubfs(), 16807.0 * 1.5 * 4.656612736467923E-10);
  EXPECT_EQ(ccseed.seed, 25210.5);
  ccseed.seed = 314159.0;
}

// Seeds from SET SEED= need not lie below the modulus.
TEST(Random, AnySeedGivesTheTruncatingRemainder) {
  for (R8 s : {2147483646.0, 2147483647.0, 2147483648.0, 1e11, 535928545279.0, 535928545280.0, 1e15, 1e300,
               123456.75}) {
    ccseed.seed = s;
    ggubfs();
    // Large products are rounded as doubles, and the expected value forms the same rounded
    // product. fmod itself is exact, so strict equality holds even at 1e300.
    EXPECT_EQ(ccseed.seed, std::fmod(s * 16807.0, 2147483647.0)) << s;
  }
  // Puts the start seed back for whatever draws next in this process.
  ccseed.seed = 314159.0;
}

}  // namespace
}  // namespace qvx
