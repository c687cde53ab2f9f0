// Common statements: SET options, remarks, display lines, files, version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/title.hpp"
#include "script.hpp"

using namespace qvx;
using qvx_test::count;
using qvx_test::run;

namespace {

// The script holds one or more whole SET statements, each with its END. The two levels are the
// values expected after the last of them.
struct SetCase {
  const char* script;
  I8 wrnlev, bomlev;
  const char* shown;  // a line the statement prints, "" for none
};

class SetLevels : public testing::TestWithParam<SetCase> {};

// start resets the timer record for each row, so a level that the script does not mention must
// show its default: 5 for messages and 0 for abort.
TEST_P(SetLevels, MessageAndAbortLevels) {
  const SetCase& c = GetParam();
  const auto r = run(std::string(c.script) + "\nSTOP\n");
  EXPECT_EQ(timer.wrnlev, c.wrnlev) << c.script;
  EXPECT_EQ(timer.bomlev, c.bomlev) << c.script;
  if (*c.shown) {
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
  }
  // This holds for the rows with the unknown words XYZ and ALLX too: they end at the default level
  // without an error.
  EXPECT_EQ(r.out.find("-ERR"), std::string::npos) << r.out;
}

// The = sign is optional, as WRNLevel 12 shows, and one SET may change several options. A query
// can also change the level: 7 is shown as NORM and becomes 5, the level that NORMAL stands for.
INSTANTIATE_TEST_SUITE_P(
    Table, SetLevels,
    testing::Values(SetCase{"SET MESSage=ALL END", 10, 0, ""}, SetCase{"SET MESSage=DEBUG END", 15, 0, ""},
                    SetCase{"SET MESSage=OFF END", 0, 0, ""}, SetCase{"SET MESSage=NORMAL END", 5, 0, ""},
                    SetCase{"SET MESSage=XYZ END", 5, 0, ""},
                    // the query shows the word for level 7 (NORM) and sets what it means
                    SetCase{"SET WRNLevel=7 END SET MESSage=? END", 5, 0, " MESSage=NORM"},
                    SetCase{"SET ABORt=OFF END", 5, -6, ""}, SetCase{"SET ABORt=ALL END", 5, 5, ""},
                    SetCase{"SET ABORt=ALLX END", 5, 0, ""}, SetCase{"SET BOMBlevel=-2 WRNLevel 12 END", 12, -2, ""},
                    SetCase{"SET ABORt=OFF END SET ABORt=? END", 5, -6, " ABORt=OFF"}));

TEST(Set, OtherOptions) {
  auto r = run("SET PRECision=10 TIMIng=TRUE SEED=42 ECHO=OFF REMArks_mode=ACCUmulate END\nSTOP\n");
  // The width is the precision plus 7: 10 gives G17.10 and 6 gives G13.6. Only the leading
  // characters of fmt are compared.
  EXPECT_EQ(std::string(csymbo.fmt, 10), "(1PG17.10)");
  EXPECT_EQ(iymbol.w, 17);
  // TIMIng=TRUE is stored as level 2, while TIMEr below takes the number itself.
  EXPECT_EQ(timer.timer, 2);
  EXPECT_EQ(ccseed.seed, 42.0);
  EXPECT_FALSE(lcomnd.echo);
  EXPECT_TRUE(title.accumulate);
  EXPECT_EQ(r.out.find("-ERR"), std::string::npos) << r.out;
  r = run("SET TIMEr=1 PRECision=6 END\nSTOP\n");
  EXPECT_EQ(timer.timer, 1);
  EXPECT_EQ(std::string(csymbo.fmt, 9), "(1PG13.6)");
}

TEST(Set, UnusablePrecisionIsRefused) {
  // 0 and 34 lie just outside the accepted range of 1 to 33. After the refusal the width is still
  // 13, which belongs to precision 6.
  for (const char* p : {"0", "34", "-3"}) {
    const auto r = run(std::string("SET PRECision=") + p + " END\nSTOP\n");
    EXPECT_NE(r.out.find(" %SET-ERR: PRECision must lie between 1 and 33:"), std::string::npos) << r.out;
    EXPECT_EQ(iymbol.w, 13);
  }
}

TEST(Set, UnknownOptionIsReportedAndEndClosesTheBlock) {
  const auto r = run("SET NOSUCH=1 END\nDISPLAY after\nSTOP\n");
  EXPECT_NE(r.out.find(" %SET-ERR: unrecognized command:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after\n"), std::string::npos);
  // The END after the unknown option has closed the SET block, so only the level opened by start
  // remains.
  EXPECT_EQ(comand.nend, 1);
}

TEST(Keywords, ComparedAsWholeWordsOrByTheirFirstLetters) {
  // The words true and 1 2 3 END are missing from the list below, so SYSTEM-CALL and CRYST1 take
  // their own arguments. The word after TITLE is left over on its own, in upper case.
  const auto r = run("SETUP\nSYSTEM-CALL true\nCRYST1 1 2 3 END\nHELP\nTITLE alone\nSTOP\n");
  // SETUP is not SET, SYSTEM-CALL is SYSTem, a CRYST1 record is ignored, HELP alone
  // and a TITLe line without a preceding REMArks line are not common statements.
  EXPECT_EQ(r.unknown, (std::vector<std::string>{"SETUP", "HELP", "TITLE", "ALONE"}));
}

TEST(Remarks, RunsOfRemarksFillTheTitle) {
  // DISPLAY x ends the first run of remarks, and the next REMARKS line then starts the title
  // afresh.
  auto r = run("REMARKS one $QVX_VERSION\nREMARKS two\nTITLE three\nDISPLAY x\nREMARKS new run\nSTOP\n");
  ASSERT_EQ(title.ntitle, 1);  // the second run replaced the first
  EXPECT_EQ(title_line(1), " REMARKS new run");
  r = run("REMARKS one $QVX_VERSION\nREMARKS two\nTITLE three\nSTOP\n");
  ASSERT_EQ(title.ntitle, 3);
  // Symbols in a remark are substituted when it is stored; start declares this one as 1.3.
  EXPECT_EQ(title_line(1), " REMARKS one 1.3");
  // A TITLE line that follows a remark is stored with the REMARKS head.
  EXPECT_EQ(title_line(3), " REMARKS three");
  r = run("SET REMArks_mode=ACCU END\nREMARKS a\nDISPLAY x\nREMARKS b\nSTOP\n");
  // With ACCUmulate the DISPLAY between the two remarks no longer makes the second replace the
  // first.
  EXPECT_EQ(title.ntitle, 2);
  r = run("REMARKS a\nSET REMArks_mode=RESET END\nSTOP\n");
  EXPECT_EQ(title.ntitle, 0);
}

TEST(Remarks, TheLineAfterTheLastStoredOneIsDropped) {
  std::string script;
  // One line more than fits is written: r1 to r1995 are stored and r1996 is dropped.
  for (int i = 1; i <= MXREMARKS + 1; ++i) script += "REMARKS r" + std::to_string(i) + "\n";
  auto r = run(script + "STOP\n");
  EXPECT_EQ(title.ntitle, MXREMARKS);
  EXPECT_EQ(title_line(MXREMARKS), " REMARKS r1995");
  // At the normal message level the drop is silent; only the DEBUG run below reports it.
  EXPECT_EQ(r.out, "");
  r = run("SET MESSage=DEBUG END\n" + script + "STOP\n");
  EXPECT_EQ(count(r.out, " MISCOM: exceeded maximum number of REMARKs - ignoring REMARK\n"), 1);
}

TEST(Display, SubstitutedOrLiteral) {
  const auto r = run("DISPLAY v=$QVX_VERSION \"q\" end\nLITERAL v=$QVX_VERSION\nSTOP\n");
  // DISPLAY substitutes the symbol but keeps the quotes, and LITERAL leaves the $ name as it
  // stands.
  EXPECT_EQ(r.out, "v=1.3 \"q\" end\nv=$QVX_VERSION\n");
}

// A text line of 264 characters keeps its last character, also where the line
// waits on the pending lines while an &-reference in it is looked up; a
// backslash there continues the text, one before it does not.
TEST(Display, TextLinesKeepTheir264thCharacter) {
  // Blanks between head and tail bring the line to exactly 264 characters. "DISPLAY a" and "Z"
  // take 9 and 1, which leaves 254 blanks.
  const auto line = [](const std::string& head, const std::string& tail) {
    return head + std::string(264 - head.size() - tail.size(), ' ') + tail;
  };
  // The same line without its statement word. The padding is still counted from the full head, so
  // "DISPLAY a" with "Z" prints 256 characters. "DISPLAY 12 f" can stand for the source "DISPLAY
  // &p f" because &p and 12 are equally long.
  const auto printed = [](const std::string& head, const std::string& tail) {
    return head.substr(head.find(' ') + 1) + std::string(264 - head.size() - tail.size(), ' ') + tail;
  };
  // In the DISPLAY c case the backslash is character 264 and prints as a blank, which makes 255
  // blanks before the next line's text. In the DISPLAY d case it is character 263, so the line
  // ends normally and NEXT is read as a word of its own.
  const struct {
    std::string script, out;
    std::vector<std::string> unknown;
  } cases[] = {
      {line("DISPLAY a", "Z"), printed("DISPLAY a", "Z") + "\n", {}},
      {line("LITERAL b $x", "Z"), printed("LITERAL b $x", "Z") + "\n", {}},
      {line("DISPLAY c", "\\") + "\n  goes on", printed("DISPLAY c", "") + "  goes on\n", {}},
      {line("DISPLAY d", "\\x") + "\nnext", printed("DISPLAY d", "\\x") + "\n", {"NEXT"}},
      {line("DISPLAY &none e", "Z"), printed("DISPLAY &none e", "Z") + "\n", {}},
      {"DEFINE ( p=12; )\n" + line("DISPLAY &p f", "Z"), printed("DISPLAY 12 f", "Z") + "\n", {}},
  };
  for (const auto& c : cases) {
    const auto r = run(c.script + "\nSTOP\n");
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.unknown, c.unknown) << c.script;
  }
  // The title keeps 264 characters of a remark; the continuation is remark text.
  const auto r = run(line("REMARKS g", "\\") + "\nmore\nSTOP\n");
  EXPECT_TRUE(r.unknown.empty());
  EXPECT_EQ(title.ntitle, 1);
  EXPECT_EQ(title_line(1), " REMARKS g");
}

// A longer line is cut to 264 characters, warned about, and keeps all 264.
TEST(Display, ACutTextLineKeeps264Characters) {
  // This is 9 + 254 + 1 = 264 characters, so "lost" begins at character 265 and is cut off.
  const std::string kept = "DISPLAY a" + std::string(254, ' ') + "Z";
  const auto r = run(kept + "lost\nSTOP\n");
  EXPECT_EQ(count(r.out, " %GETLIN-WRN: line 1 of "), 1) << r.out;
  EXPECT_NE(r.out.find("\na" + std::string(254, ' ') + "Z\n"), std::string::npos) << r.out;
}

TEST(Version, MatchingVersionIsReported) {
  const auto r = run("CHECKVersion 1.3\nSTOP\n");
  EXPECT_EQ(r.out, " Program version= 1.3 File version= 1.3\n");
}

TEST(Files, ExistenceOpenCloseAndRewind) {
  const std::string path = qvx_test::scratch_file("exists.dat", "x\n");
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const std::string fresh = dir + "/fresh.dat";
  // A file left by an earlier run would turn the second FILEEXISt answer into TRUE.
  std::filesystem::remove(fresh);
  // OPEN creates the file, the first REWInd finds it open, and CLOSe with DELETE removes it. The
  // second REWInd and CLOSe then meet a file that is not open. Each reports this in its own words
  // and the script goes on to DISPLAY after.
  const auto r = run("FILEEXISt " + path + " END\nDISPLAY $RESULT\n"
                     "FILEEXISt " + fresh + " END\nDISPLAY $RESULT\n"
                     "OPEN " + fresh + " ACCEss=WRITE FORMat=FORMATTED END\n"
                     "REWInd " + fresh + " END\n"
                     "CLOSe " + fresh + " DISPosition=DELETE END\n"
                     "REWInd " + fresh + " END\n"
                     "CLOSe " + fresh + " END\nDISPLAY after\nSTOP\n");
  EXPECT_NE(r.out.find(" MISCOM: file exists\nTRUE\n MISCOM: file does not exist\nFALSE\n"), std::string::npos)
      << r.out;
  // The rewind message shows the bare file name, whereas the CLOSe error below shows the full
  // path.
  EXPECT_NE(r.out.find(" MISCOM: rewinding file fresh.dat\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %DURurure> error encountered: File was not open.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %DURurure> error encountered: File " + fresh + " was not open.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("after\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

}  // namespace
