/*
 * Checks the restraints that hold separate pieces of a structure together, and the random numbers
 * that choose their atoms. The ChaCha block function is tested first, then the seeded stream built
 * on it, then the sampling that draws from the stream. Structures are parsed from generated atom
 * lines and split into bodies where consecutive CA atoms lie too far apart; gaps between bodies,
 * or around ligands, are then written as assign statements. Fixed expected values only hold while
 * the stream and the order of draws stay the same.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.hpp"
#include "restraints/bodies.hpp"
#include "restraints/chacha.hpp"

using namespace vorlane::restraints;
using vorlane::restraints::testing::atom_line;
using vorlane::restraints::testing::exit_of;
using vorlane::restraints::testing::parse;

namespace {

TEST(ChaCha, PublishedTwentyRoundVector) {
  // Block function test vector of the IETF ChaCha20 description (key 00..1f,
  // counter 1, nonce 000000090000004a00000000).
  std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                          0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                          0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  std::uint32_t out[16];
  // The last argument is the number of rounds. The published vector uses 20, while the seeded
  // stream below is reproduced with 12.
  chacha_block(in, out, 20);
  const std::uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                      0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(ChaCha, SeededStream) {
  SamplingRng rng(42);
  const std::uint32_t key[8] = {0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169,
                                0x75c88c2b, 0x54f7b418, 0xa16e448d, 0xf220dfe4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rng.key()[i], key[i]) << i;
  const std::uint32_t words[8] = {0x222724a2, 0x86cc7763, 0x3fad517d, 0x8af00a13,
                                  0xde5134d1, 0xa2ef6071, 0xfd7630b2, 0x67e92d78};
  for (std::uint32_t w : words) EXPECT_EQ(rng.next_word(), w);
  // Words continue across block boundaries without gaps.
  SamplingRng a(42), b(42);
  // Forty words use up two blocks of 16 and half of a third. The counter starts at 0, so the third
  // block has counter 2 and the next word is its word 8. The remaining state words stay zero.
  for (int i = 0; i < 40; ++i) a.next_word();
  std::uint32_t block[16], state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) state[4 + i] = key[i];
  state[12] = 2;
  chacha_block(state, block, 12);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.next_word(), i < 8 ? block[8 + i] : 0u);
  (void)b;
}

// The two positions are distinct but not sorted, so drawing from two elements may give either
// order. The bound of uniform() is included in its range, which is why a bound of 0 is valid and
// can only return 0.
TEST(ChaCha, Sampling) {
  SamplingRng rng(42);
  EXPECT_EQ(rng.choose_two(4), (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(rng.choose_two(5), (std::pair<std::size_t, std::size_t>{0, 2}));
  SamplingRng two(42);
  for (int i = 0; i < 50; ++i) {
    auto p = two.choose_two(2);
    EXPECT_TRUE((p == std::pair<std::size_t, std::size_t>{0, 1}) || (p == std::pair<std::size_t, std::size_t>{1, 0}));
  }
  SamplingRng u(7);
  for (int i = 0; i < 200; ++i) EXPECT_LE(u.uniform(9), 9u);
  EXPECT_EQ(u.uniform(0), 0u);
}

// Builds one CA atom per entry of xs along the x axis, with residue numbers rising from first_res.
// The serial is passed by reference so that atom numbers keep rising when several chains are
// joined.
std::string chain_of_cas(const char* chain, int first_res, const std::vector<double>& xs, int& serial) {
  std::string text;
  for (std::size_t i = 0; i < xs.size(); ++i)
    text += atom_line(++serial, " CA", "ALA", chain, first_res + static_cast<int>(i), xs[i], 0, 0, "C");
  return text;
}

TEST(Bodies, BreaksAndChains) {
  int serial = 0;
  // The steps in chain A are 3.9, 4.0, 4.01 and 3.09, which puts the limit at 4.0 inclusive. The
  // jump of 35 from the end of chain A to the start of chain B does not open a body.
  Structure s = parse(chain_of_cas("A", 1, {0, 3.9, 7.9, 11.91, 15.0}, serial) + chain_of_cas("B", 1, {50, 53}, serial));
  Bodies b = find_bodies(s);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].size(), 2u);  // 3.9 and 4.0 apart stay together
  EXPECT_EQ(b[1].size(), 3u);  // 4.01 apart opens a body; chain B continues its number
  EXPECT_EQ(b[1][2].residue, 1);
  EXPECT_EQ(*b[1][2].chain, "B");
}

TEST(Bodies, RestraintCommandIsDeterministicAndKeepsEachAtomsChain) {
  int serial = 0;
  std::string text = chain_of_cas("A", 1, {0, 3.8, 7.6, 11.4, 15.2, 30, 33.8, 37.6, 41.4, 45.2}, serial);
  std::ostringstream first, second;
  // Two runs without shared state must print the same text, so the generator has to start from a
  // fixed seed in each call. Residue 1 is joined to 5 at 15.2, and residue 3 to 7 at 33.8 - 7.6 =
  // 26.2.
  restraint_bodies(parse(text), std::nullopt, first);
  restraint_bodies(parse(text), std::nullopt, second);
  EXPECT_EQ(first.str(),
            "assign ( resid 1 and segid A and name CA ) ( resid 5 and segid A and name CA ) 15.2 0.0 0.0\n\n"
            "assign ( resid 3 and segid A and name CA ) ( resid 7 and segid A and name CA ) 26.2 0.0 0.0\n\n\n");
  EXPECT_EQ(first.str(), second.str());

  // Bodies 0 and 1 lie in chain A, body 2 in chain B: gaps towards body 2 join two chains.
  serial = 0;
  std::string two = chain_of_cas("A", 1, {0, 3.8, 7.6, 30, 33.8, 37.6}, serial) +
                    chain_of_cas("B", 1, {100, 120, 123.8, 127.6}, serial);
  // Three bodies form three pairs with two gaps each, six in all. The first pair lies within chain
  // A and the other two reach into chain B, so each end has to carry its own chain name.
  std::vector<Gap> gaps = create_iter_body_gaps(find_bodies(parse(two)));
  ASSERT_EQ(gaps.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(gaps[k].chain_i, "A") << k;
    EXPECT_EQ(gaps[k].chain_j, k < 2 ? "A" : "B") << k;
  }
  std::ostringstream out;
  restraint_bodies(parse(two), std::nullopt, out);
  EXPECT_NE(out.str().find("( resid 1 and segid A and name CA ) ( resid 3 and segid B and name CA ) 123.8"), std::string::npos)
      << out.str();
}

TEST(HeteroGaps, NearestHeavyAtomOfTheSameChain) {
  // The first water's oxygen at x = 3 is only 0.1 from HZ1, but hydrogens do not count, so its
  // partner is NZ at distance 3.0. The water's own hydrogen produces no gap either.
  std::string text = atom_line(1, " N", "LYS", "A", 5, -5, 0, 0, "N") + atom_line(2, " NZ", "LYS", "A", 5, 0, 0, 0, "N") +
                     atom_line(3, " HZ1", "LYS", "A", 5, 2.9, 0, 0, "H") +
                     atom_line(4, " O", "HOH", "A", 101, 3, 0, 0, "O", true) +
                     atom_line(5, " H1", "HOH", "A", 101, 3.5, 0, 0, "H", true) +
                     atom_line(6, " CA", "ALA", "B", 7, 20, 0, 0, "C") +
                     atom_line(7, " O", "HOH", "B", 102, 16, 0, 0, "O", true) +
                     atom_line(8, " CA", "ALA", "A", 8, 18, 0, 0, "C");
  std::vector<Gap> gaps = gaps_around_ligand(parse(text));
  // The second water's nearest heavy atom lies in chain A: no gap for it.
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].atom_i, "O");
  EXPECT_EQ(gaps[0].atom_j, "NZ");
  EXPECT_EQ(gaps[0].residue_i, 101);
  EXPECT_EQ(gaps[0].residue_j, 5);
  EXPECT_EQ(gaps[0].distance, 3.0);
  std::ostringstream out;
  restraint_bodies(parse(text), std::nullopt, out);
  EXPECT_EQ(out.str(), "assign ( resid 101 and segid A and name O ) ( resid 5 and segid A and name NZ ) 3.0 0.0 0.0\n\n\n");

  // Only the name of atom_j decides: the third gap is dropped because an earlier one already ends
  // at an O, although its residue is different. The first of each name is kept, in the original
  // order.
  std::vector<Gap> same_name = {{"A", "A", "O", "O", 1, 2, 1}, {"A", "A", "C", "NZ", 1, 3, 1}, {"A", "A", "N", "O", 1, 4, 1}};
  std::vector<Gap> kept = filter_unique_by_atom_j(same_name);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].atom_j, "NZ");
}

}  // namespace
