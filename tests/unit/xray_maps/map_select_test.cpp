// Map-point selections over the asymmetric unit: counts, $SELECT, and the
// refusals that keep the caller's previous selection.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_select.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using SelectTest = maps_test::MapsTest;
using qvx::I8;
using qvx_test::has_line;

struct Selected {
  std::vector<I8> flags;
  I8 count = -1;
  std::string out;
};

// The P1 ramp cell (or P2(1) with half the cell as its unit) with
// MAP1 = A + 10 B + 100 C, then the selection text through xmpsele; flags
// start at 7 so that an untouched array shows.
Selected select(const std::string& text, bool p21 = false) {
  // The crystal lasts from call to call: the maps are declared once.
  std::string setup = qvx::ixcryst.map_count == 0 ? maps_test::P1_SETUP : "";
  if (p21 && qvx::ixcryst.sym_count == 1) setup += " SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)\n";
  setup += " DO (MAP1 = A + 10*B + 100*C) (TRUE)\n";
  qvx_test::feed(setup + "END\n" + text + "\n");
  testing::internal::CaptureStdout();
  qvx::xray();
  Selected s;
  s.flags.assign(static_cast<std::size_t>(qvx::ixcryst.brick_points), 7);
  qvx::nextdo("test>");
  qvx::xmpsele(s.flags.data(), s.count);
  s.out = testing::internal::GetCapturedStdout();
  return s;
}

TEST_F(SelectTest, CountsAndFlagsOverTheUnit) {
  struct Case {
    const char* text;
    bool p21;
    I8 count;
  };
  for (const Case& c : {Case{"SELEction=( TRUE )", false, 1000}, Case{"SELEction ( C=0 )", false, 100},
                        Case{"( MAP1 > 99000 )", false, 0}, Case{"SELE=( TRUE )", true, 500},
                        Case{"SELE=( B >= 3 )", true, 200}}) {
    SCOPED_TRACE(c.text);
    const Selected s = select(c.text, c.p21);
    EXPECT_EQ(s.count, c.count) << s.out;
    EXPECT_EQ(qvx_test::symbol_value("SELECT"), static_cast<double>(c.count));
    EXPECT_TRUE(has_line(s.out, " XMPSELE: total of " + qvx::fI(c.count, 8) + " map elements were selected."))
        << s.out;
    // Flags are 0 or 1, never set outside the unit, and add up to the count.
    std::vector<I8> all(s.flags.size());
    I8 every = 0;
    qvx::xmppck0(all.data(), every);
    I8 ones = 0;
    for (std::size_t k = 0; k < s.flags.size(); ++k) {
      ASSERT_TRUE(s.flags[k] == 0 || s.flags[k] == 1);
      if (s.flags[k] == 1) {
        EXPECT_EQ(all[k], 1);
      }
      ones += s.flags[k];
    }
    EXPECT_EQ(ones, c.count);
    EXPECT_EQ(every, c.p21 ? 500 : 1000);
  }
}

TEST_F(SelectTest, RefusalsLeaveThePreviousSelection) {
  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {Case{"SELEction=( MAP1 )", "Data type mismatch.  Selection must be a logical expression."},
                        Case{"SELEction= C=0", "\"(\" expected."},
                        Case{"SELEction=( C=0 , )", "item cannot be interpreted or \")\" expected."},
                        Case{"SELEction=( FT(MAP1) = 0 )", "No FT operations allowed in selection."}}) {
    SCOPED_TRACE(c.text);
    const Selected s = select(c.text);
    EXPECT_NE(s.out.find(c.message), std::string::npos) << s.out;
    EXPECT_EQ(s.count, -1);
    EXPECT_EQ(s.flags.front(), 7);
    EXPECT_EQ(s.out.find("XMPSELE: total"), std::string::npos) << s.out;
  }
}

}  // namespace
