// Atom-property expressions: the compiled table, the saved copy and its STORE
// targets, the statements over a small structure and the shared random deviates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/records.hpp"
#include "engine/selection/expr.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {
namespace {

using namespace qvx;

// Four atoms with x = 1..4, names CA, CB, CA, N.
void four_atoms() {
  mtfres();
  const char* names[] = {"CA", "CB", "CA", "N"};
  for (I8 i = 1; i <= 4; ++i) {
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string(i));
    cmtf.RESNAME[i].set("TST");
    cmtf.NAME[i].set(names[i - 1]);
    mtf.MASS[i] = 12.0;
  }
  imtf.NATOM = 4;
  atmini(1, 4);
  for (I8 i = 1; i <= 4; ++i) {
    coord.X[i] = static_cast<R8>(i);
    coord.Y[i] = 0.0;
    coord.Z[i] = 0.0;
  }
}

void free_stores() {
  for (int k = 1; k <= 9; ++k) {
    if (scblck.ptr[k] != 0) frehp(scblck.ptr[k], ireal8(scblck.len[k]));
    scblck.len[k] = 0;
  }
}

// Runs a statement handler on text and returns its output.
template <class F>
std::string run(F handler, const std::string& text) {
  feed(text + "\n");
  timer.wrnlev = 5;
  timer.bomlev = -6;
  testing::internal::CaptureStdout();
  handler();
  std::string out = testing::internal::GetCapturedStdout();
  timer.bomlev = 0;
  return out;
}

std::string parse(const std::string& mode, const std::string& text, I8& err) {
  feed(text + "\n");
  testing::internal::CaptureStdout();
  hier(mode, err);
  return testing::internal::GetCapturedStdout();
}

// The table as "TEO:type:VOP" per entry.
std::string table() {
  std::string s;
  for (int i = 1; i <= exptab.NMOPS; ++i) {
    s += exptab.TEO[i];
    s += ':';
    s += vtcode(exptab.VRTYP[i]);
    s += ':' + std::to_string(exptab.VOP[i]) + ' ';
  }
  return s;
}

R8 real_symbol(const std::string& name) {
  std::string w = "$" + name;
  bool found = false;
  char type[2];
  R8 rv = 0.0;
  C8 cv{};
  wdsub(w, found, type, rv, cv);
  EXPECT_TRUE(found) << name;
  return rv;
}

TEST(Parser, PrioritiesAndUnaryMinus) {
  struct Case {
    const char* text;
    const char* table;
  } const cases[] = {
      {"( x = -y )", ">:DP:0 =:  :1 ~:DP:5 <:  :0 "},
      {"( x = y * -z )", ">:DP:0 =:DP:1 *:  :3 ~:DP:5 <:  :0 "},
      {"( x = 2^-2 )", ">:DP:0 =:DP:1 ^:  :5 ~:DP:5 <:  :0 "},
      {"( x = 2**(3) )", ">:DP:0 =:DP:1 ^:DP:5 <:  :0 "},
      {"( x = abs(y) )", ">:DP:0 =:FX:1 A:DP:7 <:  :0 "},
      {"( x = mod(y, 2) )", ">:DP:0 =:FX:1 R:DP:7 ,:DP:10 <:  :0 "},
  };
  for (const Case& c : cases) {
    I8 err = -1;
    parse("REAL", c.text, err);
    EXPECT_EQ(err, 0) << c.text;
    EXPECT_EQ(table(), c.table) << c.text;
  }
}

TEST(Parser, NamesAndTheirMinimumLength) {
  struct Case {
    const char* word;
    I8 code;
  } const cases[] = {{"HARM", 5}, {"HARMONIC", 5}, {"CONS", 5}, {"HAR", 0},    {"STOR", 0},  {"STORE1", 30},
                     {"RECALL1", 30}, {"BCOM", 3},  {"B", 1},    {"BC", 0},     {"IUPA", 27}, {"NAME", 27},
                     {"SCATTER_FDP", 60}, {"ZHARM", 69}, {"HARMONICS", 0}};
  vinit();
  for (const Case& c : cases) {
    exptab.VAREQ[2] = c.word;
    exptab.VRNUM[2] = 0;
    bool found = false;
    schvar(2, found);
    EXPECT_EQ(found, c.code != 0) << c.word;
    EXPECT_EQ(exptab.VRNUM[2], c.code) << c.word;
  }
  // The one-letter and MAXWELL names are no functions under EVALuate.
  exptab.VAREQ[2] = "MAXW";
  bool found = false;
  xrchfx("EVAL", 2, found);
  EXPECT_FALSE(found);
  xrchfx("REAL", 2, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(exptab.TEO[3], 'W');
}

// The property table is built from the per-atom table and the expression's
// own rows; the first matching row wins, so its order is behaviour.
TEST(Parser, PropertyRowsInTheirOrder) {
  const std::string expected =
      "B/1/1/DP Q/1/2/DP BCOMP/4/3/DP QCOMP/4/4/DP CONSTRAINT/4/5/DP HARMONIC/4/5/DP MASS/4/6/DP "
      "CHARGE/4/7/DP FBETA/4/8/DP X/1/9/DP Y/1/10/DP Z/1/11/DP XCOMP/4/12/DP YCOMP/4/13/DP ZCOMP/4/14/DP "
      "DX/2/15/DP DY/2/16/DP DZ/2/17/DP REFX/4/18/DP REFY/4/19/DP REFZ/4/20/DP VX/2/21/DP VY/2/22/DP "
      "VZ/2/23/DP SEGID/4/24/ST RESID/4/25/ST RESNAME/4/26/ST IUPAC/4/27/ST NAME/4/27/ST "
      "CHEMICAL/4/28/ST SHOW/4/29/VT STORE1/6/30/DP STORE2/6/31/DP STORE3/6/32/DP STORE4/6/33/DP "
      "STORE5/6/34/DP STORE6/6/35/DP STORE7/6/36/DP STORE8/6/37/DP STORE9/6/38/DP RECALL1/6/30/DP "
      "RECALL2/6/31/DP RECALL3/6/32/DP RECALL4/6/33/DP RECALL5/6/34/DP RECALL6/6/35/DP RECALL7/6/36/DP "
      "RECALL8/6/37/DP RECALL9/6/38/DP RMSD/4/50/DP SCATTER_A1/10/51/DP SCATTER_A2/10/52/DP "
      "SCATTER_A3/10/53/DP SCATTER_A4/10/54/DP SCATTER_B1/10/55/DP SCATTER_B2/10/56/DP "
      "SCATTER_B3/10/57/DP SCATTER_B4/10/58/DP SCATTER_FP/10/59/DP SCATTER_FDP/11/60/DP "
      "SCATTER_C/9/61/DP NOE_DISTANCE/5/62/DP NOE_LOWER-ERROR/5/63/DP NOE_HIGHER-ERROR/5/64/DP "
      "NOE_VOLUME/5/65/DP NOE_WEIGHT/5/66/DP NOE_TEST/5/67/DP ALTID/4/68/ST ZHARMONIC/4/69/DP";
  vinit();
  std::string rows;
  for (I8 r = 1; r <= exptab.NUMVAR; ++r) {
    if (r > 1) rows += ' ';
    rows += exptab.VARNAM[r] + "/" + std::to_string(exptab.VARMIN[r]) + "/" + std::to_string(exptab.VARCOD[r]) +
            "/" + std::string(vtcode(exptab.VARTYP[r]));
  }
  EXPECT_EQ(rows, expected);
}

TEST(Parser, ErrorsSetTheFlag) {
  struct Case {
    const char* mode;
    const char* text;
    const char* message;
  } const cases[] = {
      {"REAL", "x = 1 )", "Must begin with ("},
      {"REAL", "( x = y z )", "Illegal consecutive symbols"},
      {"REAL", "( x = y ABS(z) )", "Function follows symbol"},
      {"REAL", "( x + 1 = y )", "TOO MANY TERMS TO LEFT OF EQUAL SIGN"},
      {"REAL", "( )", "Illegal consecutive operators"},
      {"REAL", "( x = y ~ z )", "Illegal use of unary minus"},
  };
  for (const Case& c : cases) {
    I8 err = 0;
    const std::string out = parse(c.mode, c.text, err);
    EXPECT_EQ(err, 1) << c.text;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
  }
}

TEST(Parser, LongExpressionIsRefusedNotWrittenPast) {
  std::string text = "( x = 1";
  for (int i = 0; i < 45; ++i) text += " + 1";
  text += " )";
  I8 err = 0;
  const std::string out = parse("REAL", text, err);
  EXPECT_EQ(err, 1);
  EXPECT_NE(out.find("Expression too long"), std::string::npos) << out;
  // Thirty-nine terms still fit.
  text = "( x = 1";
  for (int i = 0; i < 37; ++i) text += " + 1";
  text += " )";
  parse("REAL", text, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(exptab.NMOPS, MXOPS);
}

TEST(Statements, StoreTargetIsCreatedZeroFilledAndKeptForTheSameAtomCount) {
  four_atoms();
  free_stores();
  run(scdo, "( store3 = x ) ( name CA )");
  ASSERT_NE(scblck.ptr[3], 0);
  const R8* s = hp<R8>(scblck.ptr[3]);
  EXPECT_EQ(s[0], 1.0);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_EQ(s[2], 3.0);
  EXPECT_EQ(s[3], 0.0);
  // Unchanged atom count: atoms not reached keep their values.
  run(scdo, "( store3 = 7 ) ( name N )");
  s = hp<R8>(scblck.ptr[3]);
  EXPECT_EQ(s[0], 1.0);
  EXPECT_EQ(s[3], 7.0);
  // Another atom count: created anew.
  imtf.NATOM = 3;
  run(scdo, "( store3 = 5 ) ( name CB )");
  EXPECT_EQ(scblck.len[3], 3);
  s = hp<R8>(scblck.ptr[3]);
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(s[1], 5.0);
  free_stores();
}

TEST(Statements, DoEvaluatesPerAtomAndStopsAtTheFirstError) {
  four_atoms();
  run(scdo, "( x = x * 2 + 1 ) ( all )");
  EXPECT_EQ(coord.X[1], 3.0);
  EXPECT_EQ(coord.X[4], 9.0);
  // Division by zero at atom 2 leaves atom 1 changed and atoms 3, 4 as they were.
  coord.Y[2] = 0.0;
  coord.Y[1] = coord.Y[3] = coord.Y[4] = 1.0;
  const std::string out = run(scdo, "( z = 1 / y + 1 ) ( all )");
  EXPECT_NE(out.find("Divide by zero attempted"), std::string::npos) << out;
  EXPECT_NE(out.find("Assignment aborted."), std::string::npos) << out;
  EXPECT_NE(out.find(" Starting with array index: 2"), std::string::npos) << out;
  EXPECT_EQ(coord.Z[1], 2.0);
  EXPECT_EQ(coord.Z[3], 0.0);
}

TEST(Statements, ShowStatisticsStartFromTheFirstValue) {
  four_atoms();
  for (I8 i = 1; i <= 4; ++i) coord.X[i] = -2e10 - static_cast<R8>(i) * 1e9;
  run(scshow, "MAX ( x ) ( all )");
  EXPECT_EQ(real_symbol("RESULT"), -2.1e10);
  for (I8 i = 1; i <= 4; ++i) coord.X[i] = 2e10 + static_cast<R8>(i) * 1e9;
  run(scshow, "MIN ( x ) ( all )");
  EXPECT_EQ(real_symbol("RESULT"), 2.1e10);
  // Equal values whose mean rounds: the spread is 0, not a NaN.
  for (I8 i = 1; i <= 4; ++i) coord.X[i] = 0.1;
  const std::string out = run(scshow, "RMS ( x ) ( all )");
  EXPECT_NE(out.find("\n SHOW: rms deviation from aver of selected elements =       0.000000\n"), std::string::npos)
      << out;
  EXPECT_EQ(real_symbol("RESULT"), 0.0);
}

TEST(Statements, IdentityNumbersSelectedAtomsAndZeroesTheRest) {
  four_atoms();
  run(sciden, "( b ) ( name CA )");
  EXPECT_EQ(coord.B[1], 1.0);
  EXPECT_EQ(coord.B[2], 0.0);
  EXPECT_EQ(coord.B[3], 3.0);
  EXPECT_EQ(coord.B[4], 0.0);
}

TEST(Statements, TextPropertiesAndTheirSideEffects) {
  four_atoms();
  cmtf.ALTID[2] = 'B';
  // ALTID reads as one character, or the empty string when blank.
  run(scdo, "( store1 = len(altid) ) ( all )");
  const R8* s = hp<R8>(scblck.ptr[1]);
  EXPECT_EQ(s[0], 0.0);
  EXPECT_EQ(s[1], 1.0);
  // A literal longer than a name field reads the same for every atom.
  run(scdo, "( store1 = len(\"abcdef\" - name) ) ( all )");
  s = hp<R8>(scblck.ptr[1]);
  EXPECT_EQ(s[0], 6.0);
  EXPECT_EQ(s[3], 6.0);
  // A new chemical type marks the parameters for a fresh look-up, even unchanged.
  upcod = Upcod{0, 0, 0, 0};
  run(scdo, "( chemical = chemical ) ( id 1 )");
  EXPECT_EQ(upcod.UPBOND + upcod.UPANGL + upcod.UPDIHE + upcod.UPIMPR, 4);
  // Six characters into a name keep the first four.
  run(scdo, "( name = \"ABCDEF\" ) ( id 3 )");
  EXPECT_EQ(cmtf.NAME[3].view(), "ABCD");
  // Values of different lengths from atom to atom: each is stored blank-padded.
  run(sciden, "( store5 ) ( all )");
  run(scdo, "( segid = substr(\"WXYZ\", 1, 5 - store5) ) ( all )");
  EXPECT_EQ(cmtf.SEGID[1].view(), "WXYZ");
  EXPECT_EQ(cmtf.SEGID[3].view(), "WX  ");
  // Velocities are shown in A/ps and kept in internal units.
  run(scdo, "( vx = 20.45482949774598 ) ( id 1 )");
  EXPECT_NEAR(deriv.VX[1], 1.0, 1e-7);
  free_stores();
}

TEST(Gauss, SignModeAndTwelveDeviates) {
  for (int k = 0; k < 20; ++k) {
    const R8 g = gauss(5.0, 2.0, 0);
    EXPECT_TRUE(g == 2.0 || g == -2.0) << g;
  }
  // Mode 1 with sigma 0 gives the mean and consumes twelve deviates.
  const R8 seed = ccseed.seed;
  EXPECT_EQ(gauss(0.0, 0.0, 1), 0.0);
  const R8 after = ccseed.seed;
  ccseed.seed = seed;
  for (int k = 0; k < 12; ++k) ggubfs();
  EXPECT_EQ(ccseed.seed, after);
  R8 r = 0.0;
  dg2rad(180.0, r);
  EXPECT_EQ(r, 3.1415926535898);
  rd2deg(r, r);
  EXPECT_DOUBLE_EQ(r, 180.0);
}

}  // namespace
}  // namespace qvx_test
