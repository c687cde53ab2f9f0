// B-factor similarity restraints: pair lists, pair energy and the NCS term.
#include <gtest/gtest.h>

#include <vector>

#include "engine/xray/refinement/brestraints.hpp"

namespace qvx {
namespace {

TEST(BRestraints, PairsKeepOnlyRefinableEndsAndGiveSquaredDifferenceOverMeanSigma) {
  // Atoms 1..4 in the list; atom 3 is fixed, atom 5 is not in the list.
  const std::vector<I8> atoms = {1, 2, 3, 4};
  const std::vector<I8> fixed = {0, 0, 1, 0, 0};
  std::vector<I8> map(5, -1);
  xbmap(5, atoms.data(), 4, fixed.data(), map.data());
  EXPECT_EQ(map, (std::vector<I8>{1, 2, 0, 4, 0}));

  const std::vector<I8> ia = {1, 2, 4, 1}, ib = {2, 3, 5, 4};
  const BPairs p = xbpairs(ia.data(), ib.data(), 4, map.data());
  EXPECT_EQ(p.first, (std::vector<I8>{1, 1}));
  EXPECT_EQ(p.second, (std::vector<I8>{2, 4}));

  // Sigmas 1 and 3, B differing by 2: 4*4/16 = 1 and gradient +-1; the equal
  // pair (1,4) adds nothing.
  const std::vector<R8> b = {22.0, 20.0, 50.0, 22.0, 0.0};
  const std::vector<R8> sigma = {1.0, 3.0, 1.0, 1.0, 1.0};
  R8 e = 0.0;
  std::vector<R8> grad(4, 0.0);
  xbpair_energy(e, grad.data(), p, atoms.data(), b.data(), sigma.data());
  EXPECT_DOUBLE_EQ(e, 1.0);
  EXPECT_DOUBLE_EQ(grad[0], 1.0);
  EXPECT_DOUBLE_EQ(grad[1], -1.0);
  EXPECT_DOUBLE_EQ(grad[3], 0.0);
}

TEST(BRestraints, NcsTermUsesEveryAtomInTheMeanButRestrainsOnlyRefinableOnes) {
  // Two sets of two atoms: (1,2) and (3,4); atom 4 is fixed.
  const std::vector<I8> atoms = {1, 2, 3, 4};
  const std::vector<I8> members = {1, 2, 3, 4};
  const std::vector<R8> b = {10.0, 30.0, 14.0, 40.0};
  std::vector<I8> fixed = {0, 0, 0, 1};
  std::vector<I8> map(4);
  std::vector<R8> grad(4, 0.0);
  R8 e = 0.0;
  const I8 n = bncs2(e, grad.data(), 4, b.data(), fixed.data(), map.data(), atoms.data(), 4, 2, 2,
                     members.data(), 2.0);
  EXPECT_EQ(n, 3);
  // Means 12 and 35: deviations -2, +2 (first column), -5 for atom 2.
  EXPECT_DOUBLE_EQ(e, (4.0 + 4.0 + 25.0) / 4.0);
  EXPECT_DOUBLE_EQ(grad[0], -1.0);
  EXPECT_DOUBLE_EQ(grad[2], 1.0);
  EXPECT_DOUBLE_EQ(grad[1], -2.5);
  EXPECT_DOUBLE_EQ(grad[3], 0.0);

  // A group whose atoms are all fixed restrains nothing.
  fixed = {1, 1, 1, 1};
  e = 0.0;
  EXPECT_EQ(bncs2(e, grad.data(), 4, b.data(), fixed.data(), map.data(), atoms.data(), 4, 2, 2,
                  members.data(), 2.0),
            0);
  EXPECT_EQ(e, 0.0);
}

}  // namespace
}  // namespace qvx
