// Words from command streams: splitting modes, quotes, braces, comments,
// backslashes, line ends and @-files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "tests/unit/support/command_stream.hpp"

using namespace qvx;
using qvx_test::all_words;
using qvx_test::feed;
using Words = std::vector<std::string>;

namespace {

// Words are given as all_words returns them: upper case unless quoted, with "q:" before a quoted
// word.
struct Case {
  const char* input;
  Words words;
};

class NormalMode : public testing::TestWithParam<Case> {};

TEST_P(NormalMode, SplitsAsWritten) {
  feed(GetParam().input);
  EXPECT_EQ(all_words(), GetParam().words);
}

// A backslash before "=" stays in the word and prevents the split, but one before a blank is
// dropped and the word still ends there. A line end inside quotes becomes a blank, while a brace
// comment leaves nothing behind, even across lines, so the text on both sides joins into one word.
// The last input has no final newline and its word must still arrive.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalMode,
    testing::Values(
        Case{"coor sele=(name ca) end\n", {"COOR", "SELE", "=", "(", "NAME", "CA", ")", "END"}},
        // The quote opens inside the word and keeps the case; the closing quote ends it.
        Case{"a\"b c\"d\n", {"q:Ab c", "D"}},
        Case{"\"\"\"\n", {"q:\""}},
        Case{"\"two\nlines\"\n", {"q:two lines"}},
        Case{"ab{comment}cd\n", {"ABCD"}},
        Case{"ab !cd\nef\n", {"AB", "EF"}},
        Case{"ab{x\ny}cd\n", {"ABCD"}},
        Case{"{a{b}c}d\n", {"D"}},
        Case{"a\\=b c\\ d\n", {"A\\=B", "C", "D"}},
        Case{"x:y;z)w\n", {"X", ":", "Y", ";", "Z", ")", "W"}},
        Case{"a\tb\r\n", {"A", "B"}},
        Case{"\n\n  \nlast", {"LAST"}}));

// A sign stays in the word only as part of a number's exponent. In X-3 and a+b it follows a name,
// so it becomes a word of its own.
TEST(Tokenizer, ExpressionModeKeepsExponentsTogether) {
  feed("1.5E-3 2e+4 X-3 a+b\n");
  lcomnd.exprmode = true;
  EXPECT_EQ(all_words(), (Words{"1.5E-3", "2E+4", "X", "-", "3", "A", "+", "B"}));
}

// The closing parenthesis does not split in this mode, so it stays attached to File.
TEST(Tokenizer, FileNameModeKeepsCaseAndSplitsOnlyAtParenthesisAndEquals) {
  feed("../Data/x.pdb out=My(File)\n");
  lcomnd.filemode = true;
  EXPECT_EQ(all_words(), (Words{"../Data/x.pdb", "out", "=", "My", "(", "File)"}));
}

// A line that loses text at the cut is named in a warning; blanks past the
// cut lose nothing.
TEST(Tokenizer, LongLinesAreCutWithAWarningAnd265CharacterWordsAreKept) {
  feed(std::string(300, 'x') + "\nnext" + std::string(300, ' ') + "\na" + std::string(263, ' ') + "b\n");
  testing::internal::CaptureStdout();
  Words w;
  for (nextwd("T>"); !lcomnd.qeof; nextwd("T>")) w.push_back(std::string(curwd()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(w, (Words{std::string(264, 'X'), "NEXT", "A"}));
  const std::string stream = "\"" + (std::filesystem::path(qvx_test::scratch_dir()) / "stream.inp").string() + "\"";
  const std::string cut = " is longer than 264 characters; it is cut to 264\n";
  EXPECT_EQ(out.substr(0, out.find(" %NEXTF")),
            " %GETLIN-WRN: line 1 of " + stream + cut + " %GETLIN-WRN: line 3 of " + stream + cut);
}

// Only text that the scanner would have read makes a cut worth a warning: not
// a comment after "!" or inside braces. Quoted text, a brace (it moves where a
// comment ends) and a quote opened on an earlier line are read.
TEST(Tokenizer, ACutIsWarnedAboutOnlyWhereTheCutTextWouldBeRead) {
  // Fills head with blanks to exactly 264 characters, so tail begins with the first character that
  // is cut. A head longer than 264 would make the unsigned count wrap round.
  const auto pad = [](const std::string& head, const std::string& tail) {
    return head + std::string(264 - head.size(), ' ') + tail;
  };
  // Where the cut leaves a brace comment open, some inputs add a line with "}" to close it. Others
  // run on to end of input, which also ends the read.
  const struct {
    const char* what;
    std::string lines;
    bool warned;
  } cases[] = {
      {"dashes after !", "!" + std::string(300, '-'), false},
      {"a blank tail before a comment", pad("x", "   ! comment"), false},
      {"a comment begun before the cut", pad("x ! comment", "goes on"), false},
      {"inside braces", pad("x { comment", "goes on") + "\n}", false},
      {"a word across the cut", pad("x", "y"), true},
      {"text after the comment's braces", pad("x { comment", "} y"), true},
      {"a closing brace", pad("x { comment", "}"), true},
      {"an opening brace", pad("x", "{") + "\n}", true},
      {"quoted text", pad("x \"quoted ! text", "goes on\""), true},
      {"a quote begun a line before", "\"x\n" + pad("quoted ! text", "goes on\""), true},
      {"a brace comment begun a line before", "{ x\n" + pad("comment", "goes on }"), true},
      {"inside a brace comment begun a line before", "{ x\n" + pad("comment", "goes on") + "\n}", false},
  };
  for (const auto& c : cases) {
    feed(c.lines + "\n");
    testing::internal::CaptureStdout();
    // The words do not matter here; reading them all is what makes every line pass through the
    // cut.
    for (nextwd("T>"); !lcomnd.qeof; nextwd("T>")) {
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find(" %GETLIN-WRN: line ") != std::string::npos, c.warned) << c.what << "\n" << out;
  }
}

TEST(Tokenizer, PushedBackWordComesAgain) {
  feed("one two\n");
  testing::internal::CaptureStdout();
  nextwd("T>");
  // The word is returned once without moving the stream, so the reads give ONE, ONE, TWO.
  savewd();
  nextwd("T>");
  EXPECT_EQ(curwd(), "ONE");
  nextwd("T>");
  EXPECT_EQ(curwd(), "TWO");
  testing::internal::GetCapturedStdout();
}

// Running out of input looks like an END, so code waiting for one also finishes; qeof tells it
// from an END that was written.
TEST(Tokenizer, EndOfInputGivesEndAndOneReport) {
  feed("");
  testing::internal::CaptureStdout();
  nextwd("T>");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(curwd(), "END");
  EXPECT_TRUE(lcomnd.qeof);
  EXPECT_EQ(out.find(" %NEXTF-ERR: EOF or ERROR encountered on input:\n"), 0u);
  EXPECT_EQ(comand.nerror, 1);
}

TEST(Tokenizer, AtFileIsReadThenTheRestOfTheIncludingLine) {
  const std::string inc = qvx_test::scratch_file("inc.inp", "foo\nbar\n");
  const std::string empty = qvx_test::scratch_file("empty.inp", "");
  // The words of the included file come between FIRST and AFTER, while the empty file adds none.
  // Both streams are closed by the end, which leaves only level 1.
  feed("first @" + inc + " after\n@" + empty + " probe\nlast\n");
  EXPECT_EQ(all_words(), (Words{"FIRST", "FOO", "BAR", "AFTER", "PROBE", "LAST"}));
  EXPECT_EQ(comand.nstrm, 1);
}

TEST(Tokenizer, MissingAtFileIsDroppedAndReadingGoesOn) {
  feed("@/nonexistent/dir/x.inp next\n");
  timer.bomlev = -6;  // the open failure is an error; keep going to see what follows
  const Words w = all_words();
  // The abort level is global and would otherwise stay off for the tests that follow.
  timer.bomlev = 0;
  EXPECT_EQ(w, (Words{"NEXT"}));
}

TEST(Tokenizer, NestingBeyondTenStreamsIsRefused) {
  // The script includes f1, f1 includes f2, ..., f9 includes f10: f10 would be the eleventh stream.
  std::string inner = qvx_test::scratch_file("f10.inp", "deep\n");
  // Built from the inside out because each file needs the path of the next. The script is stream 1
  // and f1 to f9 are streams 2 to 10. Only f10 is refused, so DEEP never appears and the remaining
  // words come back from W9 to W1 as the streams close.
  for (int i = 9; i >= 1; --i)
    inner = qvx_test::scratch_file("f" + std::to_string(i) + ".inp", "@" + inner + " w" + std::to_string(i) + "\n");
  feed("@" + inner + "\n");
  timer.bomlev = -6;
  testing::internal::CaptureStdout();
  Words w;
  for (int i = 0; i < 40; ++i) {
    nextwd("T>");
    if (lcomnd.qeof) break;
    w.push_back(std::string(curwd()));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  timer.bomlev = 0;
  EXPECT_NE(out.find(" %INSTRM error encountered: exceeded MXSTRM (COMAND) parameter --> recompile program"),
            std::string::npos);
  EXPECT_EQ(w, (Words{"W9", "W8", "W7", "W6", "W5", "W4", "W3", "W2", "W1"}));
}

TEST(Tokenizer, FileAlreadyReadIsNotIncludedAgain) {
  // The first call only supplies the path; the second rewrites the file so that it includes
  // itself.
  const std::string self = qvx_test::scratch_file("self.inp", "");
  qvx_test::scratch_file("self.inp", "@" + self + " inner\n");
  feed("@" + self + " outer\n");
  timer.bomlev = -6;
  testing::internal::CaptureStdout();
  Words w;
  // The bound keeps an include that repeats for ever from hanging the test.
  for (int i = 0; i < 40; ++i) {
    nextwd("T>");
    if (lcomnd.qeof) break;
    w.push_back(std::string(curwd()));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  timer.bomlev = 0;
  EXPECT_EQ(w, (Words{"INNER", "OUTER"}));
  EXPECT_NE(out.find(" %NEXTWD error encountered: file is already read as a command stream: "), std::string::npos);
}

// wd4 compares four characters with the shorter text padded by blanks, so NOES does not match NOE
// and D does not match DO. wdn compares just the given number, so NOES and FIXED match on their
// first three.
TEST(Tokenizer, FourLetterTests) {
  feed("noe noes fixed d do\n");
  testing::internal::CaptureStdout();
  nextwd("T>");
  EXPECT_TRUE(wd4("NOE"));
  nextwd("T>");
  EXPECT_FALSE(wd4("NOE"));
  EXPECT_TRUE(wdn("NOE", 3));
  nextwd("T>");
  EXPECT_TRUE(wdn("FIX", 3));
  EXPECT_FALSE(wd4("FIX"));
  nextwd("T>");
  EXPECT_FALSE(wd4("DO"));
  nextwd("T>");
  EXPECT_TRUE(wd4("DO"));
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// The markers vanish together with the extra blanks around them, giving "a b". The second call
// differs in its last argument and prints no prompt; with echo off nothing is printed.
TEST(Tokenizer, EchoDropsScopeMarkersOfRecordedLines) {
  feed("");
  lcomnd.echo = true;
  testing::internal::CaptureStdout();
  doecho("T>", "a &%N b &%K", true, false);
  doecho("T>", "plain", true, true);
  lcomnd.echo = false;
  doecho("T>", "silent", true, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " T>a b\nplain\n");
}

}  // namespace

namespace {

TEST(TokenizerDeath, ReadErrorOnTheCommandStreamEndsWithStatusTwo) {
  // The file itself is not used; it is written to get the path of an existing directory.
  const std::string dir = qvx_test::scratch_file("x", "");
  EXPECT_EXIT(
      {
        feed("");
        // A directory as standard input opens but cannot be read.
        const int fd = ::open(std::filesystem::path(dir).parent_path().c_str(), O_RDONLY);
        ::dup2(fd, 0);
        comand.istrm[1] = 5;
        nextwd("T>");
      },
      testing::ExitedWithCode(2), "read error on command stream \"INPUT\"");
}

}  // namespace
