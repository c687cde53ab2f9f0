// File units: numbered versions, reuse of open units, inquiry, line and
// record I/O, name expansion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/core/units.hpp"

namespace qvx {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class Units : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qvx-units-XXXXXX";
    dir = ::mkdtemp(tmpl);
    I8 e = 0;
    vopen(0, "$$INITIAL$$", "", "", e);
    timer.wrnlev = 5;
    timer.bomlev = -5;  // reported errors return, so each case can be checked
    comand.dunit = comand.punit = 6;
  }
  void TearDown() override {
    I8 e = 0;
    for (I8 u = 1; u <= MAXUNIT; ++u) vclose(u, "KEEP", e);
    timer.bomlev = 0;
    std::system(("rm -rf " + dir).c_str());
  }
  std::string p(const std::string& name) const { return dir + "/" + name; }
  // Writes one line to a new file through the units, as every writer does.
  I8 write_file(const std::string& name, const std::string& text) {
    I8 e = 0;
    vopen(20, p(name), "FORMATTED", "WRITE", e);
    if (e == 0) {
      uwrite_line(20, text);
      vclose(20, "KEEP", e);
    }
    return e;
  }
};

TEST_F(Units, WritingKeepsNumberedVersions) {
  for (const char* t : {"one", "two", "three"}) ASSERT_EQ(write_file("out.pdb", t), 0);
  EXPECT_EQ(slurp(p("out.pdb")), "three\n");
  EXPECT_EQ(slurp(p("out.pdb_1")), "two\n");
  EXPECT_EQ(slurp(p("out.pdb_2")), "one\n");
  EXPECT_FALSE(present(p("out.pdb_3")));
}

TEST_F(Units, VersionsShiftUpToTheFirstGap) {
  for (const char* n : {"x", "x_1", "x_2", "x_4"}) put(p(n), n);
  ASSERT_EQ(write_file("x", "new"), 0);
  EXPECT_EQ(slurp(p("x")), "new\n");
  EXPECT_EQ(slurp(p("x_1")), "x");
  EXPECT_EQ(slurp(p("x_2")), "x_1");
  EXPECT_EQ(slurp(p("x_3")), "x_2");
  EXPECT_EQ(slurp(p("x_4")), "x_4");
}

TEST_F(Units, NinetyNineVersionsRefuseAndChangeNothing) {
  put(p("x"), "x");
  for (int i = 1; i <= 99; ++i) put(p("x_" + std::to_string(i)), std::to_string(i));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(write_file("x", "new"), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " %VOPEN-ERR: > 99 versions present\n");
  EXPECT_EQ(slurp(p("x")), "x");
  EXPECT_EQ(slurp(p("x_99")), "99");
}

// The name with "_10" exceeds the file-name limit, so keeping version 9 fails:
// the run must stop there rather than let version 8 replace version 9.
TEST_F(Units, FailedRenameStopsBeforeAnyVersionIsLost) {
  const std::string base(253, 'n');
  put(p(base), "current");
  for (int i = 1; i <= 9; ++i) put(p(base + "_" + std::to_string(i)), "v" + std::to_string(i));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(write_file(base, "new"), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" %VOPEN-ERR: "), std::string::npos);
  EXPECT_EQ(slurp(p(base)), "current");
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(slurp(p(base + "_" + std::to_string(i))), "v" + std::to_string(i));
}

// Devices are written in place; a directory of that name is left alone.
TEST_F(Units, DevicesAndDirectoriesAreNotVersioned) {
  I8 e = 0;
  vopen(20, "/dev/null", "FORMATTED", "WRITE", e);
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(uwrite_line(20, "discarded"));
  vclose(20, "KEEP", e);
  EXPECT_FALSE(present("/dev/null_1"));
  ::mkdir(p("out").c_str(), 0755);
  vopen(20, p("out"), "FORMATTED", "WRITE", e);
  EXPECT_EQ(e, 1);
  EXPECT_FALSE(present(p("out_1")));
  struct stat st;
  EXPECT_TRUE(::stat(p("out").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(Units, OpenWordsAndMissingFiles) {
  I8 e = 0;
  ::testing::internal::CaptureStdout();
  vopen(20, p("a"), "FORMATED", "WRITE", e);
  EXPECT_EQ(e, 1);
  vopen(20, p("a"), "FORMATTED", "READWRITE", e);
  EXPECT_EQ(e, 1);
  vopen(20, p("missing"), "FORMATTED", "READ", e);
  EXPECT_EQ(e, 1);
  vopen(20, p("missing"), "UNFORMATTED", "APPEND", e);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " %VOPEN-ERR: unknown format qualifier \"FORMATED\"\n"
            " %VOPEN-ERR: unknown access qualilifer \"READWRITE\"\n");
  EXPECT_EQ(iochan[20], 0);
  EXPECT_FALSE(present(p("missing")));
  // Words may come as blank-padded fields.
  vopen(20, p("padded"), "UNFORMATTED ", "WRITE  ", e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(iochan[20], -1);
}

TEST_F(Units, AppendAddsToTheEnd) {
  put(p("log"), "first\n");
  I8 e = 0;
  vopen(21, p("log"), "FORMATTED", "APPEND", e);
  ASSERT_EQ(e, 0);
  EXPECT_EQ(iochan[21], 1);
  uwrite_line(21, "second");
  vclose(21, "KEEP", e);
  EXPECT_EQ(slurp(p("log")), "first\nsecond\n");
  EXPECT_FALSE(present(p("log_1")));
}

TEST_F(Units, AssfilReusesAFittingUnitAndRefusesOthers) {
  ::mkdir(p("sub").c_str(), 0755);
  put(p("sub/a.dat"), "x\n");
  I8 u = 0, e = 0;
  ::testing::internal::CaptureStdout();
  assfil(p("sub/a.dat"), u, "READ", "FORMATTED", e);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " ASSFIL: file a.dat opened.\n");
  ASSERT_EQ(e, 0);
  EXPECT_EQ(u, 1);  // first free unit
  EXPECT_EQ(iochan[1], 10);
  // The same file under another spelling is the same open file.
  I8 again = 0;
  ::testing::internal::CaptureStdout();
  assfil(p("sub/../sub/./a.dat"), again, "READ", "FORMATTED", e);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(e, 0);
  EXPECT_EQ(again, 1);
  ::testing::internal::CaptureStdout();
  assfil(p("sub/a.dat"), again, "WRITE", "FORMATTED", e);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, 1);
  EXPECT_EQ(out.rfind(" %ASSFIL-ERR: file already open but not for write access as requested\n", 0), 0u) << out;
  EXPECT_NE(out.find("Error accessing file"), std::string::npos);
  ::testing::internal::CaptureStdout();
  assfil(p("sub/a.dat"), again, "READ", "UNFORMATTED", e);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind(" %ASSFIL-ERR: file already open but not unformatted as requested\n", 0), 0u) << out;
  ::testing::internal::CaptureStdout();
  assfil(p("nothere/b.dat"), again, "READ", "FORMATTED", e);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, 1);
  EXPECT_EQ(out.rfind(" %ASSFIL-ERR: error opening file " + p("nothere/b.dat") + "\n", 0), 0u) << out;
}

// A file that begins with the gzip mark is refused where it would be read as
// text, and left closed; read unformatted, or with the mark's first byte
// alone, it opens.
TEST_F(Units, AssfilRefusesCompressedTextFiles) {
  put(p("a.pdb.gz"), std::string("\x1f\x8b\x08\x00", 4) + "rest");
  put(p("half.dat"), "\x1fx\n");
  I8 u = 0, e = 0;
  ::testing::internal::CaptureStdout();
  assfil(p("a.pdb.gz"), u, "READ", "FORMATTED", e);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, 1);
  EXPECT_EQ(out.rfind(" %ASSFIL-ERR: file " + p("a.pdb.gz") + " is compressed; it must be decompressed first\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("Error accessing file"), std::string::npos);
  EXPECT_EQ(iochan[1], 0);  // the unit it was opened on is free again
  for (const auto& [name, form] : {std::pair{"a.pdb.gz", "UNFORMATTED"}, std::pair{"half.dat", "FORMATTED"}}) {
    ::testing::internal::CaptureStdout();
    assfil(p(name), u, "READ", form, e);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, 0) << name;
  }
}

TEST_F(Units, InquireAndList) {
  put(p("a.dat"), "");
  I8 e = 0;
  vopen(7, p("a.dat"), "UNFORMATTED", "READ", e);
  ASSERT_EQ(e, 0);
  char name[40];
  I8 len = 0, unit = 7;
  bool opened = false, formatted = true, write = true;
  vinqre("UNIT", name, 40, len, opened, formatted, write, unit);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(formatted);
  EXPECT_FALSE(write);
  EXPECT_EQ(std::string(name, static_cast<std::size_t>(len)), "a.dat");
  EXPECT_EQ(len, 5);
  std::string file = p("a.dat");
  vinqre("FILE", file.data(), static_cast<I8>(file.size()), len, opened, formatted, write, unit);
  EXPECT_TRUE(opened);
  EXPECT_EQ(unit, 7);
  file = p("none");
  vinqre("FILE", file.data(), static_cast<I8>(file.size()), len, opened, formatted, write, unit);
  EXPECT_FALSE(opened);
  EXPECT_EQ(unit, -1);
  char in[] = "INPUT";
  vinqre("FILE", in, 5, len, opened, formatted, write, unit);
  EXPECT_TRUE(opened);
  EXPECT_EQ(unit, 5);
  unit = 8;
  vinqre("UNIT", name, 40, len, opened, formatted, write, unit);
  EXPECT_FALSE(opened);

  ::testing::internal::CaptureStdout();
  list_open_units();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " Files currently open:\n"
            " -> INPUT read             \n"
            " -> OUTPUT write            \n"
            " -> a.dat read  unformatted\n");
}

TEST_F(Units, CloseResetsOutputUnitsAndKeepsStandardStreams) {
  I8 e = 0;
  vopen(30, p("print.lis"), "FORMATTED", "WRITE", e);
  comand.punit = 30;
  ::testing::internal::CaptureStdout();
  vclose(30, "KEEP", e);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " VCLOSE: Print file reset to OUTPUT.\n");
  EXPECT_EQ(comand.punit, 6);
  EXPECT_EQ(iochan[30], 0);
  vclose(5, "KEEP", e);
  vclose(6, "DELETE", e);
  EXPECT_EQ(iochan[5], 10);
  EXPECT_EQ(iochan[6], 1);
  vopen(31, p("scratch"), "FORMATTED", "WRITE", e);
  vclose(31, "DELETE", e);
  EXPECT_FALSE(present(p("scratch")));
}

TEST_F(Units, GetlinReturnsTextPlusOneBlank) {
  put(p("cmd.inp"), "SET ECHO=OFF END   \n\n   \nlast");
  I8 e = 0;
  vopen(12, p("cmd.inp"), "FORMATTED", "READ", e);
  char line[17];
  I8 len = 0;
  bool eof = false, err = false;
  getlin(12, line, 16, len, eof, err);
  EXPECT_EQ(len, 17);  // a text that fills all 16 characters keeps them and gets its blank
  EXPECT_EQ(std::string(line, 17), "SET ECHO=OFF END ");
  getlin(12, line, 16, len, eof, err);
  EXPECT_EQ(len, 1);
  EXPECT_FALSE(eof);
  getlin(12, line, 16, len, eof, err);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(std::string(line, 17), std::string(17, ' '));
  getlin(12, line, 16, len, eof, err);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(line, 5), "last ");
  getlin(12, line, 16, len, eof, err);
  EXPECT_TRUE(eof);
  EXPECT_EQ(len, 1);
  EXPECT_FALSE(err);
}

TEST(FileNames, NextVersion) {
  const char* cases[][2] = {{"run", "run_1"},     {"run_9", "run_10"}, {"run_007", "run_8"},
                            {"a_b", "a_b_1"},     {"_5", "_5_1"},      {"x_", "x__1"},
                            {"run_99   ", "run_100"}};
  for (const auto& c : cases) {
    std::string s = c[0];
    nextversion(s);
    EXPECT_EQ(s, c[1]) << c[0];
  }
  char field[6] = {'r', 'u', 'n', '_', '9', ' '};
  EXPECT_TRUE(nextversion(field, 6));
  EXPECT_EQ(std::string(field, 6), "run_10");
  std::memcpy(field, "run_99", 6);
  EXPECT_FALSE(nextversion(field, 6));
  EXPECT_EQ(std::string(field, 6), "run_99");
}

TEST(FileNames, EnvironmentPrefix) {
  ::setenv("QVXT_HOME", "/u/me", 1);
  ::setenv("QVXT_D", "/data", 1);
  ::unsetenv("QVXT_NONE");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"QVXT_HOME:x.inp", "/u/me/x.inp"}, {":x", ":x"}, {"QVXT_D:", "/data/"}, {"plain.inp", "plain.inp"}};
  for (const auto& c : cases) {
    char name[VARMAX];
    std::memset(name, ' ', sizeof name);
    I8 len = static_cast<I8>(std::strlen(c.in));
    std::memcpy(name, c.in, static_cast<std::size_t>(len));
    xxnxtfi(name, len, VARMAX);
    EXPECT_EQ(std::string(name, static_cast<std::size_t>(len)), c.out);
  }
}

// Unformatted records interoperate with Fortran-written files: gfortran
// writes one record that we read, and reads one that we wrote.
TEST_F(Units, UnformattedRecordsMatchFortran) {
  if (::access("/usr/bin/gfortran", X_OK) != 0) GTEST_SKIP() << "gfortran not installed";
  I8 e = 0;
  vopen(40, p("ours.dat"), "UNFORMATTED", "WRITE", e);
  ASSERT_EQ(e, 0);
  struct {
    I8 n;
    R8 x;
    char t[8];
  } rec = {42, 3.25, {'R', 'E', 'M', 'A', 'R', 'K', 'S', ' '}};
  ASSERT_TRUE(uwrite_rec(40, &rec, sizeof rec));
  ASSERT_TRUE(uwrite_rec(40, "", 0));
  vclose(40, "KEEP", e);
  put(p("io.f90"),
      "program io\n"
      "  integer(8) :: n, k(3) = [1_8, -2_8, 300000_8]\n"
      "  real(8) :: x\n"
      "  character(len=8) :: t\n"
      "  open(10, file='ours.dat', form='unformatted', status='old')\n"
      "  read(10) n, x, t\n"
      "  read(10)\n"
      "  close(10)\n"
      "  print '(I0,1X,F5.2,1X,A)', n, x, t\n"
      "  open(11, file='theirs.dat', form='unformatted', status='replace')\n"
      "  write(11) k, 'FORTRAN REC'\n"
      "  write(11) 2.5d0\n"
      "  close(11)\n"
      "end program\n");
  const std::string cmd = "cd " + dir + " && /usr/bin/gfortran -o io io.f90 && ./io > printed.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(p("printed.txt")), "42  3.25 REMARKS \n");
  vopen(41, p("theirs.dat"), "UNFORMATTED", "READ", e);
  ASSERT_EQ(e, 0);
  std::vector<char> r;
  bool eof = false;
  ASSERT_TRUE(uread_rec(41, r, eof));
  ASSERT_EQ(r.size(), 3 * 8 + 11u);
  I8 k[3];
  std::memcpy(k, r.data(), sizeof k);
  EXPECT_EQ(k[0], 1);
  EXPECT_EQ(k[1], -2);
  EXPECT_EQ(k[2], 300000);
  EXPECT_EQ(std::string(r.data() + 24, 11), "FORTRAN REC");
  ASSERT_TRUE(uread_rec(41, r, eof));
  R8 x = 0;
  ASSERT_EQ(r.size(), 8u);
  std::memcpy(&x, r.data(), 8);
  EXPECT_EQ(x, 2.5);
  EXPECT_FALSE(uread_rec(41, r, eof));
  EXPECT_TRUE(eof);
  EXPECT_TRUE(urewind(41));
  EXPECT_TRUE(uread_rec(41, r, eof));
  EXPECT_EQ(r.size(), 35u);
  vclose(41, "KEEP", e);
  // A damaged length marker is a read error, not a 2 GB record.
  put(p("bad.dat"), std::string("\xff\xff\xff\x7f" "abc", 7));
  vopen(42, p("bad.dat"), "UNFORMATTED", "READ", e);
  EXPECT_FALSE(uread_rec(42, r, eof));
  EXPECT_FALSE(eof);
}

// A record read into its place: its first cap bytes land there, the rest is
// skipped so that the next record follows, a record split into subrecords
// comes whole (also when the cap falls inside a subrecord), and a cut record
// is an error, not an end of file.
TEST_F(Units, RecordReadIntoItsPlace) {
  const auto le32 = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // "abcdefgh" as subrecords "abc", "defgh"; then "XY"; then a record cut short.
  put(p("recs.dat"), le32(-3) + "abc" + le32(3) + le32(5) + "defgh" + le32(-5) + le32(2) + "XY" + le32(2) +
                         le32(6) + "12");
  struct Case {
    std::size_t cap;
    std::string first;  // what lands in place of the first record
  } cases[] = {{16, "abcdefgh"}, {8, "abcdefgh"}, {5, "abcde"}, {3, "abc"}, {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    I8 e = 0;
    vopen(43, p("recs.dat"), "UNFORMATTED", "READ", e);
    ASSERT_EQ(e, 0);
    char place[16];
    std::memset(place, '.', sizeof place);
    std::size_t len = 0;
    bool eof = true;
    ASSERT_TRUE(uread_rec(43, place, c.cap, len, eof));
    EXPECT_FALSE(eof);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(std::string(place, c.first.size()), c.first);
    EXPECT_EQ(place[c.first.size()], '.');  // nothing beyond the cap
    ASSERT_TRUE(uread_rec(43, place, sizeof place, len, eof));
    EXPECT_EQ(std::string(place, len), "XY");
    EXPECT_FALSE(uread_rec(43, place, sizeof place, len, eof));
    EXPECT_FALSE(eof);
    vclose(43, "KEEP", e);
  }
}

// Records around every size at which a file read unformatted changes how a
// body is read (from the unit's block, or straight into place past what the
// block holds), read in both forms, through a pipe (which has the stream's
// own buffer) and from the file: the same records, the same errors and the
// same end, and after each record the stream stands just past it.
TEST_F(Units, RecordsOfEverySizeReadTheSameFromAFileAndAPipe) {
  const std::size_t sizes[] = {0, 1, 4095, 4096, 65535, 65536, 65537, 7, 131072, 262143, 262144, 300001, 3};
  std::vector<std::string> recs;
  std::vector<long> ends;
  I8 e = 0;
  vopen(44, p("sizes.dat"), "UNFORMATTED", "WRITE", e);
  ASSERT_EQ(e, 0);
  long at = 0;
  for (std::size_t n : sizes) {
    std::string r(n, ' ');
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>((i * 7 + n) % 251);
    ASSERT_TRUE(uwrite_rec(44, r.data(), r.size()));
    recs.push_back(r);
    ends.push_back(at += static_cast<long>(n) + 8);
  }
  vclose(44, "KEEP", e);
  const std::string whole = slurp(p("sizes.dat"));
  // Cut inside a large body, inside a trailing marker, and a head that
  // claims more than the file holds (16 MB).
  std::string damaged = whole;
  std::memcpy(&damaged[static_cast<std::size_t>(ends[8])], "\x00\x00\x00\x01", 4);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"whole", whole},
               {"cut in a body", whole.substr(0, static_cast<std::size_t>(ends[9]) - 1000)},
               {"cut in a marker", whole.substr(0, static_cast<std::size_t>(ends[6]) - 2)},
               {"damaged head", damaged}};
  // Each record in turn, alternately into a vector and into its place with
  // a cap below its length; then where the stream stands.
  const auto trace = [&](const std::string& path, bool file) {
    std::vector<std::string> out;
    vopen(45, path, "UNFORMATTED", "READ", e);
    for (std::size_t k = 0;; ++k) {
      std::vector<char> v;
      std::string got(k % 2 ? 300001 : 0, '.');
      std::size_t len = 0;
      bool eof = false;
      const bool ok = k % 2 ? uread_rec(45, got.data(), got.size() / 2, len, eof) : uread_rec(45, v, eof);
      if (!ok) {
        out.push_back(eof ? "end" : "error");
        break;
      }
      if (k % 2) got.resize(std::min(len, got.size() / 2));
      else got.assign(v.begin(), v.end()), len = v.size();
      out.push_back(std::to_string(len) + ":" + got);
      if (file) {
        EXPECT_EQ(std::ftell(ufile(45)), ends[k]) << "record " << k;
      }
    }
    vclose(45, "KEEP", e);
    return out;
  };
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(p("case.dat"), c.bytes);
    const std::vector<std::string> from_file = trace(p("case.dat"), true);
    std::thread feeder([&] { put(p("pipe"), c.bytes); });
    const std::vector<std::string> from_pipe = trace(p("pipe"), false);
    feeder.join();
    EXPECT_EQ(from_file, from_pipe);
    if (std::string(c.what) == "whole") {
      ASSERT_EQ(from_file.size(), recs.size() + 1);
      for (std::size_t k = 0; k < recs.size(); ++k) {
        const std::string body = k % 2 ? recs[k].substr(0, 300001 / 2) : recs[k];
        EXPECT_EQ(from_file[k], std::to_string(recs[k].size()) + ":" + body) << "record " << k;
      }
      EXPECT_EQ(from_file.back(), "end");
    } else {
      EXPECT_EQ(from_file.back(), "error");
    }
  }
}

}  // namespace
}  // namespace qvx
