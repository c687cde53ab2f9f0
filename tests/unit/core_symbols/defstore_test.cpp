// Definition records and scopes: the pool, dotted names, scopes, prefixes,
// listings and the lookup index.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/defstore.hpp"
#include "sym_fixture.hpp"

namespace qvx {
namespace {

using DefStore = SymFixture;

// A record named and valued, inserted as a parameter (kind 2) at a level.
I8 putpar(std::string_view name, std::string_view value, I8 level) {
  I8 r = 0;
  defnewrec(r);
  defsetname(r, name);
  defsetvalue(r, value);
  definsrec(r, level, 2);
  return r;
}

struct Find {
  bool found = false, partial = false;
  I8 rec = 0, level = 0, length = 0;
};
Find find(std::string_view name, I8 level, I8 kind, bool onelevel = false) {
  Find f;
  f.length = static_cast<I8>(name.size());
  f.level = level;
  deffindrec(name, f.length, f.level, kind, false, f.found, f.rec, f.partial, onelevel);
  return f;
}

TEST_F(DefStore, PoolHandsOutFromTheTopAndReportsExhaustion) {
  I8 a = 0, b = 0;
  defnewrec(a);
  defnewrec(b);
  EXPECT_EQ(a, MXDEF);
  EXPECT_EQ(b, MXDEF - 1);
  deffreerec(b, false);
  deffreerec(a, false);
  for (I8 i = 0; i < MXDEF; ++i) defnewrec(a);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(out(), "");
  defnewrec(a);
  EXPECT_EQ(a, 0);
  EXPECT_NE(out().find(" %DEFNEWREC error encountered: define buffer exhausted."), std::string::npos);
}

// A restart costs what the run used: a few records are taken out of the
// index one by one, thousands by clearing it. Either way every name is gone,
// records given back are forgotten and the pool hands out from the top again.
TEST_F(DefStore, RestartForgetsWhatTheRunUsedWhateverItsSize) {
  for (I8 used : {I8{3}, I8{5000}}) {
    SCOPED_TRACE(used);
    for (I8 i = 1; i <= used; ++i) putpar("P" + std::to_string(i), "v ", 1);
    I8 spare = 0;
    defnewrec(spare);
    deffreerec(spare, false);
    defcinit();
    for (I8 i : {I8{1}, used}) EXPECT_FALSE(find("P" + std::to_string(i), 1, 2).found);
    EXPECT_EQ(defnfree(), MXDEF);
    EXPECT_EQ(defcntrecs(), MXDEF);
    const I8 again = putpar("P1", "w ", 1);
    EXPECT_EQ(again, MXDEF);
    EXPECT_EQ(find("P1", 1, 2).rec, again);
    defcinit();
  }
}

TEST_F(DefStore, DottedNamesShareTheirParentAndListNewestFirst) {
  putpar("A.B", "1 ", 1);
  putpar("A.C", "2 ", 1);
  Find a = find("A", 1, 2);
  EXPECT_TRUE(a.found);
  EXPECT_TRUE(a.partial);  // compound
  defvardump("&?", 3, 2);
  EXPECT_EQ(out(),
            " Current Define Parameters\n"
            " NOTE: The scope number (#) of &<name> is shown as &_#_<name> \n"
            " &_1_A.C= 2 \n"
            " &_1_A.B= 1 \n");
}

TEST_F(DefStore, AtomicAndCompoundConflicts) {
  putpar("A", "1 ", 1);
  putpar("A.B", "2 ", 1);
  EXPECT_NE(out().find("parameter already defined as atomic."), std::string::npos);

  putpar("P.Q", "3 ", 1);
  Find f = find("P.Q.X", 1, 2);
  EXPECT_FALSE(f.found);
  EXPECT_TRUE(f.partial);
  EXPECT_EQ(f.length, 3);
  EXPECT_EQ(defname(f.rec), "Q");

  // Deleting a compound record reports it and frees the whole subtree.
  I8 len = 1, lev = 1, rec = 0;
  bool found = false, partial = false;
  deffindrec("P", len, lev, 2, true, found, rec, partial, true);
  EXPECT_NE(out().find("parameter already defined as compound."), std::string::npos);
  EXPECT_FALSE(find("P.Q", 1, 2).found);
  EXPECT_EQ(defcntrecs(), MXDEF);
}

TEST_F(DefStore, ScopesHideAndScopePrefixesReachOuterLevels) {
  putpar("X", "outer ", 1);
  defnewscope();
  putpar("X", "inner ", 2);
  EXPECT_EQ(defvalue(find("X", 2, 2).rec), "inner ");
  EXPECT_EQ(defvalue(find("_1_X", 2, 2).rec), "outer ");
  // Digits outside 1..depth are no prefix: the name is taken literally.
  EXPECT_FALSE(find("_0_X", 2, 2).found);
  EXPECT_FALSE(find("_7_X", 2, 2).found);
  putpar("_7_X", "literal ", 2);
  EXPECT_EQ(defvalue(find("_7_X", 2, 2).rec), "literal ");
  defkilscope();
  EXPECT_EQ(defpool.depth, 1);
  EXPECT_EQ(defvalue(find("X", 1, 2).rec), "outer ");
  defkilscope();  // the global scope is never closed
  EXPECT_EQ(defpool.depth, 1);
  EXPECT_TRUE(find("X", 1, 2).found);
  EXPECT_EQ(defcntrecs(), MXDEF);
}

TEST_F(DefStore, InlineScopeDefinesIntoItsCaller) {
  lcomnd.inline_pending = true;
  defnewscope();
  EXPECT_FALSE(lcomnd.inline_pending);
  EXPECT_EQ(defpool.mark[2], 2);
  I8 set = 0;
  defgetssc(set, defpool.depth);
  EXPECT_EQ(set, 1);
  putpar("Y", "kept ", defpool.depth);
  defkilscope();
  EXPECT_TRUE(find("Y", 1, 2).found);
}

TEST_F(DefStore, TenthScopeIsRefused) {
  for (int i = 0; i < 8; ++i) defnewscope();
  EXPECT_EQ(defpool.depth, 9);
  EXPECT_EQ(out(), "");
  defnewscope();
  EXPECT_EQ(defpool.depth, 9);
  EXPECT_NE(out().find(" %DEFNEWSCOPE error encountered: No more scopes available"), std::string::npos);
}

TEST_F(DefStore, FlagPrefixes) {
  struct Case {
    std::string in;
    std::string rest;
    bool exist, strip, expand, blank, quote;
  };
  const Case cases[] = {
      {"EXIST%STRIP%X", "X", true, true, false, false, false},
      {"EXIST%", "EXIST%", false, false, false, false, false},  // 6 characters: no prefix
      {"EXIST_X", "X", true, false, false, false, false},
      {"$EXPAND%&Y", "Y", false, false, true, false, false},
      {"EXPAND%", "EXPAND%", false, false, false, false, false},
      {"QUOTE%BLANK%Z", "Z", false, false, false, true, true},
      {"$", "$", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    I8 n = static_cast<I8>(s.size()), removed = 0;
    DefFlags f;
    defgetflg(s.data(), n, true, removed, f);
    EXPECT_EQ(s.substr(0, static_cast<std::size_t>(n)), c.rest) << c.in;
    EXPECT_EQ(removed, static_cast<I8>(c.in.size() - c.rest.size())) << c.in;
    EXPECT_EQ(f.exist, c.exist) << c.in;
    EXPECT_EQ(f.strip, c.strip) << c.in;
    EXPECT_EQ(f.expand, c.expand) << c.in;
    EXPECT_EQ(f.blank, c.blank) << c.in;
    EXPECT_EQ(f.quote, c.quote) << c.in;
  }
  char buf[VARMAX];
  buf[0] = 'X';
  I8 n = 1;
  defaddflg(buf, n, DefFlags{true, true, true, true, true});
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "QUOTE%BLANK%EXPAND%STRIP%EXIST%X");

  std::string big(VARMAX - 8, 'N');
  big.resize(VARMAX);
  n = VARMAX - 8;
  defaddflg(big.data(), n, DefFlags{true, false, false, true, true});
  EXPECT_EQ(big.substr(0, 6), "EXIST%");
  EXPECT_NE(out().find("string too short - some flags skipped"), std::string::npos);
}

TEST_F(DefStore, ScopePrefixTexts) {
  struct Case {
    std::string in, added, removed;
    bool sym;
  };
  const Case cases[] = {{"X", "_2_X", "X", false}, {"$X", "$_2_X", "$X", true}};
  for (const Case& c : cases) {
    char b[VARMAX];
    c.in.copy(b, c.in.size());
    I8 n = static_cast<I8>(c.in.size());
    defaddsco(b, n, 2, c.sym);
    EXPECT_EQ(std::string(b, static_cast<std::size_t>(n)), c.added);
    defremsco(b, n);
    EXPECT_EQ(std::string(b, static_cast<std::size_t>(n)), c.removed);
  }
  char shortname[4] = {'_', '2', '_', ' '};
  I8 n = 3;
  defremsco(shortname, n);  // too short to carry a prefix
  EXPECT_EQ(n, 3);
}

TEST_F(DefStore, ListingForms) {
  I8 r = 0;
  defnewrec(r);
  defsetname(r, "NOVAL");
  defpool.vallen[r] = -1;
  definsrec(r, 1, 2);
  defvardump("&?NOVAL", 3, 2);
  EXPECT_EQ(out(), " &_1_NOVAL= <value required>\n");
  defvardump("&?NONE", 3, 2);
  EXPECT_NE(out().find(" %DEFVARDUMP-ERR: variable not found:"), std::string::npos);

  // A value of several pieces lists one piece per line.
  I8 p = putpar("LONG", "first ", 1), q = 0;
  defnewrec(q);
  defsetvalue(q, "second ");
  defpool.cont[p] = q;
  defvardump("&?LONG", 3, 2);
  EXPECT_EQ(out(), " &_1_LONG= first \n second \n");
  EXPECT_EQ(defcntrecs(), MXDEF);
}

// A tree deeper than the walk's stack: the listing says so and skips the
// deeper part; freeing it still returns every record.
TEST_F(DefStore, DeepTreesStayWithinTheWalkStack) {
  std::string name = "N";
  for (int i = 0; i < 55; ++i) name += ".N";
  defnewscope();
  putpar(name, "deep ", 2);
  putpar("TOP", "t ", 2);
  defvardump("&?", 3, 2);
  std::string o = out();
  EXPECT_NE(o.find(" %DEFCDUMP error encountered: Stack blown -- too many parameters."), std::string::npos);
  EXPECT_NE(o.find(" &_2_TOP= t "), std::string::npos);
  EXPECT_EQ(o.find("deep"), std::string::npos);
  defkilscope();
  EXPECT_EQ(defcntrecs(), MXDEF);
}

TEST_F(DefStore, RedefinitionKeepsListPosition) {
  putpar("A", "1 ", 1);
  putpar("B", "2 ", 1);
  putpar("C", "3 ", 1);
  putpar("B", "22 ", 1);
  defvardump("&?", 3, 2);
  EXPECT_EQ(out(),
            " Current Define Parameters\n"
            " NOTE: The scope number (#) of &<name> is shown as &_#_<name> \n"
            " &_1_C= 3 \n &_1_B= 22 \n &_1_A= 1 \n");
  EXPECT_EQ(defcntrecs(), MXDEF);
}

// The index must agree with the lists through every kind of change: deletion
// in the middle, replacement, closing scopes, reuse of freed records.
TEST_F(DefStore, IndexFollowsListChanges) {
  for (int i = 0; i < 3000; ++i) putpar("P" + std::to_string(i), "v ", 1);
  for (int i = 0; i < 3000; i += 3) {
    std::string nm = "P" + std::to_string(i);
    I8 len = static_cast<I8>(nm.size()), lev = 1, rec = 0;
    bool found = false, partial = false;
    deffindrec(nm, len, lev, 2, true, found, rec, partial, true);
    ASSERT_TRUE(found) << nm;
  }
  for (int i = 0; i < 3000; ++i) {
    Find f = find("P" + std::to_string(i), 1, 2);
    EXPECT_EQ(f.found, i % 3 != 0) << i;
  }
  defnewscope();
  for (int i = 0; i < 2000; ++i) putpar("S.P" + std::to_string(i), "w ", 2);
  defkilscope();
  defnewscope();
  // Freed records come back under other names; nothing of the old scope matches.
  EXPECT_FALSE(find("S.P5", 2, 2).found);
  putpar("S.Q", "x ", 2);
  EXPECT_FALSE(find("S.P5", 2, 2).found);
  EXPECT_TRUE(find("S.Q", 2, 2).found);
  defkilscope();
  // Walk every list: each surviving name is found where the list has it.
  I8 n = 0;
  for (I8 r = defpool.head[2][1]; r != 0; r = defpool.sib[r], ++n) EXPECT_EQ(find(defname(r), 1, 2).rec, r);
  EXPECT_EQ(n, 2000);
  EXPECT_EQ(defcntrecs(), MXDEF);
}

}  // namespace
}  // namespace qvx
