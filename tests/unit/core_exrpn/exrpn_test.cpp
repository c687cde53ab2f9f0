// The expression compiler over a small vocabulary of its own: operands A, B,
// C (real, no domain), X, Y (real, domain SF), M (real, domain MP), Z
// (complex), FLAG (logical); functions SQRT (one argument), MIN and MAX (any
// number), RAND (no argument list, two extra stack levels).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/defstore.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx {
namespace {

// Real and complex are the two types that arithmetic and comparisons accept. Logicals and strings
// fail this test, and typc turns that failure into a mismatch.
bool numeric(const Code2& t) { return t == "DP" || t == "DC"; }

// The compiler asks func and opnd whether the current word is theirs, then calls typc for the type
// and domain of each operand and operator. Words are matched in upper case only, so lower-case
// test input also relies on the reader folding case.
class ToyVocab : public ExprVocab {
 public:
  std::vector<std::string> calls;  // "command/nargs/N" of every type query

  bool func(I8 /*mode*/, RpnScratch& item, I8& nargs, I8& extra, bool& /*error*/) override {
    // An argument count of -1 stands for any number. The transparent comparator lets find take the
    // current word directly, without a std::string built as the key.
    static const std::map<std::string, I8, std::less<>> known = {{"SQRT", 1}, {"MIN", -1}, {"MAX", -1}, {"RAND", 0}};
    auto f = known.find(curwd());
    // A refused word leaves item, nargs and extra untouched.
    if (f == known.end()) return false;
    item.word[0] = f->first;
    nargs = f->second;
    extra = f->first == "RAND" ? 2 : 0;
    if (f->first == "RAND") {
      item.word[1] = "UNIFORM";
      item.cons[0] = C8(7.0, 0.0);
    }
    return true;
  }

  bool opnd(I8 /*mode*/, RpnScratch& item, bool& /*error*/) override {
    if (operand_type(curwd()) == nullptr) return false;
    item.word[0] = std::string(curwd());
    return true;
  }

  void typc(bool& error, const RpnItem& item, I8 nargs, std::span<const Code2> typstk, std::span<const Code2> domstk,
            Code2& restyp, Code2& resdom) override {
    // Operands are settled first from the fixed table. Anything else is judged by the top k
    // entries of the type and domain stacks, which are the arguments it consumes.
    const std::string& cmd = item.rpn[0];
    calls.push_back(cmd + "/" + std::to_string(nargs) + "/" + std::to_string(typstk.size()));
    const std::size_t n = typstk.size();
    if (const char* const* t = operand_type(cmd)) {
      restyp.set(t[0]);
      resdom.set(t[1]);
      return;
    }
    // The two unary operators take one entry whatever nargs says. The rest trust nargs, so RAND
    // with 0 skips the loop and comes out as DP with a blank domain.
    const std::size_t k = cmd == "CHS" || cmd == "NOT" ? 1 : static_cast<std::size_t>(nargs);
    // This must be settled before the loop: with fewer than k entries the unsigned n - k wraps
    // round, and no entry may then be read.
    bool ok = n >= k;
    bool complex = false;
    resdom.set("  ");
    // For the product in "a + b * c" the stack holds A, B and C, so n is 3, k is 2, and only
    // entries 1 and 2 are examined. A stays out of the check.
    for (std::size_t i = n - k; ok && i < n; ++i) {
      const bool logical = cmd == "AND" || cmd == "OR" || cmd == "NOT";
      ok = logical ? typstk[i] == "LO" : numeric(typstk[i]);
      complex = complex || typstk[i] == "DC";
      // A blank domain combines with anything. The first domain that is not blank becomes the
      // result, and a later one must equal it: x + y stays SF, while x + m meets SF and then MP
      // and fails.
      if (domstk[i] == "  ") continue;
      if (resdom == "  ") resdom = domstk[i];
      ok = ok && resdom == domstk[i];
    }
    // The mismatch only sets the flag. Control goes on, so restyp is filled in even for a rejected
    // operation.
    if (!ok) {
      dsperr("TOY", "Variable/type mismatch");
      error = true;
    }
    // Comparisons give a logical but keep the domain found above, which is why "0 < x < 1" ends as
    // LO with domain SF.
    const bool compare = cmd == "=" || cmd == "#" || cmd == ">" || cmd == "<" || cmd == ">=" || cmd == "<=" ||
                         cmd == "==" || cmd == "#=";
    if (compare || cmd == "AND" || cmd == "OR" || cmd == "NOT") {
      restyp.set("LO");
    } else {
      // One complex argument is enough to make the result complex.
      restyp.set(complex ? "DC" : "DP");
    }
  }

 private:
  // Returns a pointer to a static pair, type then domain, or null for a word that is no operand.
  // opnd uses the null as its recognition test and typc reads the pair, so the two cannot
  // disagree.
  static const char* const* operand_type(std::string_view w) {
    static const char* const dp[2] = {"DP", "  "};
    static const char* const sf[2] = {"DP", "SF"};
    static const char* const mp[2] = {"DP", "MP"};
    static const char* const dc[2] = {"DC", "  "};
    static const char* const lo[2] = {"LO", "  "};
    if (w == "A" || w == "B" || w == "C") return dp;
    if (w == "X" || w == "Y") return sf;
    if (w == "M") return mp;
    if (w == "Z") return dc;
    if (w == "FLAG") return lo;
    return nullptr;
  }
};

// The items in evaluation order: the command word, a constant as its value.
std::string render(const RpnProgram& p) {
  std::string s;
  for (const RpnItem& it : p.items()) {
    if (!s.empty()) s += ' ';
    std::ostringstream o;
    if (!it.is("CONS")) {
      o << it.rpn[0];
    } else if (it.rpntyp == "DC") {
      // A complex constant prints as "(1,2)", a real one by its real part alone. Default stream
      // precision applies, so expected strings must be written that way: 1e10 appears as 1e+10.
      o << it.rpndb[0];
    } else {
      o << it.rpndb[0].real();
    }
    s += o.str();
  }
  return s;
}

// What one compile leaves behind, copied out so that a test can run another compile and still
// inspect this one.
struct Compiled {
  RpnProgram prog;
  bool error = false;
  std::string out;   // messages
  std::string next;  // the word the caller reads after the expression
};

class Exrpn : public ::testing::Test {
 protected:
  // The parser, symbol and message state is global, so each test sets it up afresh. The whole
  // timer is replaced first, because doing so after setting bomlev would lose the -6.
  void SetUp() override {
    iniprs();
    defcinit();
    timer = Timer{};
    timer.bomlev = -6;  // fatal reports return
    lcomnd.interactive = false;
  }
  // Closing with DELETE also removes the temporary input file of the last feed.
  void TearDown() override {
    I8 err = 0;
    if (unit_ != 0) vclose(unit_, "DELETE", err);
  }

  // Compiles text (a trailing END marks what follows the expression).
  Compiled compile(const std::string& text, I8 rpnmx = 200, I8 rpnx = 20) {
    // END is a sentinel: when it is the next word read, the compiler has consumed the whole
    // expression and nothing more.
    feed(text + "\nEND\n");
    Compiled c;
    c.prog = RpnProgram(rpnmx, rpnx);
    // Text still buffered from earlier would otherwise be written into the capture and appear
    // among the compiler's messages.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    exrpn("TEST>", c.prog, vocab_, c.error);
    // Reading one more word shows where the compiler stopped. It happens inside the capture, so
    // messages from this read are in out as well.
    nextdo("TEST>");
    c.next = std::string(curwd());
    std::fflush(stdout);
    c.out = ::testing::internal::GetCapturedStdout();
    return c;
  }

  // Puts text into a new file and makes it the command input, closing and deleting the file of the
  // previous feed. Process number and counter keep the names apart, both between calls and between
  // test processes running at once.
  void feed(const std::string& text) {
    static int serial = 0;
    const std::string path = ::testing::TempDir() + "core_exrpn_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++serial) + ".inp";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before assfil opens it.
    std::ofstream(path) << text;
    I8 err = 0;
    // This must precede assfil, which stores the new unit in unit_; the old file could not be
    // closed afterwards.
    if (unit_ != 0) vclose(unit_, "DELETE", err);
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    assfil(path, unit_, "READ", "FORMATTED", err);
    urewind(unit_);
    comand.nstrm = 0;
    instrm(unit_);
    // Echoed input lines would land in the captured output, which DebugListing compares in full.
    lcomnd.echo = false;
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    // A failed assertion returns from feed at once, so it waits until the capture has ended;
    // returning earlier would leave standard output redirected.
    ASSERT_EQ(err, 0);
  }

  ToyVocab vocab_;
  // Zero means that no file is open, which both feed and TearDown test before closing.
  I8 unit_ = 0;
};

// Only the order of the items and the stopping point are checked here. Errors and types belong to
// the tests below.
TEST_F(Exrpn, PrioritiesSignsPowersAndLogic) {
  // A leading sign covers a whole product or power but not a sum: "-a * b" negates last, "- a + b"
  // negates A first. Powers group from the right, adjacent operands multiply, and a chained
  // comparison recalls its middle operand before the second test.
  const struct {
    const char* text;
    const char* rpn;
  } cases[] = {
      {"a + b * c", "A B C * +"},
      {"(a + b) * c", "A B + C *"},
      {"-a * b", "A B * CHS"},
      {"- a + b", "A CHS B +"},
      {"+a - b", "A B -"},
      {"a - b - c", "A B - C -"},
      {"a / b * c", "A B / C *"},
      {"2 ^ 3 ^ 2", "2 3 2 ^ ^"},
      {"-a ^ 2", "A 2 ^ CHS"},
      {"3 x", "3 X *"},
      {"3(x)", "3 X *"},
      {"a b c", "A B * C *"},
      {"2 sqrt(a)", "2 A SQRT *"},
      {"2 rand", "2 RAND *"},
      {"x >= 2", "X 2 >="},
      {"x < = 2 OR x # 1 OR x = = 3", "X 2 <= X 1 # OR X 3 == OR"},
      {"0 < x < 1", "0 X < RECALL 1 < AND"},
      {"x > 1 AND x < 5 OR y = 0", "X 1 > X 5 < AND Y 0 = OR"},
      {"NOT x = 1 AND y = 2", "X 1 = NOT Y 2 = AND"},
      {"not not flag", "FLAG NOT NOT"},
      {"true or false and not all", "TRUE FALSE TRUE NOT AND OR"},
      {"ATTR a > NONE", "A FALSE >"},
      {"min(a, b, c) + sqrt(x)", "A B C MIN X SQRT +"},
      {"i * infinity + 1.5e-3", "(0,1) 1e+10 * 0.0015 +"},
  };
  for (const auto& k : cases) {
    const Compiled c = compile(k.text);
    EXPECT_EQ(render(c.prog), k.rpn) << k.text;
    EXPECT_EQ(c.next, "END") << k.text;
  }
}

TEST_F(Exrpn, TypesDomainsLevelsAndDepth) {
  Compiled c = compile("1.5");
  EXPECT_EQ(render(c.prog), "1.5");
  EXPECT_FALSE(c.error);
  EXPECT_TRUE(c.prog.type == "DP");
  EXPECT_TRUE(c.prog.domain == "  ");
  EXPECT_EQ(c.prog.depth, 1);

  // The list grows with every compile, so it is emptied to hold the queries of this expression
  // alone.
  vocab_.calls.clear();
  c = compile("a + b * c");
  EXPECT_EQ(c.prog.depth, 3);
  std::vector<I8> levels;
  for (const RpnItem& it : c.prog.items()) levels.push_back(it.rpnlev);
  // Each level is the stack height once the item is done: three operands climb to 3, the product
  // leaves 2 and the sum 1. The depth is the highest of them.
  EXPECT_EQ(levels, (std::vector<I8>{1, 2, 3, 2, 1}));
  // The type rule sees every operand and operator with the stack as it stands.
  EXPECT_EQ(vocab_.calls, (std::vector<std::string>{"A/0/0", "B/0/1", "C/0/2", "*/2/3", "+/2/2"}));

  // The recalled middle operand keeps its type and domain; the chain is logical.
  c = compile("0 < x < 1");
  EXPECT_FALSE(c.error);
  // Counting from zero, item 3 follows 0, X and the first comparison.
  const RpnItem& recall = c.prog.items()[3];
  EXPECT_EQ(recall.rpn[0].size(), 6u);
  EXPECT_TRUE(recall.rpntyp == "DP" && recall.rpndom == "SF");
  EXPECT_TRUE(c.prog.type == "LO" && c.prog.domain == "SF");

  // Function items carry the recogniser's words and constants, the counted
  // arguments and their extra depth: 4 entries (RAND A B C) + 2.
  c = compile("rand + max(a, b, c) * z");
  const RpnItem& rand = c.prog.items()[0];
  EXPECT_EQ(rand.rpn[1], "UNIFORM");
  EXPECT_EQ(rand.rpndb[0], C8(7.0, 0.0));
  // Item 4 is MAX, after RAND, A, B and C.
  EXPECT_EQ(c.prog.items()[4].rpnmlt, 3);
  EXPECT_EQ(c.prog.depth, 6);
  EXPECT_TRUE(c.prog.type == "DC");

  // Strings keep their case and quotes; words are cut to the item width.
  c = compile("\"Mixed Case\"", 200, 6);
  // The opening quote counts towards the width of 6, leaving room for five letters.
  EXPECT_EQ(c.prog.items()[0].rpn[0], "\"Mixed");
  EXPECT_TRUE(c.prog.type == "ST" && c.prog.domain == "  ");

  // A leading "+" is typed as a sign change: a logical cannot take it.
  EXPECT_FALSE(compile("flag").error);
  c = compile("+flag");
  // FLAG alone passes because typc takes operands from its table. The sign change needs a numeric
  // argument, and LO is not one.
  EXPECT_TRUE(c.error);
  EXPECT_NE(c.out.find(" %TOY-ERR: Variable/type mismatch:"), std::string::npos) << c.out;

  // Reflections and maps do not mix.
  c = compile("x + m");
  EXPECT_TRUE(c.error);
  EXPECT_NE(c.out.find("Variable/type mismatch"), std::string::npos) << c.out;
}

// The declared type decides what a symbol turns into: a number becomes a constant item, a string a
// quoted word, a logical TRUE.
TEST_F(Exrpn, SymbolsByType) {
  declar_dp("V", 2.5);
  declar_dc("W", C8(1.0, 2.0));
  declar_st("S", "Hello");
  // The value is lower case, yet opnd knows only "X", so the expected operand also shows that
  // substituted text is folded to upper case.
  declar_st("P", "x");
  declar_lo("L", true);
  const struct {
    const char* text;
    const char* rpn;
    const char* type;
  } cases[] = {
      {"$v * 2", "2.5 2 *", "DP"},
      {"3 $v", "3 2.5 *", "DP"},
      {"$w", "(1,2)", "DC"},
      {"$s", "\"Hello\"", "ST"},
      {"$l and true", "TRUE TRUE AND", "LO"},
      {"$$p + 1", "X 1 +", "DP"},           // a string symbol names an operand
      {"$strip%p * 2", "X 2 *", "DP"},
      {"$exist%v", "TRUE", "LO"},
  };
  for (const auto& k : cases) {
    const Compiled c = compile(k.text);
    EXPECT_EQ(render(c.prog), k.rpn) << k.text;
    EXPECT_TRUE(c.prog.type == k.type) << k.text;
    EXPECT_FALSE(c.error) << k.text << c.out;
  }
}

// The compiler must read one word too many to see that the expression has ended. These cases check
// that the word is handed back unchanged and without an error. A comparison chain takes one recall
// only, so the second "<" after it simply ends the expression.
TEST_F(Exrpn, FinalWordIsLeftForTheCaller) {
  const struct {
    const char* text;
    const char* rpn;
    const char* next;
  } cases[] = {
      {"a + b ) c", "A B +", ")"},
      {"a , b", "A", ","},
      {"a \"Quoted\"", "A", "\"Quoted\""},  // quoted once, not twice
      {"0 < x < 1 < 2", "0 X < RECALL 1 < AND", "<"},
      {"x > 1 THEN", "X 1 >", "THEN"},
  };
  for (const auto& k : cases) {
    const Compiled c = compile(k.text);
    EXPECT_EQ(render(c.prog), k.rpn) << k.text;
    EXPECT_EQ(c.next, k.next) << k.text;
    EXPECT_FALSE(c.error) << k.text << c.out;
  }
}

// The next column pins how much input an error consumes. Three cases stop at the offending word,
// the others read on to END, and callers see that difference.
TEST_F(Exrpn, ErrorTexts) {
  const struct {
    const char* text;
    const char* message;
    const char* next;
  } cases[] = {
      {"( a + b , c )", " %TEST-ERR: Expecting \")\".:", ","},
      {"max(a ; b)", " %TEST-ERR: Expecting \")\".:", ";"},
      {"sqrt a x )", " %TEST-ERR: Missing \"(\".:", "END"},
      {"sqrt(a, b)", " %TEST-ERR: incorrect number of arguments for function SQRT:", "END"},
      {"1.2.3", " %TEST-ERR: Error converting constant.:", "END"},
      {"1e400", " %TEST-ERR: Error converting constant.:", "END"},  // only finite reals are constants
      {"2 * -1D400", " %TEST-ERR: Error converting constant.:", "END"},
      {"$nosuch + 1", " %WDSUB-ERR: symbol not found:", "END"},
      {"a + )", " %TEST-ERR: Expression incomplete:", ")"},
      {"( )", " %TEST-ERR: Expression incomplete:", "END"},
      {"a * ?", " %TEST-ERR: unrecognized statement or variable/type mismatch:", "END"},
      {"a ^ -2", " %TEST-ERR: unrecognized statement or variable/type mismatch:", "END"},
  };
  for (const auto& k : cases) {
    const Compiled c = compile(k.text);
    EXPECT_TRUE(c.error) << k.text;
    // The message is searched for rather than compared whole, since other lines may be printed
    // around it.
    EXPECT_NE(c.out.find(k.message), std::string::npos) << k.text << "\n" << c.out;
    EXPECT_EQ(c.next, k.next) << k.text;
  }
}

TEST_F(Exrpn, CapacityLimits) {
  // Builds n openings, x and n closings: nested(2, "sqrt(") gives "sqrt(sqrt(x))".
  auto nested = [](int n, const std::string& open) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "x";
    for (int i = 0; i < n; ++i) s += ")";
    return s;
  };
  const std::string deep = " %TEST> error encountered: exceeded RETMAX -- level too deep.";
  // A plain parenthesis and a function call each use one level, so both pass at 13 and fail at 14.
  for (const std::string open : {"(", "sqrt("}) {
    Compiled c = compile(nested(13, open) + " + 1");
    EXPECT_FALSE(c.error) << open << c.out;
    c = compile(nested(14, open) + " + 1");
    EXPECT_TRUE(c.error) << open;
    EXPECT_NE(c.out.find(deep), std::string::npos) << c.out;
    EXPECT_EQ(c.next, "END") << open;  // the too deep level is passed over, not left behind
  }

  std::string args = "max(1";
  for (int i = 2; i <= 101; ++i) args += (i % 20 == 0 ? ",\n" : ",") + std::to_string(i);  // lines of 264 at most
  // 101 constants and MAX make 102 items, well below the default 200, so it is the number of
  // stacked entries that is refused here.
  Compiled c = compile(args + ")");
  EXPECT_TRUE(c.error);
  EXPECT_NE(c.out.find(" %TEST-ERR: Expression is too complicated:"), std::string::npos);
  // Cutting at the last comma drops only ",101".
  EXPECT_FALSE(compile(args.substr(0, args.rfind(',')) + ")").error);  // 100 entries fit

  // At most RPNMX - 1 items.
  EXPECT_FALSE(compile("a + b + c", 6).error);
  // The expression compiles to five items, A B + C +, which fit a limit of 6 but not one of 5.
  c = compile("a + b + c", 5);
  EXPECT_TRUE(c.error);
  EXPECT_NE(c.out.find(" %EXRPN error encountered: exceeded RPNMX. Expression too complicated."), std::string::npos);
  EXPECT_EQ(c.prog.rpnn, 5);

  // A word width that is too large is reported, yet it is no error and the expression still
  // compiles.
  c = compile("a + b", 200, 300);
  EXPECT_FALSE(c.error);
  EXPECT_NE(c.out.find(" %EXPRESSION error encountered: RPNX is larger than WDMAX"), std::string::npos);
  EXPECT_EQ(render(c.prog), "A B +");
}

TEST_F(Exrpn, DebugListing) {
  // DEBUG asks for the listing and leaves no item of its own in the program.
  const Compiled c = compile("DEBUG 1.5 x");
  EXPECT_EQ(render(c.prog), "1.5 X *");
  // The comparison is exact, so any additional output during the compile fails the test.
  EXPECT_EQ(c.out,
            " expression type=DP\n"
            " expression depth=         2\n"
            " level | command     |   type |  #args |              constants\n"
            "   1 [CONS;    ;    ;    ] DP     0 [  1.5  0.0 ;  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0]\n"
            "   2 [X   ;    ;    ;    ] DP SF  0 [  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0]\n"
            "   1 [*   ;    ;    ;    ] DP SF  0 [  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0 ;  0.0  0.0]\n");
}

}  // namespace
}  // namespace qvx
