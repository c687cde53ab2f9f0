// The T1 converter's limits: files cut at 10000 lines, tables of 2000 data,
// an atom named twice and a product no integer KMAX holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "engine/paramagnetic/xt1d.hpp"

namespace {

using namespace qvx;

class Xt1d : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char dir[] = "/tmp/xt1d_XXXXXX";
    dir_ = ::mkdtemp(dir);
    std::filesystem::current_path(dir_);
    // Two atoms 3 A apart, and a third named twice.
    std::ofstream("s.pdb") << "ATOM      1  CA  ALA     1       0.000   0.000   0.000\n"
                              "ATOM      2  CA  ALA     2       3.000   0.000   0.000\n"
                              "ATOM      3  CB  ALA     2       1.000   0.000   0.000\n"
                              "ATOM      4  CB  ALA     2       2.000   0.000   0.000\n";
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  static int lines(const char* name) {
    std::ifstream f(name);
    std::string l;
    int n = 0;
    while (std::getline(f, l)) ++n;
    return n;
  }

 private:
  std::filesystem::path old_, dir_;
};

TEST_F(Xt1d, LongFilesAreCutAndLargeTablesRefusedWithAMessage) {
  {
    std::ofstream f("t1.dat");
    for (int i = 0; i < 10001; ++i) f << "KT1    1 CA      2 CA     2.00\n";
  }
  testing::internal::CaptureStdout();
  kt1typecalc("t1.dat", 1000.0, "kin.tbl");
  kt1pdb("t1.dat", "s.pdb", "str.tbl");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" %T1DIST-ERR: only the first 10000 lines of the file were read"), std::string::npos);
  EXPECT_NE(out.find(" %T1DIST-ERR: more than 2000 data; the rest are ignored"), std::string::npos);
  EXPECT_NE(out.find(" Value of KMAX:                 1458"), std::string::npos);
  EXPECT_EQ(lines("kin.tbl"), 10000);
  EXPECT_EQ(lines("str.tbl"), 2000);
}

TEST_F(Xt1d, AnAtomNamedTwiceIsAMismatch) {
  std::ofstream("t1.dat") << "KT1    1 CA      2 CB     2.00\n";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the message goes to standard output
        kt1pdb("t1.dat", "s.pdb", "str.tbl");
      },
      testing::ExitedWithCode(1), "%T1DIST-ERR: Mismatch in PDB file at line: +1");
}

// A pair 9000 A apart gives r^6 * T1 of about 1e24, which no 8-byte KMAX
// holds: reported, and the output file is left as it was.
TEST_F(Xt1d, AProductBeyondTheIntegerRangeGivesNoCalibration) {
  std::ofstream("far.pdb") << "ATOM      1  CA  ALA     1       0.000   0.000   0.000\n"
                              "ATOM      2  CA  ALA     2    9000.000   0.000   0.000\n";
  std::ofstream("t1.dat") << "KT1    1 CA      2 CA     2.00\n";
  std::ofstream("str.tbl") << "kept\n";
  testing::internal::CaptureStdout();
  kt1pdb("t1.dat", "far.pdb", "str.tbl");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"( %T1DIST-ERR: r\*\*6\*T1 beyond the integer range for datum: +1\n)")))
      << out;
  EXPECT_EQ(out.find("Value of KMAX"), std::string::npos) << out;
  std::ifstream f("str.tbl");
  std::string kept;
  std::getline(f, kept);
  EXPECT_EQ(kept, "kept");
}

}  // namespace
