#pragma once
// A small structure written straight into the store, and a compact text of
// the store's contents for comparisons.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/types.hpp"

namespace qvx_test {

// Six atoms C1..C6 of segment A, two per residue 1..3 and per group, each
// with distinct per-atom values (atom i: X = i, Y = 10 i, ALTID 'a' + i, ...);
// bonds 1-2 2-3 3-4 4-5 5-6, angles 1-2-3 and 4-5-6, dihedral 1-2-3-4,
// improper 3-4-5-6, each entry with distinct values and flags; exclusions
// 1:(3) 3:(5 1) 5:(6).
void six_atoms();
// "segid/resid/name" of every atom, then the lists, exclusions and groups:
// "A/1/C1 ... | b 1-2 ... | a ... | d ... | i ... | x 1:3 ... | g 0 2 ...".
std::string summary();
// Runs a statement handler on the given text (the words after its keyword);
// returns what it printed.
std::string run(void (*handler)(), const std::string& text);

// Message and abort levels restored after each test.
class StoreTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace qvx_test
