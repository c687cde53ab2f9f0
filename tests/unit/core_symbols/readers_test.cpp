// Typed value readers, fed from a command file made the first stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"
#include "sym_fixture.hpp"

namespace qvx {
namespace {

class Readers : public SymFixture {
 protected:
  std::string result() {
    std::string w = "$RESULT";
    bool found = false;
    char t[2];
    R8 r = 0;
    C8 c{};
    wdsub(w, found, t, r, c);
    return found ? w : "<none>";
  }
  // The next read fails: 0 stored, the error flag set, the reader's message.
  template <class T>
  void expect_refused(void (*reader)(std::string_view, T&), const char* prompt, const char* message,
                      const char* word) {
    T v = 7;
    reader(prompt, v);
    EXPECT_TRUE(lcomnd.qerror) << word;
    EXPECT_EQ(v, T{0}) << word;
    EXPECT_NE(out().find(std::string(" %") + prompt + "-ERR: " + message + ":"), std::string::npos) << word;
  }
};

TEST_F(Readers, IntegersRealsAndTheOptionalEquals) {
  feed("=200\n= 201\n202\nabc\n2.9 -2.9 7 x\n1.5D2 E\n");
  I8 n = -1;
  for (I8 want : {200, 201, 202}) {
    nexti("NSTEp=", n);
    EXPECT_EQ(n, want);
    EXPECT_FALSE(lcomnd.qerror);
  }
  nexti("NSTEp=", n);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(lcomnd.qerror);
  EXPECT_NE(out().find(" %NSTEp=-ERR: integer number expected:\n abc \n ^^^\n"), std::string::npos);
  for (I8 want : {2, -2, 7}) {
    nextit("NSTEp=", n);
    EXPECT_EQ(n, want);
  }
  nextit("NSTEp=", n);
  EXPECT_EQ(n, 0);
  EXPECT_NE(out().find("integer or real number expected"), std::string::npos);
  R8 x = -1;
  nextf("STEP=", x);
  EXPECT_EQ(x, 150.0);
  nextf("STEP=", x);
  EXPECT_EQ(x, 0.0);  // a failed number stores 0 in every numeric reader
  EXPECT_TRUE(lcomnd.qerror);
  EXPECT_NE(out().find(" %STEP=-ERR: real number expected:"), std::string::npos);
}

// A word is a real only when it is a finite one: every reader built on the
// real-number conversion refuses Inf, NaN and overflow in any spelling (also
// through a symbol holding one) with its own read error, and an underflow
// reads as 0.
TEST_F(Readers, NumbersThatAreNotFiniteAreReadErrors) {
  declar_dp("BIG", HUGE_VAL);
  for (const char* w : {"NaN", "nan", "Inf", "-inf", "Infinity", "1e400", "-1e400", "1D400", "$BIG"}) {
    feed(std::string(w) + " " + w + " ( 1 " + w + " 3 )\n");
    expect_refused(nextf, "DIST=", "real number expected", w);
    expect_refused(nextit, "NSTEp=", "integer or real number expected", w);
    R8 v[3] = {9, 9, 9};
    I8 flags[1] = {0};
    nextv2(v, "VECTor=", flags);
    EXPECT_TRUE(lcomnd.qerror) << w;
    EXPECT_NE(out().find(" %VECTor=-ERR: numerical value expected:"), std::string::npos) << w;
  }
  const struct {
    const char* word;
    R8 real;
    I8 integer;
  } good[] = {{"1e-400", 0.0, 0}, {"-0.0", -0.0, 0}, {"1.5D3", 1500.0, 1500}, {"-4.9e-324", -4.9e-324, 0}};
  for (const auto& g : good) {
    feed(std::string(g.word) + " " + g.word + "\n");
    R8 x = 7;
    nextf("DIST=", x);
    EXPECT_FALSE(lcomnd.qerror) << g.word;
    EXPECT_EQ(x, g.real) << g.word;
    EXPECT_EQ(std::signbit(x), std::signbit(g.real)) << g.word;
    I8 n = 7;
    nextit("NSTEp=", n);
    EXPECT_FALSE(lcomnd.qerror) << g.word;
    EXPECT_EQ(n, g.integer) << g.word;
  }
  feed("1e308\n");
  R8 x = 0;
  nextf("DIST=", x);
  EXPECT_EQ(x, 1e308);
  EXPECT_EQ(out(), "");
}

// An integer beyond the 64-bit range is a read error, never a wrapped or
// saturated value.
TEST_F(Readers, IntegersBeyondTheirRangeAreReadErrors) {
  feed("100000000000000000000 -9223372036854775809 9223372036854775807 1e19\n");
  for (const char* w : {"100000000000000000000", "-9223372036854775809"})
    expect_refused(nexti, "H=", "integer number expected", w);
  I8 n = 0;
  nexti("H=", n);
  EXPECT_EQ(n, 9223372036854775807LL);
  nextit("H=", n);
  EXPECT_TRUE(lcomnd.qerror);
  EXPECT_EQ(n, 0);
}

TEST_F(Readers, QueriesAnswerWithResult) {
  feed("? ? ? ? ? ?\n");
  I8 n = 42;
  nexti("NSTEp=", n);
  EXPECT_EQ(out(), " NSTEp=      42\n");
  EXPECT_EQ(result(), "42");
  EXPECT_EQ(n, 42);
  timer.wrnlev = 0;  // SET MESSage=OFF: nothing printed, $RESULT still set
  R8 x = 2.5;
  nextf("STEP=", x);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(result(), "2.5");
  bool b = true;
  nextlo("MASS=", b);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(result(), "TRUE");
  char s[6] = {'a', 'b', ' ', ' ', ' ', ' '};
  nextst("NAME=", s, 6);  // strings are shown at any message level
  EXPECT_EQ(out(), " NAME=ab    \n");
  EXPECT_EQ(result(), "ab");
  timer.wrnlev = 5;
  Name4 k("NORM");
  nexta4("MESSage=", k);
  EXPECT_EQ(out(), " MESSage=NORM\n");
  EXPECT_EQ(result(), "NORM");
  I8 m = 3;
  nextit("NSTEp=", m);
  EXPECT_EQ(out(), " NSTEp=         3\n");
}

TEST_F(Readers, LogicalsStringsAndKeywords) {
  feed("T ON TRUE TRUEX FALSEHOOD OFF F\nabc \"MiXed\" longword = kw\n");
  struct Case {
    bool before, after, error;
  };
  const Case cases[] = {{false, true, false}, {false, true, false}, {false, true, false},
                        {false, false, true}, {true, false, false}, {true, false, false},
                        {true, false, false}};
  for (const Case& c : cases) {
    bool b = c.before;
    nextlo("MASS=", b);
    EXPECT_EQ(b, c.after);
    EXPECT_EQ(out().find("ON (True) or OFF (False) expected") != std::string::npos, c.error);
    if (c.error) {
      EXPECT_TRUE(lcomnd.qerror);
    }
  }
  std::string s;
  nextst("NAME=", s);
  EXPECT_EQ(s, "ABC");
  nextst("NAME=", s);
  EXPECT_EQ(s, "MiXed");
  nextst("NAME=", s, 4);
  EXPECT_EQ(s, "LONG");
  Name4 k;
  nexta4("KEY=", k);
  EXPECT_EQ(k.view(), "KW  ");
}

TEST_F(Readers, Vectors) {
  feed("( 1 2 3 )\n( - 1 , 0 , 0 )\n( 1 2 3 4 ) NEXT\n( 1 2 3 4 5 ) NEXT\n1 2 3\n");
  R8 v[3] = {9, 9, 9};
  I8 flags[1] = {0};
  nextv2(v, "AXIS=", flags);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
  nextv2(v, "AXIS=", flags);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(out(), "");
  nextv2(v, "AXIS=", flags);
  std::string o = out();
  EXPECT_NE(o.find("dimension of vector greater 3"), std::string::npos);
  EXPECT_EQ(o.find("dimension", o.find("dimension") + 1), std::string::npos);  // reported once
  nextwd("X>");
  EXPECT_EQ(curwd(), "NEXT");  // the closing parenthesis was consumed
  nextv2(v, "AXIS=", flags);
  out();
  nextwd("X>");
  EXPECT_EQ(curwd(), ")");  // the 5 was dropped, the parenthesis stays
  nextwd("X>");
  nextv2(v, "AXIS=", flags);
  EXPECT_NE(out().find("vector statement has to start with \"(\""), std::string::npos);
}

// Read to its close, a vector with a failed component leaves nothing of itself
// in the stream, whatever follows the failure; a vector that never opened
// takes nothing more.
TEST_F(Readers, AFailedVectorReadToItsCloseLeavesNothingBehind) {
  const struct {
    const char* vector;
    const char* last;  // the current word after the vector
  } cases[] = {{"( 1e400 0 0 )", ")"}, {"( 1 abc )", ")"}, {"( 1 2 3 4 5 )", ")"}, {"( x ( 2 ) 3 )", ")"}, {"5", "5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vector);
    feed(std::string(c.vector) + " NEXT\n");
    R8 v[3] = {9, 9, 9};
    I8 flags[1] = {0};
    nextv2(v, "VECTor=", flags, qvx::VectorEnd::close);
    EXPECT_TRUE(lcomnd.qerror);
    out();
    EXPECT_EQ(curwd(), c.last);
    nextwd("X>");
    EXPECT_EQ(curwd(), "NEXT");
  }
}

// HEAD and TAIL add and subtract the mass-weighted centre of a selection.
TEST_F(Readers, VectorsBetweenCentres) {
  imtf.NATOM = 3;
  const R8 mass[] = {1, 1, 2}, x[] = {0, 2, 4}, y[] = {0, 0, 3}, z[] = {1, 1, 1};
  for (I8 i = 1; i <= 3; ++i) {
    mtf.MASS[i] = mass[i - 1];
    coord.X[i] = x[i - 1];
    coord.Y[i] = y[i - 1];
    coord.Z[i] = z[i - 1];
  }
  feed("( HEAD (all) )\n( HEAD (id 3) TAIL (id 1:2) )\n( HEAD (none) 5 )\n");
  R8 v[3];
  nextvf("AXIS=", v);
  EXPECT_DOUBLE_EQ(v[0], 2.5);  // (0 + 2 + 2*4) / 4
  EXPECT_DOUBLE_EQ(v[1], 1.5);
  EXPECT_DOUBLE_EQ(v[2], 1.0);
  nextvf("AXIS=", v);
  EXPECT_DOUBLE_EQ(v[0], 3.0);
  EXPECT_DOUBLE_EQ(v[1], 3.0);
  EXPECT_DOUBLE_EQ(v[2], 0.0);
  nextvf("AXIS=", v);  // an empty selection adds nothing; the number follows
  EXPECT_DOUBLE_EQ(v[0], 5.0);
  imtf.NATOM = 0;
}

TEST_F(Readers, FileNames) {
  setenv("HOME", "/home/tester", 1);
  setenv("DATADIR", "/data/set", 1);
  feed("~/run/x.pdb\nsub/~/y.pdb\nDATADIR:In.PDB\n=../Rel/z.pdb\n");
  std::string name;
  nextfi("COOR=", name);
  EXPECT_EQ(name, "/home/tester/run/x.pdb");
  nextfi("COOR=", name);
  EXPECT_EQ(name, "sub/~/y.pdb");
  nextfi("COOR=", name);
  EXPECT_EQ(name, "/data/set/In.PDB");
  nextfi("COOR=", name);
  EXPECT_EQ(name, "../Rel/z.pdb");
  char shortname[8];
  I8 len = 0;
  feed("much-too-long-name.pdb\n");
  nextfi("COOR=", shortname, 8, len);
  EXPECT_NE(out().find("COPYST"), std::string::npos);
}

TEST_F(Readers, GroupsAndAssignmentTargets) {
  feed("( a ( b ) c ) $$T =\n");
  std::string g;
  nextex("SELE=", g);
  EXPECT_EQ(g, "(A(B)C)");
  declar_st("T", "target");
  nextsl("EVAL>");
  EXPECT_EQ(curwd(), "TARGET");
  EXPECT_FALSE(wdquoted());
  nextass("EVAL>");
  EXPECT_TRUE(lcomnd.qeof);  // "=" skipped; the input has ended
}

TEST_F(Readers, GroupsKeepTheirBlanksWhenAsked) {
  // One blank wherever blanks or a line end parted two words, none where a
  // delimiter ended a word.
  feed("( 2 3x,Y  +1/2\nz) (X,Y)\n");
  std::string g;
  nextex("SELE=", g, VARMAX, Blanks::kept);
  EXPECT_EQ(g, "( 2 3X,Y +1/2 Z)");
  nextex("SELE=", g, VARMAX, Blanks::kept);
  EXPECT_EQ(g, "(X,Y)");
}

}  // namespace
}  // namespace qvx
