// The vocabulary of the expression language: function names and their stored
// texts, argument counts, bracketed options, loop definitions, REMAP codes,
// operands and the whole-set test, compiled by the expression compiler.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "xdo_driver.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx_test::count;
using xdo_test::Compiled;
using xdo_test::Driver;

// Fixture whose driver knows the objects the expressions name: real W, SUMF and SUM, complex F and
// the map M1. The tests compile text through it and read back the postfix program, the printed
// reports and the word at which compiling stopped.
class XdoVocabulary : public ::testing::Test {
 protected:
  void SetUp() override {
    qvx::timer.bomlev = -6;  // fatal reports return, so that compiling goes on
    // SUM has the same name as a function and SUMF only begins with it, so the cases can tell a
    // function match from an object lookup.
    d_.object("W", "REAL").object("F", "COMP").object("SUMF", "REAL").object("SUM", "REAL").map("M1");
  }
  // The constants of the first item whose text is command.
  static const C8* constants(const Compiled& c, const std::string& command) {
    // The match is on the stored text, so a function that is stored under another name has to be
    // asked for by that one. The result points into the program held by c, which must stay alive
    // while the constants are read.
    for (const qvx::RpnItem& it : c.prog.items())
      if (it.rpn[0] == command) return it.rpndb;
    // Null means the command never reached the program; callers assert on this before they index
    // the constants.
    return nullptr;
  }
  Driver d_;
};

TEST_F(XdoVocabulary, StoredTextsAndArgumentCounts) {
  // The rpn column is the program in postfix order, one stored text per item, with operands ahead
  // of their operator and every number shown as CONS. HEAVY(W) + STEP(W) gives W STEP W STEP +,
  // because both names share one stored text.
  const struct {
    const char* text;
    const char* rpn;
  } cases[] = {
      {"INT(W)", "W INTEGER"},
      {"HEAVY(W) + STEP(W)", "W STEP W STEP +"},
      {"GAUSS(W)", "W GAUSSIAN"},
      {"EPSILON * H", "EPSI H *"},
      {"S * D", "S D *"},  // attribute names, not numbers
      {"FRIEDEL_PAIR(W > 1)", "W CONS > FRIEDEL_PA"},
      {"CENTRIC_PHASE", "CENTRIC_P"},
      {"RANDOM + 1", "RANDOM CONS +"},
      {"RANDOM() + 1", "RANDOM CONS +"},
      {"RANDOM ( ) + 1", "RANDOM CONS +"},
      {"MIN(W) + MIN(W, W, W)", "W MIN W W W MIN +"},
      {"_X * 2", "_VAR_ CONS *"},
      {"SUM(W) + SUMF", "W SUM SUMF +"},  // a function name is never an object
      {"AMPLITUDE(F) * M1", "F AMPLITUDE M1 *"},
  };
  for (const auto& k : cases) {
    const Compiled c = d_.compile(k.text);
    EXPECT_EQ(c.rpn(), k.rpn) << k.text;
    // Stopping at END shows that the whole expression was consumed and that the word after it was
    // left for the caller.
    EXPECT_EQ(c.next, "END") << k.text;
  }
  const Compiled var = d_.compile("_X");
  // The item text of a loop variable is the general _VAR_; its own name is kept in the second
  // text, where a loop can be matched to it.
  EXPECT_EQ(var.prog.items()[0].rpn[1], "_X");
  const Compiled mins = d_.compile("MIN(W, W, W)");
  // Items 0 to 2 are the three W operands, so item 3 is MIN. As MIN takes any number of arguments,
  // the count has to travel with the item.
  EXPECT_EQ(mins.prog.items()[3].rpnmlt, 3);
}

// Every function of the language with its stored text, argument count,
// default constants and whole-set flag, each compiled as a call. (The loop
// functions need their bracket and are checked with it below; I is the
// compiler's imaginary unit.)
TEST_F(XdoVocabulary, EveryFunctionOfTheTable) {
  // A negative nargs marks a function with a variable argument count. c1 to c3 are the constants
  // an item holds when no bracket is written, for example -1, 1, 0 for RVALUE and the unchanged
  // index order 1, 2, 3 for REMAP.
  const struct {
    const char* written;  // blank separated names sharing the row
    const char* stored;   // nullptr: stored as written
    int nargs;
    double c1, c2, c3;
    bool whole;
  } rows[] = {
      {"EXP LOG LOG10 SIN COS TAN TANH ASIN ACOS ATAN I0 I1 I1OVERI0 I1OVERI0INV SQRT SIGN", nullptr, 1, 0, 0, 0, false},
      {"STEP HEAVY", "STEP", 1, 0, 0, 0, false},
      {"INT", "INTEGER", 1, 0, 0, 0, false},
      {"REAL IMAG ABS AMPLITUDE PHASE CONJUGATE FT", nullptr, 1, 0, 0, 0, false},
      {"GAUSS", "GAUSSIAN", 1, 0, 0, 0, false},
      {"DISTRIBUTE NORM FRIEDEL", nullptr, 1, 0, 0, 0, true},
      {"MOD COMPLEX COMBINE", nullptr, 2, 0, 0, 0, false},
      {"MIN MAX", nullptr, -1, 0, 0, 0, false},
      {"RANDOM MULT TYPE S H K L D CENTRIC ACENTRIC X Y Z A B C", nullptr, 0, 0, 0, 0, false},
      {"CENTRIC_PHASE", "CENTRIC_P", 0, 0, 0, 0, false},
      {"EPSILON", "EPSI", 0, 0, 0, 0, false},
      {"FRIEDEL_PAIR", "FRIEDEL_PA", 1, 0, 0, 0, true},
      {"SDEV", nullptr, 1, 0, 0, 0, true},
      {"GAVE SIGA SCALE SHAPE SIGACV E2E2 DE2E2 E1E1 DE1E1 F2F2 DF2F2 F1F1 DF1F1", nullptr, 2, 0, 0, 0, true},
      {"SAVE AVE SUM", nullptr, 1, 0, 1, 0, true},
      {"CORR", nullptr, 2, 0, 1, 0, true},
      {"RVALUE", nullptr, 2, -1, 1, 0, true},
      {"MLF DMLF MLFF MLVF MLI DMLI", nullptr, 5, 0, 0, 0, false},
      {"MLHL DMLHL", nullptr, 10, 0, 0, 0, false},
      {"RESI DRESI VECTOR DVECTOR", nullptr, 3, 0, 0, 0, true},
      {"GET_FOM GET_NORM", nullptr, 4, 0, 0, 0, false},
      {"GET_ML GET_DML GET_DSML", nullptr, 9, 0, 0, 0, false},
      {"GET_AML GET_DAML GET_DSAML", nullptr, 9, 0, 0, 0, true},
      {"REMAP", nullptr, 1, 1, 2, 3, true},
  };
  for (const auto& r : rows) {
    std::istringstream names(r.written);
    for (std::string name; names >> name;) {
      std::string call = name;
      // Variable-count functions are tried with three arguments, so MIN becomes MIN(W, W, W) and
      // must report a count of 3.
      const int n = r.nargs < 0 ? 3 : r.nargs;
      // The first argument opens the parenthesis and later ones add a comma: MOD becomes MOD(W,
      // W), while a function without arguments stays a bare word.
      for (int i = 0; i < n; ++i) call += (i == 0 ? "(W" : ", W");
      if (n > 0) call += ")";
      const Compiled c = d_.compile(call);
      // Stops the test before back() is taken of an empty program. The error flag is not checked
      // here, since W in every place breaks the type rules of some functions; MLF, for one, wants
      // a complex third argument.
      ASSERT_GE(c.prog.rpnn, 1) << call;
      // In postfix order the function follows all its arguments, so the last item is the call
      // itself.
      const qvx::RpnItem& it = c.prog.items().back();
      EXPECT_EQ(it.rpn[0], r.stored != nullptr ? r.stored : name) << call;
      EXPECT_EQ(it.rpnmlt, n) << call;
      EXPECT_EQ(it.rpndb[0], C8(r.c1, 0)) << call;
      EXPECT_EQ(it.rpndb[1], C8(r.c2, 0)) << call;
      EXPECT_EQ(it.rpndb[2], C8(r.c3, 0)) << call;
      EXPECT_EQ(qvx::xdospcl(c.prog), r.whole) << call;
      EXPECT_EQ(c.next, "END") << call;
    }
  }
}

TEST_F(XdoVocabulary, WordsThatAreNoFunctionsAndWrongArgumentCounts) {
  // Only INT is the truncation: INTEGER is looked up as an object and is none.
  Compiled c = d_.compile("INTEGER(W)");
  // The name is rejected even though INTEGER is the stored text of INT: stored texts are not
  // accepted as input.
  EXPECT_TRUE(c.error);
  EXPECT_NE(c.out.find("unrecognized statement or variable/type mismatch"), std::string::npos) << c.out;
  c = d_.compile("MOD(W)");
  EXPECT_NE(c.out.find("incorrect number of arguments for function MOD"), std::string::npos) << c.out;
  // A lone underscore is no loop variable.
  EXPECT_TRUE(d_.compile("_").error);
}

TEST_F(XdoVocabulary, ProbingReadsNoWordButKnowsTheAveragingDefault) {
  qvx_test::feed("SAVE [OVERALL]\n");
  qvx::nextdo("T>");
  qvx::RpnScratch item;
  I8 nargs = 0, extra = 0;
  // With 0 as its first argument xdofunc only identifies the current word and fills in the
  // argument count and default constants. The bracket is not read, so the second constant is the
  // binwise 1 and not the -1 that OVERALL would set.
  ASSERT_TRUE(qvx::xdofunc(0, item, nargs, extra));
  EXPECT_EQ(nargs, 1);
  EXPECT_EQ(item.cons[1], C8(1.0, 0.0));
  EXPECT_EQ(qvx::curwd(), "SAVE");
  qvx::nextdo("T>");
  // The next read returns the bracket, which proves that the probe took no word from the input.
  EXPECT_EQ(qvx::curwd(), "[");
  // Nor does a probe rename a loop variable.
  qvx_test::feed("_T\n");
  qvx::nextdo("T>");
  ASSERT_TRUE(qvx::xdofunc(0, item, nargs, extra));
  // A real compile would store _VAR_ here; the probe leaves the word as written.
  EXPECT_EQ(item.word[0], "_T");
}

TEST_F(XdoVocabulary, BracketOptionsAndTheirDefaults) {
  // The place of an option depends on the function: MULT goes to the third constant of RVALUE but
  // to the first of CORR and F2F2. In the averaging functions the second constant is 1 for BINWISE
  // and -1 for OVERALL. The equals sign may be left out, as in MEAN 1.
  const struct {
    const char* text;
    const char* command;
    C8 c1, c2, c3;
  } cases[] = {
      {"SAVE(W)", "SAVE", {0, 0}, {1, 0}, {0, 0}},
      {"SAVE[OVERALL](W)", "SAVE", {0, 0}, {-1, 0}, {0, 0}},
      {"AVE[OVERALL, BINWISE](W)", "AVE", {0, 0}, {1, 0}, {0, 0}},  // the last one counts
      {"RVALUE(W, F)", "RVALUE", {-1, 0}, {1, 0}, {0, 0}},
      {"RVALUE[K=-2.5](W, F)", "RVALUE", {-2.5, 0}, {1, 0}, {0, 0}},
      {"RVALUE[K = - 2.5](W, F)", "RVALUE", {-2.5, 0}, {1, 0}, {0, 0}},
      {"RVALUE[MULTIPLICITY=TRUE, OVERALL](W, F)", "RVALUE", {-1, 0}, {-1, 0}, {1, 0}},
      {"CORR(W, W)", "CORR", {0, 0}, {1, 0}, {0, 0}},
      {"CORR[MULT=TRUE, OVERALL](W, W)", "CORR", {1, 0}, {-1, 0}, {0, 0}},
      {"SIGACV[SIGMA=-1.5](W, W)", "SIGACV", {-1.5, 0}, {0, 0}, {0, 0}},
      {"SDEV[RADIUS=3, MEAN 1](M1)", "SDEV", {3, 0}, {1, 0}, {0, 0}},
      {"F2F2[MULT=TRUE](W, F)", "F2F2", {1, 0}, {0, 0}, {0, 0}},
      {"RESI[K=2](W, F, W)", "RESI", {2, 0}, {0, 0}, {0, 0}},
      {"MLHL[PHI=5](W, W, W, F, W, W, W, W, W, W)", "MLHL", {5, 0}, {0, 0}, {0, 0}},
      {"GET_FOM[PHI=30, CEN3=TRUE](W, W, W, W)", "GET_FOM", {30, 0}, {1, 0}, {0, 0}},
  };
  for (const auto& k : cases) {
    const Compiled c = d_.compile(k.text);
    // Unlike the calls built from the table above, these have arguments of the right types, so a
    // clean compile is required.
    EXPECT_FALSE(c.error) << k.text << "\n" << c.out;
    EXPECT_EQ(c.next, "END") << k.text;
    const C8* cons = constants(c, k.command);
    ASSERT_NE(cons, nullptr) << k.text;
    EXPECT_EQ(cons[0], k.c1) << k.text;
    EXPECT_EQ(cons[1], k.c2) << k.text;
    EXPECT_EQ(cons[2], k.c3) << k.text;
  }
}

// Option values are read with substitution: a symbol may give a value.
TEST_F(XdoVocabulary, OptionValuesTakeSymbols) {
  qvx_test::fresh_parser();
  // The symbol is declared after the parser is reset and before the text is opened, so $KVAL has a
  // value by the time the bracket is read.
  qvx::declar_dp("KVAL", 0.75);
  qvx_test::open_stream("RESI[K=$KVAL](W, F, W)\nEND\n");
  qvx::RpnProgram prog;
  bool error = false;
  qvx::XdoVocab vocab(d_.tables());
  qvx::exrpn("TEST>", prog, vocab, error);
  EXPECT_FALSE(error);
  // Items 0 to 2 are the operands W, F and W, which makes item 3 RESI.
  EXPECT_EQ(prog.items()[3].rpndb[0], C8(0.75, 0.0));
}

// Faults inside a bracket are reported and compilation goes on with the
// values read; a logical option with a wrong value keeps its previous one.
TEST_F(XdoVocabulary, BracketFaults) {
  // c1 is the first constant after the fault. CORR keeps the 1 set by the first MULT when MAYBE is
  // refused, and RVALUE keeps its default -1 when ABC is no number.
  const struct {
    const char* text;
    const char* message;
    const char* command;
    C8 c1;
  } cases[] = {
      {"SAVE[OVER](W)", "Unknown parameter. ", "SAVE", {0, 0}},  // OVERALL is never abbreviated
      {"CORR[MULT=TRUE, MULT=MAYBE](W, W)", "TRUE or FALSE expected. ", "CORR", {1, 0}},
      // only RVALUE and SIGACV read "-" as a sign: elsewhere the number after it is an unknown keyword
      {"RESI[K=-2](W, F, W)", "Unknown parameter. ", "RESI", {0, 0}},
      {"RVALUE[K=ABC](W, F)", "Real number expected. ", "RVALUE", {-1, 0}},
      {"REMAP[H, X, L](F)", "Unknown parameter. ", "REMAP", {1, -9999}},
  };
  for (const auto& k : cases) {
    const Compiled c = d_.compile(k.text);
    EXPECT_EQ(count(c.out, std::string(" %XDOFUNC-ERR: ") + k.message + ":"), 1) << k.text << "\n" << c.out;
    // A bracket fault is only printed and does not set the error flag, so the text of the output
    // is the one sign of it.
    EXPECT_FALSE(c.error) << k.text;
    EXPECT_EQ(c.next, "END") << k.text;
    const C8* cons = constants(c, k.command);
    ASSERT_NE(cons, nullptr) << k.text;
    EXPECT_EQ(cons[0], k.c1) << k.text;
  }
}

TEST_F(XdoVocabulary, LoopDefinitions) {
  Compiled c = d_.compile("INTEGRATE[_T, 0, 1, 0.25](_T * W)");
  ASSERT_FALSE(c.error) << c.out;
  EXPECT_EQ(c.rpn(), "_VAR_ W * INTEGRATE");
  // The program is _VAR_, W, *, INTEGRATE, so the loop is item 3. It carries the variable name as
  // second text and the lower bound, upper bound and step as its three constants.
  const qvx::RpnItem& loop = c.prog.items()[3];
  EXPECT_EQ(loop.rpn[1], "_T");
  EXPECT_EQ(loop.rpndb[0], C8(0, 0));
  EXPECT_EQ(loop.rpndb[1], C8(1, 0));
  EXPECT_EQ(loop.rpndb[2], C8(0.25, 0));
  EXPECT_EQ(c.prog.depth, 2 + 1);  // two operands and one level for the loop
  c = d_.compile("IMAXIMIZE[_T, 0, 360, 10](COS(_T))");
  // COS(_T) needs one operand level, and IMAXIMIZE takes two more where INTEGRATE takes one.
  EXPECT_EQ(c.prog.depth, 1 + 2);

  // Every faulty definition prints its own message first and then this general one.
  const char* incorrect = " %XDOFUNC-ERR: Incorrect definition.  Must be [<name>,<real>,<real>,<real>]:";
  const struct {
    const char* text;
    const char* message;
  } faults[] = {
      {"ADD(_I)", "Expecting \"[\"."},
      {"ADD[I, 1, 2, 1](_I)", "Variable name has to begin with \"_\""},
      {"ADD[_, 1, 2, 1](_I)", "Incorrect variable name."},
      {"ADD[_I 1, 2, 1](_I)", "Expecting \",\"."},
      {"ADD[_I, X, 2, 1](_I)", "Error converting lower bound."},
      {"ADD[_I, 1, Y, 1](_I)", "Error converting upper bound."},
      {"ADD[_I, 1, 2, Z](_I)", "Error converting step."},
      {"INTEGRATE[_T, 0, 1, 0](_T)", "step has to be positive."},
      {"ADD[_I, 1, 2, 1 (_I)", "Expecting \"]\"."},
  };
  for (const auto& k : faults) {
    c = d_.compile(k.text);
    const std::string first = std::string(" %XDOFUNC-ERR: ") + k.message + ":";
    const std::size_t at = c.out.find(first);
    EXPECT_NE(at, std::string::npos) << k.text << "\n" << c.out;
    // Searching from the position of the first message checks the order too. If that message is
    // absent, at is npos and this search fails as well.
    EXPECT_NE(c.out.find(incorrect, at), std::string::npos) << k.text << "\n" << c.out;
  }
}

TEST_F(XdoVocabulary, RemapCodes) {
  // Each constant describes one new index: the real part codes the first term, the imaginary part
  // the second, with H, K, L as 1, 2, 3, a minus sign as a negative code and -9999 for no second
  // term. H+K is therefore (1, 2) and -K is (-2, -9999). Without a bracket the defaults have 0 as
  // imaginary part.
  const struct {
    const char* text;
    C8 c1, c2, c3;
  } cases[] = {
      {"REMAP(F)", {1, 0}, {2, 0}, {3, 0}},
      {"REMAP[K,H,-L](F)", {2, -9999}, {1, -9999}, {-3, -9999}},
      {"REMAP[H+K, -K, L](F)", {1, 2}, {-2, -9999}, {3, -9999}},
  };
  for (const auto& k : cases) {
    const Compiled c = d_.compile(k.text);
    EXPECT_FALSE(c.error) << k.text << "\n" << c.out;
    const C8* cons = constants(c, "REMAP");
    ASSERT_NE(cons, nullptr) << k.text;
    EXPECT_EQ(cons[0], k.c1) << k.text;
    EXPECT_EQ(cons[1], k.c2) << k.text;
    EXPECT_EQ(cons[2], k.c3) << k.text;
  }
  // Two indices where three are needed.
  const Compiled c = d_.compile("REMAP[H,K](F)");
  EXPECT_EQ(count(c.out, " %XDOFUNC error encountered: Incomplete remapping expression"), 1) << c.out;
}

// A bracket left open reads to the end of the input and stops there.
TEST_F(XdoVocabulary, UnclosedBracketEndsWithTheInput) {
  // The three texts break off in different kinds of bracket: an option list, a list of index codes
  // and a loop definition. Each has to notice the end of input for itself.
  for (const char* text : {"SAVE[OVERALL\n", "REMAP[H, K\n", "ADD[_I, 1\n"}) {
    const Compiled c = d_.compile_raw(text);
    EXPECT_TRUE(qvx::lcomnd.qeof) << text;
    EXPECT_NE(c.out.find("EOF or ERROR encountered on input"), std::string::npos) << text << "\n" << c.out;
  }
}

TEST_F(XdoVocabulary, NextdxKeepsTheQuotesOfAQuotedWord) {
  qvx_test::feed("\"ABC\" ABC X+Y\n");
  qvx::nextdx("T>");
  EXPECT_EQ(qvx::curwd(), "\"ABC\"");
  qvx::nextdx("T>");
  EXPECT_EQ(qvx::curwd(), "ABC");
  qvx::nextdx("T>");
  EXPECT_EQ(qvx::curwd(), "X") << "expression splitting is on for the read";
  // The flag is global, so leaving it on would make later reads split words at operators.
  EXPECT_FALSE(qvx::lcomnd.exprmode) << "and off again afterwards";
}

TEST_F(XdoVocabulary, WholeSetPrograms) {
  // One whole-set function anywhere in the program is enough, as in 2 * SUM[OVERALL](W). SUMF must
  // not count, although it begins like SUM, and GET_ML differs from GET_AML despite equal
  // arguments.
  const struct {
    const char* text;
    bool whole;
  } cases[] = {
      {"W + 1", false},
      {"FRIEDEL_PAIR(W > 1)", true},
      {"2 * SUM[OVERALL](W)", true},
      {"REMAP(F)", true},
      {"GET_AML(W, F, W, W, W, W, W, W, W)", true},
      {"GET_ML(W, F, W, W, W, W, W, W, W)", false},
      {"MLF(W, W, F, W, W)", false},
      {"SUMF", false},
  };
  for (const auto& k : cases) EXPECT_EQ(qvx::xdospcl(d_.compile(k.text).prog), k.whole) << k.text;
}

}  // namespace
