// Symmetry operators: the parser and printer on one table of texts, the group
// check with its tables and messages, the capacity of a set and the cell check.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/symmetry.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

// wdsub replaces the word in place, so the symbol's text comes back in the variable that held its
// name. The type and number results are not used.
std::string text_symbol(const std::string& name) {
  std::string word = "$" + name;
  bool found = false;
  char type[2];
  R8 r = 0.0;
  C8 c;
  qvx::wdsub(word, found, type, r, c);
  EXPECT_TRUE(found) << name;
  return word;
}

// Reported errors return, so that what they left behind can be checked.
struct Symmetry : testing::Test {
  void SetUp() override { qvx::timer.bomlev = -6; }
  void TearDown() override { qvx::timer.bomlev = 0; }

  // Each row holds the coefficients of X, Y and Z and then the translation in 24ths, so Y+1/2 is
  // {0, 1, 0, 12}.
  I8 ops[qvx::XRMSYM][3][4] = {};
  // Transposed inverses of the rotation parts, without translation.
  I8 inv[qvx::XRMSYM][3][3] = {};
  I8 count = 1;
  // A square table with a stride of XRMSYM, whatever the count is. Its entries, like those of
  // inverse, are operator numbers from 1.
  I8 product[qvx::XRMSYM * qvx::XRMSYM] = {};
  I8 inverse[qvx::XRMSYM] = {};

  // Puts the identity in as the first operator with a count of 1, so a parsed operator becomes
  // number 2.
  Symmetry() { qvx::initsym(ops, inv, count); }

  // An accepted operator is added to the set and stays there, so repeated calls build up a group.
  std::string parse(const std::string& text) {
    testing::internal::CaptureStdout();
    qvx::xrsypa(text, qvx::XRMSYM, count, ops, inv, 24);
    return testing::internal::GetCapturedStdout();
  }
  // Does more than look: it reduces whole-cell translations in ops, fills both tables and sets the
  // CENTRIC_SPACEGROUP symbol.
  std::string check(I8& err) {
    testing::internal::CaptureStdout();
    qvx::xsymchk(count, qvx::XRMSYM, 24, ops, err, product, inverse);
    return testing::internal::GetCapturedStdout();
  }
};

struct Case {
  const char* text;
  // False does not imply an error: the identity is already in the set, so (X,Y,Z) is dropped
  // without a message.
  bool stored;
  I8 rows[3][4];
  const char* printed;               // "" when not stored
  std::vector<const char*> messages;  // lines expected in the output, in order
};

const char* const incorrect = " %XRSYPA error encountered: incorrect symmetry expression.";
const char* const fraction = " SYMM-ERR: error in interpreting fraction";

// Translations are kept as written, not brought into one cell: -1/4 is stored as -6 and 1/1 as 24.
// Printing puts the letter first, so 1/2+X comes out as X+1/2.
const Case cases[] = {
    {"(-X,Y+1/2,-Z)", true, {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}, "(-X,Y+1/2,-Z)", {}},
    {"(1/2+X,Y,Z)", true, {{1, 0, 0, 12}, {0, 1, 0, 0}, {0, 0, 1, 0}}, "(X+1/2,Y,Z)", {}},
    {"(X-Y,X,Z)", true, {{1, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}, "(X-Y,X,Z)", {}},
    {"( -Y , X-Y , Z+2/3 )", true, {{0, -1, 0, 0}, {1, -1, 0, 0}, {0, 0, 1, 16}}, "(-Y,X-Y,Z+2/3)", {}},
    {"(X,Y,Z-1/4)", true, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -6}}, "(X,Y,Z-1/4)", {}},
    {"[Y,X,-Z]", true, {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}}, "(Y,X,-Z)", {}},
    {"(X,Y,Z+1/1)", true, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 24}}, "(X,Y,Z+1/1)", {}},
    {"(X,Y,Z)", false, {}, "", {}},
    {"X,Y,Z", false, {}, "", {" %XRSYPA-ERR: invalid determinant =  0"}},
    {"(X,Y)", false, {}, "", {" %XSYMM-ERR: missing comma(s)", incorrect}},
    {"(X,Y,2Z)", false, {}, "", {" XRSYPA: could not interpret character \"2\" in symmetry expression.", incorrect}},
    {"(2X,Y,Z)", false, {}, "", {" XRSYPA: could not interpret character \"2\" in symmetry expression.", incorrect}},
    {"(X,Y,Z+1/0)", false, {}, "", {fraction, incorrect}},
    // 1/5 is no whole number of 24ths: refused, not truncated to 4/24
    {"(X,Y,Z+1/5)", false, {}, "", {fraction, incorrect}},
    {"(X,Y,Z+1)",
     false,
     {},
     "",
     {" XRSYPA: could not interpret character \"+\" in symmetry expression.",
      " XRSYPA: could not interpret character \"1\" in symmetry expression.", incorrect}},
    {"(X,X,Z)", false, {}, "", {" %XRSYPA-ERR: invalid determinant =  0"}},
};

TEST_F(Symmetry, ParserAndPrinterOnOneTable) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the operator of the previous case but keeps the identity.
    count = 1;
    const std::string out = parse(c.text);
    EXPECT_EQ(qvx::lcomnd.qerror, !c.messages.empty());
    std::size_t at = 0;
    for (const char* m : c.messages) {
      // The search goes on behind the previous hit, which enforces the order, and the added
      // newline makes the message end where its line does.
      const std::size_t p = out.find(std::string(m) + "\n", at);
      ASSERT_NE(p, std::string::npos) << m << "\n" << out;
      at = p + 1;
    }
    if (!c.stored) {
      EXPECT_EQ(count, 1);
      continue;
    }
    ASSERT_EQ(count, 2);
    EXPECT_EQ(out, "");
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(ops[1][r][k], c.rows[r][k]) << r << k;
    // the stored inverse is the transpose of the rotation's inverse: R^T M = I
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Sums over the rows k of both matrices. For (X-Y,X,Z) the rows of M are (0,-1,0),
        // (1,1,0), (0,0,1); i = j = 0 gives 1*0 + 1*1 + 0*0 = 1, and i = 0, j = 1 gives 1*(-1) +
        // 1*1 + 0*0 = 0.
        I8 s = 0;
        for (int k = 0; k < 3; ++k) s += ops[1][k][i] * inv[1][k][j];
        EXPECT_EQ(s, i == j ? 1 : 0);
      }
    const std::string text = qvx::symmetry_text(ops[1], 24);
    EXPECT_EQ(text, c.printed);
    // what is printed parses back to the same operator
    I8 again[1][3][4] = {}, again_inv[1][3][3] = {}, n = 0;
    // Parses into an empty set with room for one, so the result lands at index 0, with no identity
    // before it.
    qvx::xrsypa(text, 1, n, again, again_inv, 24);
    ASSERT_EQ(n, 1);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(again[0][r][k], ops[1][r][k]);
  }
}

TEST_F(Symmetry, EveryTranslationPrintsInLowestTermsAndParsesBack) {
  for (I8 t = 1; t < 24; ++t) {
    // The same shift goes into x with a plus and into y with a minus, so both signs are printed
    // and read back.
    const I8 op[3][4] = {{1, 0, 0, t}, {0, 1, 0, -t}, {0, 0, 1, 0}};
    const std::string text = qvx::symmetry_text(op, 24);
    // The x translation is printed first, so the first plus and the first slash belong to it. For
    // t = 18 the text is (X+3/4,Y-3/4,Z), giving num 3 and den 4.
    const std::size_t slash = text.find('/'), plus = text.find('+');
    const I8 num = std::stoll(text.substr(plus + 1, slash - plus - 1)), den = std::stoll(text.substr(slash + 1));
    // Cross-multiplied to stay in whole numbers: 3 * 24 = 18 * 4. The gcd check then rules out an
    // unreduced 18/24.
    EXPECT_EQ(num * 24, t * den) << text;
    EXPECT_EQ(std::gcd(num, den), 1) << text;
    if (num > 9 || den > 9) continue;  // only one-digit fractions can be read
    I8 back[1][3][4] = {}, back_inv[1][3][3] = {}, n = 0;
    qvx::xrsypa(text, 1, n, back, back_inv, 24);
    ASSERT_EQ(n, 1) << text;
    EXPECT_EQ(back[0][0][3], t);
    EXPECT_EQ(back[0][1][3], -t);
  }
  const I8 q[3][4] = {{1, 0, 0, 18}, {0, 1, 0, 16}, {0, 0, 1, 1}};
  EXPECT_EQ(qvx::symmetry_text(q, 24), "(X+3/4,Y+2/3,Z+1/24)");
}

TEST_F(Symmetry, TheOperatorBeyondTheCapacityIsRefused) {
  // Raising the count is enough to make the set full. The parser must refuse before it stores, as
  // the next slot would lie beyond the arrays.
  count = qvx::XRMSYM;
  const std::string out = parse("(-X,Y,-Z)");
  EXPECT_EQ(count, qvx::XRMSYM);
  EXPECT_NE(out.find(" %XRSYPA error encountered: exceeded XRMSYM parameter --> recompile program"),
            std::string::npos)
      << out;
}

TEST_F(Symmetry, GroupTablesOfP21AndTheirDebugListing) {
  parse("(-X,Y+1/2,-Z)");
  I8 err = -1;
  // At this level the check also lists its tables; the level goes back to 5 right after the call.
  qvx::timer.wrnlev = 15;
  const std::string out = check(err);
  qvx::timer.wrnlev = 5;
  EXPECT_EQ(err, 0);
  EXPECT_EQ(product[0], 1);
  EXPECT_EQ(product[1], 2);
  EXPECT_EQ(product[qvx::XRMSYM], 2);
  // The screw axis applied twice shifts y by 12 + 12 = 24, a whole cell, which counts as the
  // identity. Operator 2 is therefore its own inverse.
  EXPECT_EQ(product[qvx::XRMSYM + 1], 1);
  EXPECT_EQ(inverse[0], 1);
  EXPECT_EQ(inverse[1], 2);
  EXPECT_EQ(text_symbol("CENTRIC_SPACEGROUP"), "FALSE");
  EXPECT_NE(out.find(" Symmetry operator matrix (id of op1, id of op2)-> (id of op1 * op2 )\n"
                     "     1     1     1\n     1     2     2\n     2     1     2\n     2     2     1\n \n"
                     " Inverse symmetry operator (id of op) -> (id of inverse op)\n     1     1\n     2     2\n"),
            std::string::npos)
      << out;
}

// Centric means holding the inversion, wherever its centre lies: a mirror or
// a glide (determinant -1 as well) leaves the group acentric.
TEST_F(Symmetry, CentricOnlyWithTheInversion) {
  struct Group {
    const char* name;
    std::vector<const char*> ops;
    const char* centric;
  } groups[] = {
      {"Pm", {"(X,-Y,Z)"}, "FALSE"},
      {"Pc", {"(X,-Y,Z+1/2)"}, "FALSE"},
      {"P4mm", {"(-Y,X,Z)", "(-X,-Y,Z)", "(Y,-X,Z)", "(X,-Y,Z)", "(-X,Y,Z)", "(-Y,-X,Z)", "(Y,X,Z)"}, "FALSE"},
      {"P-1", {"(-X,-Y,-Z)"}, "TRUE"},
      {"P-1 centred at 1/4,0,0", {"(-X+1/2,-Y,-Z)"}, "TRUE"},
      {"P2(1)/c", {"(-X,Y+1/2,-Z+1/2)", "(-X,-Y,-Z)", "(X,-Y+1/2,Z+1/2)"}, "TRUE"},
  };
  for (const Group& g : groups) {
    SCOPED_TRACE(g.name);
    // Starts each group from the identity alone, which is why the lists above leave it out; what
    // they do hold must close the group.
    qvx::initsym(ops, inv, count);
    for (const char* op : g.ops) parse(op);
    // Starts at -1, so that a 0 afterwards must have been written by the check.
    I8 err = -1;
    check(err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(text_symbol("CENTRIC_SPACEGROUP"), g.centric);
  }
}

TEST_F(Symmetry, GroupErrorsAreAllReported) {
  // P2(1) plus the inversion: (X,-Y+1/2,Z) and its companions are missing
  parse("(-X,Y+1/2,-Z)");
  // Operator 2 is the screw axis and 3 the inversion. Their product in either order is
  // (X,-Y+1/2,Z) up to a whole cell, which is not in the set; both orders must be reported, not
  // just the first.
  parse("(-X,-Y,-Z)");
  I8 err = 0;
  std::string out = check(err);
  EXPECT_EQ(err, 1);
  EXPECT_NE(out.find(" Error: symmetry operators do not form a group. Check #   2 *  #   3\n"), std::string::npos);
  EXPECT_NE(out.find(" Error: symmetry operators do not form a group. Check #   3 *  #   2\n"), std::string::npos);
  EXPECT_NE(out.find(" %XSYMCHK error encountered: Error involving symmetry operators."), std::string::npos);
  // The symbol is set even though the group check failed.
  EXPECT_EQ(text_symbol("CENTRIC_SPACEGROUP"), "TRUE");

  // a whole-cell translation becomes the identity again: a duplicate, both ways
  count = 1;
  parse("(X,Y,Z+1/1)");
  out = check(err);
  // The parser stored 24 here; the check has reduced it to 0 in ops itself, which makes operator 2
  // equal to the first.
  EXPECT_EQ(ops[1][2][3], 0);
  EXPECT_NE(out.find(" Error: Duplication of symmetry operators. Check #   1   2\n"
                     " Error: Duplication of symmetry operators. Check #   2   1\n"),
            std::string::npos)
      << out;

  // the identity must come first
  ops[0][0][3] = 12;
  count = 1;
  out = check(err);
  EXPECT_NE(out.find(" Error: first symmetry operator must be the identity operator."), std::string::npos);
}

TEST_F(Symmetry, CellCheckKeepsLengths) {
  struct CellCase {
    R8 cell[6];
    const char* op;
    bool passes;
  };
  // The threefold operator takes the b axis to -a-b. With a = b = 10 that has length 10 at a gamma
  // of 120, but the root of 200, about 14.1, at 90. Swapping x and y fails because 10 and 11
  // differ.
  const CellCase cells[] = {
      {{10, 12, 14, 90, 107, 90}, "(-X,Y,-Z)", true},
      {{10, 10, 14, 90, 90, 120}, "(-Y,X-Y,Z)", true},
      {{10, 10, 14, 90, 90, 90}, "(-Y,X-Y,Z)", false},
      {{10, 11, 14, 90, 90, 90}, "(Y,X,Z)", false},
  };
  for (const CellCase& c : cells) {
    SCOPED_TRACE(c.op);
    R8 cell[9] = {}, xrtr[9], xrintr[9], volume = 0;
    // Only lengths and angles are given; the other three elements of the nine stay 0.
    std::copy(c.cell, c.cell + 6, cell);
    ASSERT_TRUE(qvx::xrfrac_calc(cell, xrtr, xrintr, volume));
    count = 1;
    parse(c.op);
    ASSERT_EQ(count, 2);
    testing::internal::CaptureStdout();
    // Works from the matrix that xrfrac_calc has just derived, so a wrong matrix would make the
    // outcome meaningless; hence the ASSERT on that call.
    qvx::xsymcel(xrintr, count, ops);
    const std::string out = testing::internal::GetCapturedStdout();
    // Compares absence of the message with passes, so a compatible cell must stay silent and an
    // incompatible one must give both messages.
    EXPECT_EQ(out.find(" %XSYMCEL-ERR: check spacegroup and  cell dimensions.") == std::string::npos, c.passes)
        << out;
    EXPECT_EQ(out.find("Spacegroup is incompatible with cell dimensions.") == std::string::npos, c.passes);
  }
}

}  // namespace
