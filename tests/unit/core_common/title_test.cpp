// The title block: the engine's own lines, the five styles and reading back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"
#include "script.hpp"

using namespace qvx;

namespace {

// One unit serves writing and reading, so it is closed with vclose before the next vopen.
constexpr I8 OUT = 40;

// getline drops the newline and returns nothing after the last one, so an empty last element
// stands for a real blank line in the file.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// Writes the current title in a style to a fresh file; returns its path.
std::string write_title(const std::string& name, I8 style) {
  const std::string path = qvx_test::scratch_file(name, "");
  // scratch_file is removed again so that vopen has to create the file itself.
  std::remove(path.c_str());
  I8 err = 0;
  vopen(OUT, path, style == -1 ? "UNFORMATTED" : "FORMATTED", "WRITE", err);
  EXPECT_EQ(err, 0);
  // What wrtitl prints is captured and thrown away, to keep it out of the test log.
  testing::internal::CaptureStdout();
  wrtitl(OUT, style);
  testing::internal::GetCapturedStdout();
  vclose(OUT, "KEEP", err);
  return path;
}

// This replaces the whole title, including engine lines from an earlier write. Title lines count
// from 1, hence the increment before the store.
void set_remarks(const std::vector<std::string>& r) {
  title = Title{};
  for (const auto& l : r) set_title_line(++title.ntitle, l);
}

// The text must not be longer than VARMAX, or the blank count would fall below zero.
std::string pad(const std::string& s) { return s + std::string(VARMAX - s.size(), ' '); }

TEST(Title, EmptyTitleInTheStructureFileStyle) {
  qvx_test::start("");
  const auto l = lines_of(write_title("empty.psf", 2));
  // The five lines are a blank one, the count line and three title lines filled with blanks to
  // VARMAX. The date and user vary from run to run, so only their fixed labels are checked.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "       3 !NTITLE");
  EXPECT_EQ(l[2], pad(" REMARKS FILENAME=\"empty.psf\""));
  EXPECT_EQ(l[3].substr(0, 14), " REMARKS DATE:");
  EXPECT_NE(l[3].find("       created by user: "), std::string::npos);
  EXPECT_EQ(l[4], pad(" REMARKS VERSION:1.3U"));
  EXPECT_EQ(l[3].size(), static_cast<std::size_t>(VARMAX));
}

TEST(Title, EngineLinesAreRefreshedNotAddedAndRemarksAreKept) {
  qvx_test::start("");
  // Remarks that merely mention the words are the user's and stay.
  set_remarks({" REMARKS model VERSION 2 of the FILENAME scheme", " REMARKS DATE of the experiment"});
  write_title("first.pdb", 0);
  const auto l = lines_of(write_title("second.pdb", 0));
  // Three engine lines and two remarks make 5. Adding the engine lines again on the second write
  // would have given 8. FILENAME goes before the remarks, DATE and VERSION after them.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], " REMARKS FILENAME=\"second.pdb\"");
  EXPECT_EQ(l[1], " REMARKS model VERSION 2 of the FILENAME scheme");
  EXPECT_EQ(l[2], " REMARKS DATE of the experiment");
  EXPECT_EQ(l[3].substr(0, 14), " REMARKS DATE:");
  EXPECT_EQ(l[4], " REMARKS VERSION:1.3U");
}

TEST(Title, PdbRemarkRecords) {
  qvx_test::start("");
  set_remarks({" REMARKS some text", " REMARKS"});
  // Style 1 turns the head " REMARKS" into "REMARK". Element 2, the date line, is left unchecked.
  const auto l = lines_of(write_title("s.pdb", 1));
  ASSERT_EQ(l.size(), 4u);  // the bare " REMARKS" line is not written
  EXPECT_EQ(l[0], "REMARK FILENAME=\"s.pdb\"");
  EXPECT_EQ(l[1], "REMARK some text");
  EXPECT_EQ(l[3], "REMARK VERSION:1.3U");
}

TEST(Title, StarTextField) {
  qvx_test::start("");
  set_remarks({" REMARKS alpha", " REMARKS "});
  auto l = lines_of(write_title("a.mtf", 3));
  // The field opens with ; on the FILENAME line and closes with a ; of its own, followed by a
  // blank line. The REMARKS head is dropped, so an empty remark becomes an empty line.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[0], "; FILENAME=\"a.mtf\"");
  EXPECT_EQ(l[1], "  alpha");
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[4], "  VERSION:1.3U");
  EXPECT_EQ(l[5], ";");
  EXPECT_EQ(l[6], "");
  // One line that is not a remark: every line is written from column 1.
  set_remarks({"free text"});
  l = lines_of(write_title("b.mtf", 3));
  EXPECT_EQ(l[0], ";  REMARKS FILENAME=\"b.mtf\"");
  EXPECT_EQ(l[1], "  free text");
}

TEST(Title, WrittenBlocksReadBack) {
  for (const I8 style : {2, -1}) {
    qvx_test::start("");
    set_remarks({" REMARKS kept remark"});
    const std::string path = write_title(style == 2 ? "rt.psf" : "rt.bin", style);
    // Clearing the title first makes sure that the four lines checked below come from the file:
    // FILENAME, the remark, DATE and VERSION.
    title = Title{};
    I8 err = 0;
    vopen(OUT, path, style == 2 ? "FORMATTED" : "UNFORMATTED", "READ", err);
    ASSERT_EQ(err, 0);
    testing::internal::CaptureStdout();
    rdtitb(OUT, style == 2 ? "FORMATTED" : "BINARY");
    const std::string echo = testing::internal::GetCapturedStdout();
    vclose(OUT, "KEEP", err);
    ASSERT_EQ(title.ntitle, 4) << style;
    EXPECT_EQ(title_line(2), " REMARKS kept remark");
    EXPECT_EQ(title_line(4), " REMARKS VERSION:1.3U");
    EXPECT_NE(echo.find(" REMARKS kept remark\n"), std::string::npos);
  }
}

TEST(Title, ReadErrorsSetTheFlagsAndEchoNothing) {
  qvx_test::start("");
  // The count line promises 3 lines but only one follows, so the read runs into the end of the
  // file.
  const std::string path = qvx_test::scratch_file("short.psf", "\n       3 !NTITLE\n REMARKS one\n");
  I8 err = 0;
  vopen(OUT, path, "FORMATTED", "READ", err);
  testing::internal::CaptureStdout();
  rdtitb(OUT, "FORMATTED");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  vclose(OUT, "KEEP", err);
  EXPECT_TRUE(lcomnd.qeof);
}

TEST(Title, FullTitleRefusesTheEngineLines) {
  qvx_test::start("");
  title = Title{};
  // The title is filled to its limit, which leaves no room for the engine lines. The count must
  // stay at MXTITL after the error.
  for (I8 i = 1; i <= MXTITL; ++i) set_title_line(++title.ntitle, " REMARKS r");
  timer.bomlev = -6;  // go on after the error to see what is left
  const std::string path = qvx_test::scratch_file("full.pdb", "");
  I8 err = 0;
  vopen(OUT, path, "FORMATTED", "WRITE", err);
  testing::internal::CaptureStdout();
  wrtitl(OUT, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  vclose(OUT, "KEEP", err);
  EXPECT_NE(out.find(" %WRTITL error encountered: MXTITL (COMAND) exceeded. --> shorten title or recompile"),
            std::string::npos);
  EXPECT_EQ(title.ntitle, MXTITL);
}

}  // namespace
