// REMAP over reflections: re-indexing with the Friedel and selection rules,
// and the refusal of matrices that are not proper rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

struct Remap : qvx_test::XrayBlockTest {};

// Six reduced reflections in P1 (Hermitian): under (h,k,l) -> (k,h,-l)
// (2,1,3) and (-1,-2,3) land on each other's Friedel mate, as do (1,2,3) and
// (-2,-1,3); (0,0,1) lands on its own mate; nothing lands on (3,0,1).
const char* SIX =
    "A=10 B=11 C=12 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    "DECLare NAME=G DOMAin=RECI TYPE=COMP END\n"
    "INDE 1 2 3 FOBS 10 45 G 99 0 INDE 2 1 3 FOBS 20 30 G 99 0 INDE -1 -2 3 FOBS 30 -10 G 99 0\n"
    "INDE -2 -1 3 FOBS 40 -60 G 99 0 INDE 0 0 1 FOBS 5 20 G 99 0 INDE 3 0 1 FOBS 7 0 G 99 0\n"
    "END\n";

C8 deg(R8 amp, R8 phase) { return std::polar(amp, phase * std::acos(-1.0) / 180.0); }

// The value of G at the reflection with these indices.
C8 at(I8 h, I8 k, I8 l) {
  const I8 *rh = qvx::hp<I8>(qvx::ixcryst.refl_h_heap), *rk = qvx::hp<I8>(qvx::ixcryst.refl_k_heap),
           *rl = qvx::hp<I8>(qvx::ixcryst.refl_l_heap);
  for (I8 i = 0; i < qvx::ixcryst.refl_count; ++i)
    if (rh[i] == h && rk[i] == k && rl[i] == l) return xray_test::value<C8>("G", i);
  ADD_FAILURE() << "no reflection " << h << " " << k << " " << l;
  return C8();
}

struct Expect {
  I8 h, k, l;
  C8 g;
};

void expect_values(const std::vector<Expect>& cases, const std::string& what) {
  for (const Expect& e : cases)
    EXPECT_LT(std::abs(at(e.h, e.k, e.l) - e.g), 1e-9) << what << ": " << e.h << " " << e.k << " " << e.l
                                                        << " got " << at(e.h, e.k, e.l);
}

TEST_F(Remap, FriedelMatesAreConjugatedAndUnmappedIndicesGetZero) {
  const std::string out = qvx_test::xray_block(std::string(SIX) + "DO (G = REMAP[K, H, -L](FOBS)) (ALL) END");
  EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
  expect_values({{1, 2, 3, deg(40, 60)},
                 {2, 1, 3, deg(30, 10)},
                 {-1, -2, 3, deg(20, -30)},
                 {-2, -1, 3, deg(10, -45)},
                 {0, 0, 1, deg(5, -20)},
                 {3, 0, 1, C8()}},
                "all listed");
}

// Unlisted reflections neither give nor receive: (1,2,3) keeps its 99 and
// (-2,-1,3), whose source (1,2,3) is unlisted, receives 0.
TEST_F(Remap, OnlyTheSelectedReflectionsTakePart) {
  qvx_test::xray_block(std::string(SIX) + "DO (G = REMAP[K, H, -L](FOBS)) (AMPLITUDE(FOBS) > 15) END");
  expect_values({{1, 2, 3, C8(99, 0)}, {2, 1, 3, deg(30, 10)}, {-1, -2, 3, deg(20, -30)}, {-2, -1, 3, C8()}},
                "selected");
}

TEST_F(Remap, IdentityKeepsEveryValue) {
  qvx_test::xray_block(std::string(SIX) + "DO (G = REMAP[H, K, L](FOBS)) (ALL) END");
  expect_values({{1, 2, 3, deg(10, 45)}, {-2, -1, 3, deg(40, -60)}, {3, 0, 1, deg(7, 0)}}, "identity");
}

// A determinant other than +1 is reported; the run may go on with the matrix.
TEST_F(Remap, MatricesThatAreNoRotationAreRefused) {
  qvx_test::xray_block(std::string(SIX) + "END");
  for (const char* q : {"-H, -K, -L", "H, H, L", "K, H, L"}) {
    const std::string out = qvx_test::xray_block(std::string("DO (G = REMAP[") + q + "](FOBS)) (ALL) END");
    const std::string det = std::string(q) == "H, H, L" ? " 0.00000" : "-1.00000";
    EXPECT_TRUE(qvx_test::has_line(out, " %XDOREMAP-ERR: invalid determinant =" + det)) << q << "\n" << out;
    EXPECT_NE(out.find("unsuitable remapping matrix - not a rotation."), std::string::npos) << q << "\n" << out;
  }
  // The run went on: the last one, [K, H, L], swapped values without any
  // Friedel mate.
  expect_values({{1, 2, 3, deg(20, 30)}, {2, 1, 3, deg(10, 45)}, {-1, -2, 3, deg(40, -60)}, {3, 0, 1, C8()}},
                "carried out anyway");
}

}  // namespace
