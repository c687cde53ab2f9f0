// The selection entry: both ends, the report line and $SELECT, the errors of
// the language and the depth limits of its two stacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/structure/store.hpp"
#include "selection_fixture.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {
namespace {

using qvx::I8;
using Atoms = std::vector<I8>;

// Drives the selection entry point with command text and checks what its caller sees: the flag
// array, the count, the SELECT symbol, the printed lines and the word that follows in the command
// stream. Most tests build a structure, run select() and inspect the Selected it returns; two call
// qvx::selcta directly, because they need a message or abort level that select() would overwrite.
// The structure store and the command state are global, so each test builds its own structure
// first. The has() helper looks for text followed by a newline, so it also accepts a match at the
// end of a longer line.
bool has(const std::string& out, const std::string& line) { return out.find(line + "\n") != std::string::npos; }

TEST(Entry, SuccessReportsTheCountAndDeclaresSelect) {
  build_peptide();
  // All twelve flags come in as 1, so the zeros checked below prove that the selection writes
  // unselected atoms too and does not merely set the selected ones.
  const Selected s = select("( name CA )", Atoms(12, 1));
  EXPECT_EQ(s.out, " SELRPN:      3 atoms have been selected out of     12\n");
  EXPECT_EQ(symbol_value("SELECT"), 3.0);
  EXPECT_EQ(s.flags, (Atoms{0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0})) << "unselected atoms are cleared";
}

TEST(Entry, EmptyStructure) {
  build({});
  const Selected s = select("( all )");
  // Selected.count starts at -1, so a 0 here shows that the call stored a count even though there
  // were no atoms to visit.
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(symbol_value("SELECT"), 0.0);
  EXPECT_EQ(s.next, "NEXT");
}

TEST(Entry, QuietBelowMessageLevelFiveAndClearsDone) {
  build_peptide();
  // One below the level 5 that select() sets. The report line must vanish, while the count and
  // SELECT are still delivered.
  qvx::timer.wrnlev = 4;
  feed("( all )\n");
  qvx::lcomnd.done = true;  // left over from a block's END: a selection clears it
  Atoms f(12, 0);
  I8 count = 0;
  testing::internal::CaptureStdout();
  // The coordinate arrays are filled from index 1, so adding 1 passes the entry of atom 1 as the
  // first element.
  qvx::selcta(f.data(), count, qvx::coord.X + 1, qvx::coord.Y + 1, qvx::coord.Z + 1, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  qvx::timer.wrnlev = 5;
  EXPECT_EQ(count, 12);
  EXPECT_EQ(symbol_value("SELECT"), 12.0);
  EXPECT_FALSE(qvx::lcomnd.done);
}

TEST(Entry, MissingClosingParenthesisKeepsTheWordForTheCaller) {
  build_peptide();
  // The word end stands where the closing parenthesis belongs. The expression before it is still
  // evaluated and gives segment B, and the caller then reads END, not NEXT, so the word was not
  // consumed.
  const Selected s = select("( segid B end");
  EXPECT_TRUE(has(s.out, " %SELRPN-ERR: selection has to end with a \")\":")) << s.out;
  EXPECT_EQ(atoms(s.flags), (Atoms{9, 10, 11}));
  EXPECT_EQ(s.next, "END");
}

TEST(Entry, HelpInsideASelectionIsSkipped) {
  build_peptide();
  const Selected s = select("( help name CA )");
  EXPECT_EQ(atoms(s.flags), (Atoms{2, 7, 10}));
}

// Every failure leaves the caller's flags as they came in, and the count and
// $SELECT are the number of ones among them.
struct Failure {
  const char* text;
  std::vector<const char*> lines;
  const char* next;  // the caller's next word
};

// GoogleTest finds this overload through the argument's namespace and prints the selection text of
// a failing case instead of the raw bytes of the struct.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.text; }

class Failures : public testing::TestWithParam<Failure> {};

TEST_P(Failures, KeepTheIncomingFlags) {
  build_peptide();
  // Atoms 1, 4 and 12 carry a 1 and atom 8 carries a 2. The expected count is 3, so a flag of 2
  // survives unchanged but is not counted; counting nonzero flags would give 4.
  const Atoms in = {1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1};
  const Selected s = select(GetParam().text, in);
  EXPECT_EQ(s.flags, in);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(symbol_value("SELECT"), 3.0);
  for (const char* line : GetParam().lines) EXPECT_TRUE(has(s.out, line)) << line << "\n---\n" << s.out;
  EXPECT_TRUE(has(s.out, " SELRPN:      3 atoms have been selected out of     12")) << s.out;
  // A null next means that the case makes no claim about the following word.
  if (GetParam().next) {
    EXPECT_EQ(s.next, GetParam().next);
  }
}

// The expected next word shows how far reading got: after the unknown word FRED the caller sees
// the closing parenthesis, while the unbalanced case has used up end and leaves NEXT. The peptide
// has 12 atoms, so 0 and 13 lie just outside the valid atom numbers. The question mark is no
// error, but it also leaves the flags as they were, so the same checks fit it.
INSTANTIATE_TEST_SUITE_P(
    Errors, Failures,
    testing::Values(
        Failure{"name CA )",
                {" %SELRPN-ERR: selection has to begin with a \"(\":",
                 " %SELRPN error encountered: parsing error"},
                "CA"},
        Failure{"( name CA or fred )",
                {" %SELRPN-ERR: Unrecognized word FRED", " %SELRPN error encountered: parsing error"},
                ")"},
        Failure{"( res 1 )", {" %SELRPN-ERR: Unrecognized word RES"}, nullptr},
        Failure{"( ( name CA end",
                {" %SELRPN-ERR: unbalanced parentheses.", " %SELRPN error encountered: parsing error"},
                "NEXT"},
        Failure{"( id 0 )",
                {" %SELRPN-BYNU-ERR: no valid number 0", " %SELRPN error encountered: no valid number"},
                ")"},
        Failure{"( id 3 : 13 )", {" %SELRPN-BYNU-ERR: no valid number 13"}, ")"},
        Failure{"( id CA )", {" %SELRPN-BYNU-ERR: no valid number CA"}, ")"},
        Failure{"( resid X1 : 5 )",
                {" %SELRPN-ERR: invalid RESID X1", " %SELRPN error encountered: invalid residue specification"},
                "NEXT"},
        Failure{"?", {" The following atoms are currently set:"}, "NEXT"}));

TEST(Entry, InvalidResidueIdOfAnAtom) {
  // Both limits of the range are valid here. The fault is in the id of atom 2, so it shows up only
  // when the atoms are compared with the range, and the incoming flags must still survive.
  build({{"A", "1", "X", "C1", "C", 12}, {"A", "2B7", "X", "C1", "C", 12}});
  const Selected s = select("( resid 1 : 5 )", {1, 1});
  EXPECT_TRUE(has(s.out, " %SELRPN-ERR: invalid RESId 2B7  for atom         2")) << s.out;
  EXPECT_TRUE(has(s.out, " %SELRPN error encountered: invalid RESID."));
  EXPECT_EQ(s.flags, (Atoms{1, 1}));
}

// Each "all and (" leaves a left operand waiting while the parenthesis is worked out, so the
// innermost "all" is reached with the requested number of vectors in use. For 2 the text is "( all
// and ( all ) )".
std::string nested_ands(int vectors) {
  std::string t = "(";
  for (int k = 1; k < vectors; ++k) t += " all and (";
  t += " all";
  for (int k = 1; k < vectors; ++k) t += " )";
  return t + " )";
}

class Depth : public testing::TestWithParam<int> {};

// Nine flag vectors fit on the stack, whatever the atom count; a tenth is refused.
TEST_P(Depth, NineVectorsFit) {
  // The parameter is the atom count. Any value other than 1 gets the peptide, so 12 is the only
  // other value that agrees with the flag vector and the expected count.
  if (GetParam() == 1) {
    build({{"A", "1", "X", "C1", "C", 12}});
  } else {
    build_peptide();
  }
  // Zeros come in, so the refused expression must report 0, while the accepted one selects every
  // atom. The two outcomes cannot be confused.
  const Atoms none(static_cast<std::size_t>(GetParam()), 0);
  Selected s = select(nested_ands(9), none);
  EXPECT_EQ(s.count, GetParam()) << s.out;
  s = select(nested_ands(10), none);
  EXPECT_TRUE(has(s.out, " %SELRPN> error encountered: max. depth of selection expression exceeded")) << s.out;
  EXPECT_EQ(s.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Atoms, Depth, testing::Values(1, 12));

TEST(Entry, ReturnStackOverflowFails) {
  build_peptide();
  auto nots = [](int k) {
    std::string t = "(";
    // The line break after each twentieth word keeps a line near 80 characters; 98 words of four
    // characters on one line would take 392 and not fit.
    for (int i = 0; i < k; ++i) t += i % 20 == 19 ? " not\n" : " not";  // lines hold 264 characters
    return t + " name CA )";
  };
  // An odd number of negations gives the complement of the CA atoms 2, 7 and 10. One more
  // overflows the stack; as 98 is even, success would have selected 3 atoms, so a count of 12
  // shows that the incoming flags were kept.
  Selected s = select(nots(97));
  EXPECT_EQ(atoms(s.flags), (Atoms{1, 3, 4, 5, 6, 8, 9, 11, 12}));
  s = select(nots(98), Atoms(12, 1));
  EXPECT_TRUE(has(s.out, " %SELRPN-ERR: Return address overflow (RETMAX)")) << s.out;
  EXPECT_EQ(s.count, 12);
}

TEST(Entry, ListingOfTheCurrentSelection) {
  build_peptide();
  Atoms in(12, 0);
  // Atom 12 belongs to the same residue as atoms 1 to 5, but atom 10 of segment B is listed
  // between them. A new line starts when the residue changes from one listed atom to the next, so
  // residue A 1 appears twice.
  for (I8 i : {1, 2, 3, 4, 5, 12, 10}) in[static_cast<std::size_t>(i - 1)] = 1;
  const Selected s = select("?", in);
  EXPECT_EQ(s.out,
            " The following atoms are currently set:\n"
            " A    1    ALA  N    CA   HA   CB   C   \n"
            " B    1    ALA  CA  \n"
            " A    1    ALA  O   \n"
            " SELRPN:      7 atoms have been selected out of     12\n");
  EXPECT_EQ(s.next, "NEXT") << "nothing after ? is read";
}

TEST(Entry, ListingWrapsAfterTwelveNames) {
  static const char* names[] = {"N", "CA", "C", "O", "CB", "CG", "CD", "NE", "CZ", "NH1", "NH2", "H", "HA"};
  build({{"S", "7", "ARG", names[0], "X", 12}, {"S", "7", "ARG", names[1], "X", 12}, {"S", "7", "ARG", names[2], "X", 12},
         {"S", "7", "ARG", names[3], "X", 12}, {"S", "7", "ARG", names[4], "X", 12}, {"S", "7", "ARG", names[5], "X", 12},
         {"S", "7", "ARG", names[6], "X", 12}, {"S", "7", "ARG", names[7], "X", 12}, {"S", "7", "ARG", names[8], "X", 12},
         {"S", "7", "ARG", names[9], "X", 12}, {"S", "7", "ARG", names[10], "X", 12},
         {"S", "7", "ARG", names[11], "X", 12}, {"S", "7", "ARG", names[12], "X", 12}, {"", "", "", "Q", "X", 12}});
  // Thirteen atoms share one residue and the fourteenth has blank identifiers. The thirteenth
  // name, HA, goes on a continuation line without identifiers, and the last atom starts a line of
  // its own that looks the same.
  Atoms in(14, 1);
  const Selected s = select("?", in);
  EXPECT_EQ(s.out,
            " The following atoms are currently set:\n"
            " S    7    ARG  N    CA   C    O    CB   CG   CD   NE   CZ   NH1  NH2  H   \n"
            "                HA  \n"
            "                Q   \n"
            " SELRPN:     14 atoms have been selected out of     14\n");
}

TEST(EntryDeathTest, FatalErrorStopsABatchRun) {
  build_peptide();
  // The statement runs in a child process, so its exit does not end the test program. With bomlev
  // at 0 the bad atom number ends the process with code 1, where select() would set -6 and get
  // control back.
  EXPECT_EXIT(
      {
        feed("( id 99 )\n");
        qvx::timer.bomlev = 0;
        Atoms f(12, 0);
        I8 count = 0;
        qvx::selcta(f.data(), count, qvx::coord.X + 1, qvx::coord.Y + 1, qvx::coord.Z + 1, true);
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace qvx_test
