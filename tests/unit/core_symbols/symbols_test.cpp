// Symbols: declarations across scopes, substitution of $-words with formats,
// flag prefixes, index symbols and the run-time symbols.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/defstore.hpp"
#include "engine/core/symbols.hpp"
#include "sym_fixture.hpp"

namespace qvx {
namespace {

using Symbols = SymFixture;

struct Sub {
  std::string text;
  bool found = false;
  std::string type;
  R8 rval = 0;
};
Sub sub(std::string word) {
  Sub s;
  char t[2] = {' ', ' '};
  C8 cv{};
  wdsub(word, s.found, t, s.rval, cv);
  s.text = word;
  s.type = std::string(t, 2);
  return s;
}

TEST_F(Symbols, ValuesWithAndWithoutFormats) {
  declar_dp("X", 2.5);
  declar_dp("N", 100000);
  declar_dp("M", 99999);
  declar_dp("BIG", 1e30);
  declar_dp("H", 3000000);
  declar_st("S", "abc");
  declar_dc("Z", C8(1.0, -2.0));
  declar_lo("L", true);
  struct Case {
    std::string word, text, type;
  };
  const Case cases[] = {
      {"$X", "2.5", "DP"},
      {"$x", "2.5", "DP"},  // names are case-insensitive
      {"$X[F8.3]", "   2.500", "DP"},
      {"$X[f8.3]", "   2.500", "DP"},
      {"$X[I4]", "   2", "DP"},
      {"$N[I5]", "A0000", "DP"},
      {"$M[I5]", "99999", "DP"},
      {"$H[I4]", "****", "DP"},   // beyond what four hybrid-36 characters hold
      {"$BIG[I8]", "$BIG[I8]", "ST"},  // no integer of that size: a format error
      {"$S", "abc", "ST"},
      {"$$S", "ABC", "ST"},
      {"$STRIP%S", "ABC", "ST"},
      {"$S[A5]", "abc  ", "ST"},
      {"$Z", "(1,-2)", "DC"},
      {"$Z[F5.1]", "  1.0 -2.0", "DC"},
      {"$L", "TRUE", "LO"},
      {"$_1_X", "2.5", "DP"},
  };
  for (const Case& c : cases) {
    Sub s = sub(c.word);
    EXPECT_EQ(s.text, c.text) << c.word;
    EXPECT_EQ(s.type, c.type) << c.word;
  }
  EXPECT_TRUE(sub("$S").found);
  EXPECT_NE(out().find("incorrect FORMAT statement"), std::string::npos);  // from $BIG[I8]
}

TEST_F(Symbols, FormatErrors) {
  declar_dp("X", 2.5);
  Sub s = sub("$X[F8.3");
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.text, "$X[F8.3");
  EXPECT_EQ(s.type, "ST");
  EXPECT_EQ(out().substr(0, 40), " %WDSUB-ERR: incorrect FORMAT statement:");
  s = sub("$X[A4]");  // a text descriptor does not suit a real
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.text, "$X[A4]");
  EXPECT_NE(out().find("incorrect FORMAT statement"), std::string::npos);
}

TEST_F(Symbols, ExistBlankAndRunTimeSymbols) {
  declar_st("SB", "   ");
  declar_st("SA", "a");
  declar_dp("R", 1);
  struct Case {
    std::string word, text;
  };
  const Case cases[] = {
      {"$EXIST%DATE", "TRUE"},      {"$EXIST%CURBYTES", "FALSE"}, {"$EXIST%R", "TRUE"},
      {"$EXIST_R", "TRUE"},         {"$EXIST%NOPE", "FALSE"},     {"$BLANK%SB", "TRUE"},
      {"$BLANK%R", "TRUE"},         {"$BLANK%SA", "FALSE"},       {"$BLANK%NOPE", "FALSE"},
      {"$EXIST%_1_TIMEX", "TRUE"},  // begins with TIME once the prefix is off
  };
  for (const Case& c : cases) {
    Sub s = sub(c.word);
    EXPECT_TRUE(s.found) << c.word;
    EXPECT_EQ(s.text, c.text) << c.word;
    EXPECT_EQ(s.type, "LO") << c.word;
  }
  Sub d = sub("$date");
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.text.size(), 11u);
  EXPECT_EQ(d.text[2], '-');
  Sub cpu = sub("$CPU");
  EXPECT_EQ(cpu.type, "DP");
  Sub cur = sub("$CURBYTES");
  EXPECT_TRUE(cur.found);
  EXPECT_FALSE(cur.text.empty());
  EXPECT_NE(cur.text[0], ' ');  // left-justified
  declar_st("DATE", "mine");    // a declared symbol takes precedence
  EXPECT_EQ(sub("$DATE").text, "mine");
  Sub q = sub("$?");
  EXPECT_TRUE(q.found);
  EXPECT_EQ(q.text, "$?");
  Sub none = sub("$NOSUCH");
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.text, "$NOSUCH");
  EXPECT_EQ(none.type, "ST");
}

TEST_F(Symbols, IndexSymbols) {
  declar_dp("I", 3);
  declar_dp("X_3", 7);
  declar_st("B", "c");
  declar_dp("A.C", 9);
  EXPECT_EQ(sub("$X_$I").text, "7");
  EXPECT_EQ(sub("$A.$B").text, "9");
  declar_dp("F", 2.5);
  std::string name = "X_$F";
  symidx(name, VARMAX, false);
  EXPECT_EQ(name, "X_$F");
  EXPECT_NE(out().find("Illegal symbol value, must be integer or character string."), std::string::npos);
  declar_dp("NEG", -1);
  name = "X_$NEG";
  symidx(name, VARMAX, false);
  EXPECT_NE(out().find("Illegal symbol value"), std::string::npos);
  declar_dp("NEAR", 1.0000001);  // prints as 1, still refused
  name = "X_$NEAR";
  symidx(name, VARMAX, false);
  EXPECT_NE(out().find("Illegal symbol value"), std::string::npos);
  name = "X_$UNDEF";
  symidx(name, VARMAX, false);
  EXPECT_EQ(name, "X_$UNDEF");
  EXPECT_EQ(out(), " %SYMIDX-WRN: index-symbol UNDEF not found.\n");
  declar_lo("T", true);
  name = "X_$T";
  symidx(name, VARMAX, false);
  EXPECT_NE(out().find("Illegal symbol type, must be integer or character string."), std::string::npos);
  // A string value holding an index symbol is resolved in turn; one that
  // names itself must not loop for ever.
  declar_st("J", "$I");
  name = "Y_$J";
  symidx(name, VARMAX, false);
  EXPECT_EQ(name, "Y_3");
  name = "A$.B$_$I";  // a "$" that starts no name stays as it is
  symidx(name, VARMAX, false);
  EXPECT_EQ(name, "A$.B$_3");
  EXPECT_EQ(out(), "");
  declar_st("SELF", "$SELF");
  name = "Y_$SELF";
  symidx(name, VARMAX, false);
  EXPECT_NE(out().find("SYMIDX"), std::string::npos);
}

TEST_F(Symbols, ScopesOfDeclarations) {
  declar_dp("G", 1);
  defnewscope();
  ldeclar("LOC", "ST", "x", C8{}, 0);
  decsym("G", "DP", "", C8{}, 5, 2);  // a local copy of G
  declar_dp("G", 2);                   // a result reaches both copies
  EXPECT_EQ(sub("$G").text, "2");
  EXPECT_EQ(sub("$_1_G").text, "2");
  declar_dp("NEW", 3);  // lands globally only
  defkilscope();
  EXPECT_EQ(sub("$NEW").text, "3");
  EXPECT_FALSE(sub("$LOC").found);
  EXPECT_EQ(sub("$G").text, "2");

  lcomnd.inline_pending = true;
  defnewscope();
  ldeclar("KEPT", "DP", "", C8{}, 4);  // an INLINE scope defines into its caller
  defkilscope();
  EXPECT_EQ(sub("$KEPT").text, "4");
  EXPECT_EQ(defcntrecs(), MXDEF);
}

TEST_F(Symbols, DeclarationErrorsAndRetyping) {
  declar_dp("A.B", 1);
  declar_dp("A", 2);
  EXPECT_NE(out().find("symbol already defined as compound."), std::string::npos);
  EXPECT_EQ(sub("$A.B").text, "1");
  declar("", "DP", "", C8{}, 1);
  EXPECT_NE(out().find("null parameter name not allowed"), std::string::npos);
  declar("Q", "XX", "", C8{}, 1);
  EXPECT_NE(out().find("Corrupt variable tables"), std::string::npos);
  EXPECT_FALSE(sub("$Q").found);
  declar_dp("V", 1);
  declar_st("V", "now text");  // the same record takes the new type
  EXPECT_EQ(sub("$V").text, "now text");
  EXPECT_FALSE(sub("$A").found);
  EXPECT_NE(out().find("can not obtain value of a compound symbol"), std::string::npos);
}

TEST_F(Symbols, ListingOfSymbols) {
  declar_dp("PI", 3.1415926535898);
  declar_st("S", "abc");
  declar_lo("L", false);
  declar_dc("Z", C8(1, 2));
  defvardump("$?", 3, 1);
  EXPECT_EQ(out(),
            " Current Symbol Table\n"
            " NOTE: The scope number (#) of $<name> is shown as $_#_<name> \n"
            " $_1_Z= (   1.00000    ,   2.00000    )  (complex)\n"
            " $_1_L=\"FALSE\" (logical) \n"
            " $_1_S=\"abc\" (string) \n"
            " $_1_PI=   3.14159     (real)\n");
}

// Ten thousand indexed symbols: each lookup goes through the index, so this
// stays fast; the listing still shows them newest first.
TEST_F(Symbols, ManyIndexedSymbols) {
  for (int i = 1; i <= 10000; ++i) {
    declar_dp("I", i);
    declar_dp("X_$I", 2.0 * i);
  }
  EXPECT_EQ(sub("$X_10000").text, "20000");
  EXPECT_EQ(sub("$X_1").text, "2");
  I8 r = defpool.head[1][1];
  EXPECT_EQ(defname(r), "X_10000");
  EXPECT_EQ(out(), "");
}

// Text lines as DISPLAY (mode 1), LITERAL (mode 2) and skipped code (mode 3)
// take them: the rest of the line after the keyword.
std::string line(int mode) {
  char buf[VARMAX];
  I8 len = 0;
  linsub(buf, VARMAX, len, "", mode);
  return std::string(buf, static_cast<std::size_t>(len));
}

TEST_F(Symbols, LineSubstitution) {
  declar_dp("PI", 3.1415926535898);
  feed("DISPLAY a $PI[F8.3] b $PI[I4] c, $pi.\n"
       "DISPLAY MiXed \"quoted $PI\" & amp\n"
       "LITERAL keep $PI &x\n"
       "DISPLAY x $NOSUCH y\n"
       "DISPLAY one \\\n"
       "two $PI\n"
       "DISPLAY skipped $NOSUCH \\\n"
       "continued\n"
       "NEXT\n");
  struct Case {
    int mode;
    std::string text;
  };
  const Case cases[] = {
      {1, "a    3.142 b    3 c, $pi."},  // "$pi." names the symbol PI. (reported below)
      {1, "MiXed \"quoted $PI\" & amp"},  // an "&" naming nothing stays and does not hang
      {2, "keep $PI &x"},
      {1, "x $NOSUCH y"},
      {1, "one  two 3.14159"},
      {3, ""},  // skipped: no text, no report, the continuation line consumed too
  };
  for (const Case& c : cases) {
    nextwd("T>");
    EXPECT_EQ(line(c.mode), c.text) << c.text;
    skip_rest_of_line();
  }
  nextwd("T>");
  EXPECT_EQ(curwd(), "NEXT");
  std::string o = out();
  std::size_t first = o.find(" %WDSUB-ERR: symbol not found:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(o.find(" %WDSUB-ERR: symbol not found:", first + 1), std::string::npos);
  EXPECT_EQ(o.find("SKIPPED"), std::string::npos);
}

}  // namespace
}  // namespace qvx
