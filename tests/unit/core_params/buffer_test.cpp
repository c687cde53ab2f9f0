// BUFFER: pieces and line breaks, output directions, copies and lifetime.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/title.hpp"
#include "script.hpp"

using par_test::count;
using par_test::run;
using par_test::scratch;

namespace {

// Runs short scripts through the interpreter and checks the captured output, the words left
// unknown, the title lines and a written file. Text gathers in a named buffer until DUMP or FLUSh
// sends it to the buffer's output direction, and the buffer can be reopened by name after END.
TEST(Buffer, LinesFromPiecesAndBreaks) {
  // CONCatenate extends the current line, so one and the value of &w join as onetwo. LITEral keeps
  // &w and $x as typed. The second NEXT leaves a line that prints as a single blank.
  const auto r = run("DEFINE ( &w = two ; )\nBUFFER b\nDISPlay one\nCONCatenate &w\nDISPlay three\nNEXT\nNEXT\n"
                     "LITEral &w $x\nDUMP\nEND\nSTOP\n");
  EXPECT_NE(r.out.find("onetwo\nthree\n \n&w $x\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "onetwo"), 1) << r.out;  // DISPlay is the buffer's, not the common statement
}

TEST(Buffer, FlushEmptiesAndBuffersOutliveTheirFile) {
  const std::string f = scratch("fill.inp", "BUFFER kept DISPlay from the file\nEND\n");
  // The second FLUSh finds nothing left, so the text comes out once.
  const auto r = run("@" + f + "\nBUFFER kept\nFLUSh\nFLUSh\nEND\nBUFFER ?\nSTOP\n");
  EXPECT_EQ(count(r.out, "from the file\n"), 1) << r.out;
  EXPECT_EQ(r.unknown, "");
}

TEST(Buffer, CopyFromAnotherBuffer) {
  // FROM adds the other buffer's lines after those already there, with or without equals signs.
  // The two failing copies leave the gathered text in place for DUMP.
  const auto r = run("BUFFER a\nDISPlay alpha\nEND\nBUFFER b\nDISPlay beta\nFROM BUFFer a\nFROM = BUFFER = nope\n"
                     "FROM file\nDUMP\nEND\nSTOP\n");
  EXPECT_NE(r.out.find("beta\nalpha\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %BUFFER error encountered: named buffer not found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" %BUFFER error encountered: invalid buffer input source"), std::string::npos) << r.out;
}

TEST(Buffer, ToRemarksAndToFile) {
  const auto r = run("BUFFER t\nTO=REMArks\nDISPlay first remark\nDISPlay second\nFLUSh\nEND\n"
                     "BUFFER f\nTO FILE buf.txt\nDISPlay into the file\nFLUSh\nEND\n"
                     "BUFFER f\nDISPlay still there\nDUMP\nEND\nBUFFER x\nTO nowhere\nEND\nSTOP\n");
  EXPECT_EQ(qvx::title.ntitle, 2);
  EXPECT_EQ(qvx::title_line(1), " REMARKS first remark");
  EXPECT_EQ(qvx::title_line(2), " REMARKS second");
  EXPECT_NE(r.out.find(" %BUFFER error encountered: invalid buffer output direction"), std::string::npos) << r.out;
  std::ifstream in(scratch("probe", ""), std::ios::binary);  // the scratch folder is the working folder
  std::ifstream file("buf.txt");
  std::stringstream text;
  text << file.rdbuf();
  // The second BUFFER f names no direction, yet its line follows the first in the file: the
  // direction outlasts END.
  EXPECT_EQ(text.str(), "into the file\nstill there\n");
}

TEST(Buffer, OnlyTheSixLetterWordIsTheStatement) {
  const auto r = run("BUFF b\nSTOP\n");
  // The shortened word isn't accepted, so the name after it is reported as unknown too, in upper
  // case.
  EXPECT_EQ(r.unknown, "BUFF\nB\n");
}

}  // namespace
