// The map store: labelled copies of P1 maps stored, replaced, restored and
// cleared, with the refusals, and emptied by the crystal reset.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/mapyard.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using MapYardTest = maps_test::MapsTest;
using maps_test::xray;
using qvx_test::has_line;

// A, B and C each run 0 to 9, so the 1000 points hold 0 to 999, each value once. MAP2 is declared
// here but gets no values.
const std::string RAMP = std::string(maps_test::P1_SETUP) + " DO (MAP1 = A + 10*B + 100*C) (TRUE)\n";

TEST_F(MapYardTest, StoreReplaceAndInventoryInSlotOrder) {
  // The third STORe repeats lab1, so two entries remain; labels typed in lower case are listed in
  // capitals.
  const std::string out = xray(RAMP + " MAPYard STORe MAP1 lab1 STORe MAP1 lab2 STORe MAP1 lab1 ? END");
  EXPECT_TRUE(has_line(out, " -----------mapyard-inventory---------------------------------------------------")) << out;
  EXPECT_TRUE(has_line(out, " Label              na   nb   nc")) << out;
  EXPECT_TRUE(has_line(out, " MAPYARD: Old map was removed.")) << out;
  // The replaced label keeps its slot, ahead of the later one.
  const auto first = out.find(" LAB1               10   10   10"), second = out.find(" LAB2               10   10   10");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_EQ(qvx_test::count(out, " LAB1 "), 1);
}

TEST_F(MapYardTest, EleventhLabelIsRefusedUntilASlotIsCleared) {
  std::string block = RAMP + " MAPYard";
  // L1 to L10 fill the store and L11 is refused, yet the block goes on to the CLEAr that follows.
  for (int i = 1; i <= 11; ++i) block += " STORe MAP1 L" + std::to_string(i);
  block += " CLEAr=L3 STORe MAP1 L11 ? END";
  const std::string out = xray(block);
  // One message for two attempts at L11: the second one, after the CLEAr, was accepted.
  EXPECT_EQ(qvx_test::count(out, " %MAPYard error encountered: MapYard is full, cannot store new map."), 1) << out;
  // L11 takes the slot L3 left: it is listed third.
  const auto l2 = out.find(" L2 "), l11 = out.find(" L11 "), l4 = out.find(" L4 ");
  EXPECT_LT(l2, l11);
  EXPECT_LT(l11, l4);
  EXPECT_EQ(out.find(" L3 "), std::string::npos) << out;
}

TEST_F(MapYardTest, RestoreBringsTheCopyBackAndRefusesAnotherGrid) {
  // Undeclaring MAP1 drops its values and MAP2 is zeroed first, so either sum can come only from
  // the stored copy: 0 + 1 + ... + 999 = 999 * 1000 / 2 = 499500.
  std::string out = xray(RAMP + " MAPYard STORe MAP1 lab1 END UNDEclare NAME=MAP1 DOMAin=REAL END"
                                " DECLare NAME=MAP1 DOMAin=REAL END MAPYard RESTore lab1 MAP1 END"
                                " SHOW SUM (MAP1) (TRUE) DO (MAP2 = 0) (TRUE) MAPYard RESTore lab1 MAP2 END"
                                " SHOW SUM (MAP2) (TRUE)");
  EXPECT_EQ(qvx_test::count(out, " Sum of      1000 elements =            499500.0000"), 2) << out;
  // The crystal and the store last from the call above. The finer resolution changes the grid, so
  // the 10 x 10 x 10 copy no longer fits, but the refusal must leave it listed.
  out = xray(" MAPResolution=1.5 DECLare NAME=MAP3 DOMAin=REAL END MAPYard RESTore lab1 MAP3 ? END");
  EXPECT_TRUE(has_line(out, " %MAPYARD error encountered: map dimensions do not match.")) << out;
  EXPECT_TRUE(has_line(out, " LAB1               10   10   10")) << out;
}

TEST_F(MapYardTest, RestoreWithAnomalousDataClearsTheImaginaryPart) {
  // combine(3, 90) is amplitude 3 at phase 90, a purely imaginary value. MAP1 is restored over
  // that value and MAP2 without having held any; an imaginary part left in place would show as a
  // phase near 90 instead of 0.
  const std::string out = xray(std::string(maps_test::P1_SETUP) +
                               " ANOMalous=TRUE DO (MAP1 = combine(3, 90)) (TRUE) MAPYard STORe MAP1 one END"
                               " MAPYard RESTore one MAP1 RESTore one MAP2 END"
                               " SHOW SUM (MAP1) (TRUE) SHOW SUM (MAP2) (TRUE)");
  EXPECT_EQ(qvx_test::count(out, "Sum of      1000 elements.  Amplitude="), 2) << out;
  EXPECT_EQ(qvx_test::count(out, "Phase=                0.0000"), 2) << out;
}

TEST_F(MapYardTest, RefusalsChangeNothing) {
  struct Case {
    const char* block;
    const char* line;
  };
  // The symmetry case stands last because its operator stays with the crystal, and any case after
  // it would no longer be in P1.
  for (const Case& c : {
           Case{" MAPYard RESTore nolabel MAP1 END", " %MAPYard error encountered: Unknown map label."},
           Case{" MAPYard CLEAr=nolabel END", " %MAPYard error encountered: Unknown map label."},
           Case{" MAPYard STORe MAP2 lab END", " %MAPYARD-ERR: Real space object \"MAP2\" not defined."},
           Case{" SYMMetry=(-X,Y+1/2,-Z) MAPYard STORe MAP1 lab END",
                " %MAPYARD error encountered: This module can only be used in P1."},
       }) {
    SCOPED_TRACE(c.block);
    const std::string out = xray(RAMP + c.block);
    EXPECT_TRUE(has_line(out, c.line)) << out;
    // Checked after each case, so a refused STORe that had still taken a slot would show here.
    for (const auto& label : qvx::mapyard_store.label) EXPECT_TRUE(label.trimmed().empty());
  }
}

TEST_F(MapYardTest, AnotherSpaceGroupWithItsOwnUnitGetsTheP1Message) {
  // The brick of a real asymmetric unit is smaller than the cell: that is no
  // coding error, and must not stop the run.
  const std::string out = xray(std::string(maps_test::P1_SETUP) +
                               " SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)"
                               " DO (MAP1 = 1) (TRUE) MAPYard SHOW SUM (MAP1) (TRUE)");
  EXPECT_TRUE(has_line(out, " %MAPYARD error encountered: This module can only be used in P1.")) << out;
  EXPECT_TRUE(has_line(out, " Sum of       500 elements =               500.0000")) << out;
}

TEST_F(MapYardTest, WithoutAnyDeclaredMapTheBlockIsRefused) {
  // Cell and resolution are given, so the missing declaration is the only reason left to refuse.
  const std::string out = xray("A=10 B=10 C=10 MAPResolution=3 MAPYard ? END");
  EXPECT_TRUE(has_line(out, " %MAPYARD error encountered: object undeclared.")) << out;
}

TEST_F(MapYardTest, ClearAllAndTheCrystalResetFreeEveryCopy) {
  const qvx::I8 before = qvx::heap_counter(2);
  // Both spellings of the clear are used, the second on a store that is already empty and must
  // accept it.
  std::string out = xray(RAMP + " MAPYard STORe MAP1 a STORe MAP1 b CLEAr=ALL CLEAr ALL ? END");
  EXPECT_EQ(out.find(" A "), std::string::npos) << out;
  // MAP1 still holds its ramp from the first call; clearing the store does not touch the maps
  // themselves.
  xray(" MAPYard STORe MAP1 a STORe MAP1 b END");
  const qvx::I8 stored = qvx::heap_counter(2);
  EXPECT_GT(stored, before);
  xray(" RESEt");
  // Labels and heap pointers are kept in separate arrays, so the reset has to empty both; a blank
  // label alone would not show that its copy was let go.
  for (const auto& label : qvx::mapyard_store.label) EXPECT_TRUE(label.trimmed().empty());
  for (qvx::I8 p : qvx::mapyard_store.values_heap) EXPECT_EQ(p, 0);
}

}  // namespace
