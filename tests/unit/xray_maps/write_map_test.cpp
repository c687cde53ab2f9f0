// WRITe MAP end to end: the extents, the section map file in both forms, the
// EZD file, scaling, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/map_writers.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx_test::has_line;

// A 10 A cubic P1 cell on a 10^3 grid with one Gaussian peak at (5, 5, 5).
const std::string PEAK =
    "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END "
    "DO (M1 = EXP(-50*((X-0.5)^2+(Y-0.5)^2+(Z-0.5)^2))) (ALL) ";

// A file that is missing gives an empty vector, the same as an empty file. Checks that use at()
// then throw, while those that index with [] need the run to have written its lines.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The records of an unformatted file, each checked for matching length frames.
std::vector<std::string> records_of(const std::string& path) {
  const std::string all = qvx_test::slurp(path);
  std::vector<std::string> recs;
  std::size_t at = 0;
  // A record is a four-byte length, the payload and the same length again, so an 8-byte payload
  // takes 16 bytes and the next record starts at at + 16.
  while (at + 4 <= all.size()) {
    std::uint32_t n = 0, m = 0;
    std::memcpy(&n, all.data() + at, 4);
    // A length that runs past the end of the file stops the walk before the closing frame is read.
    // The offset then stays short of the file size, and the check after the loop reports it.
    if (at + 8 + n > all.size()) break;
    std::memcpy(&m, all.data() + at + 4 + n, 4);
    EXPECT_EQ(n, m) << "frames of record " << recs.size();
    recs.push_back(all.substr(at + 4, n));
    at += 8 + n;
  }
  EXPECT_EQ(at, all.size()) << "trailing bytes";
  return recs;
}

// The bytes are copied rather than cast because the payload of a string need not be aligned for T.
// Bytes left over after the last whole T are dropped by the division, so callers check the count
// or the record size themselves.
template <class T>
std::vector<T> values_of(const std::string& rec) {
  std::vector<T> v(rec.size() / sizeof(T));
  std::memcpy(v.data(), rec.data(), v.size() * sizeof(T));
  return v;
}

// Index of the first line after the title block of a formatted map file.
std::size_t after_title(const std::vector<std::string>& l) {
  return 2 + static_cast<std::size_t>(std::stoi(l.at(1).substr(0, 8)));
}

// The directory is emptied once per test, after the base class has set up its own state. The cases
// of one table therefore share it, and a file from an earlier case is still there for the later
// ones.
struct WriteMap : qvx_test::XrayBlockTest {
  std::string dir;
  void SetUp() override {
    qvx_test::XrayBlockTest::SetUp();
    dir = qvx_test::scratch_dir() + "/write_map";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Appends the END that closes the whole block. A statement inside the block must bring its own
  // END.
  std::string run(const std::string& block) { return qvx_test::xray_block(block + " END"); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
};

// Setup and statement go to the engine as input text. An empty check is skipped, and the atom code
// defaults to 0, so cases without atoms can leave it out.
struct Case {
  const char* name;
  std::string setup;
  std::string statement;  // OUTPut= is appended when file is not empty
  std::string file;
  std::vector<std::string> lines;  // lines the run prints
  std::function<void(const std::string& path)> check;
  int atoms = 0;  // 1: two atoms without coordinates; 2: two placed and one without
};

TEST_F(WriteMap, ExtentsBoxesAndFileLayouts) {
  // The density is at least 1 everywhere in the unit, so a zero in the file can only mean a point
  // outside it.
  const std::string p2 =
      "A=10 B=10 C=10 SYMMetry=(-X,Y,-Z) MAPResolution=3 ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1) "
      "DECLare NAME=M1 DOMAin=REAL END DO (M1 = 1 + X + Y*Y) (ALL) ";
  // A grid of 45 along a makes both limits fall on a half: 0.5 * 45 = 22.5 goes to 23 and -22.5 to
  // -23.
  const std::string wide =
      "A=45 B=10 C=10 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END DO (M1 = X) (ALL) ";
  // The real part varies only along x and the imaginary part only along y, so swapped parts or
  // swapped axes would show in the values.
  const std::string anomalous =
      "A=10 B=10 C=10 ANOMalous=TRUE MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END DO (M1 = COMPLEX(X, 1+Y)) (ALL) ";
  // The grid has 16 points per edge here, so the unit holds rows 0 to 3 in y and the screw axis,
  // which adds 8, reaches only rows 8 to 11.
  const std::string quarter =
      "A=10 B=10 C=10 SYMMetry=(-X,Y+1/2,-Z) MAPResolution=2 ASYMmetric=(0<=X<1 and 0<=Y<1/4 and 0<=Z<1) "
      "DECLare NAME=M1 DOMAin=REAL END DO (M1 = 1 + X) (ALL) ";
  // The order of the cases matters. The first one expects an empty directory, so it must run
  // before any case that writes, and the case that expects m.map to be absent must come before the
  // next one, which names the same file as its output.
  const Case cases[] = {
      {"only END", PEAK, "", "", {" %XMAPX error encountered:  no output file specified."},
       [&](const std::string&) { EXPECT_TRUE(std::filesystem::is_empty(dir)); }},
      {"unit cell, unscaled", PEAK, "FROM=M1 EXTEnd=UNIT AUTOmatic-scale=FALSE", "u.map",
       {" XMAPX: map will be written in [e]/A^3 units.",
        " XMAPX: extend NA=(  10   0  10) NB=(  10   0  10) NC=(  10   0  10) "},
       [](const std::string& f) {
         const auto l = lines_of(f);
         ASSERT_GT(l.size(), 3u);
         EXPECT_EQ(l[0], "");
         EXPECT_TRUE(l[1].ends_with(" !NTITLE")) << l[1];
         const std::size_t h = after_title(l);
         // Each axis gives three numbers of eight columns: grid points per cell edge, first point
         // and last point. Both ends count, so 0 to 10 makes 11 points.
         EXPECT_EQ(l.at(h), "      10       0      10      10       0      10      10       0      10");
         EXPECT_EQ(l.at(h + 1), " 0.10000E+02 0.10000E+02 0.10000E+02 0.90000E+02 0.90000E+02 0.90000E+02");
         EXPECT_EQ(l.at(h + 2), "ZYX");
         // 121 values per section: 20 lines of six and one of one.
         const std::size_t sec = 22;
         // Three header lines, 11 sections of 22 lines (the index and 21 lines of values) and two
         // closing lines follow the titles.
         ASSERT_EQ(l.size(), h + 3 + 11 * sec + 2);
         for (std::size_t k = 0; k <= 10; ++k) {
           const std::string index = std::to_string(k);
           EXPECT_EQ(l[h + 3 + k * sec], std::string(8 - index.size(), ' ') + index);
         }
         EXPECT_EQ(l[h + 3 + 21].size(), 12u) << "the last line of a section holds one value";
         // The planes c = 0 and c = 10 are one cell apart and must hold equal values. The loop
         // starts at 1 to pass over the index line, which differs.
         for (std::size_t i = 1; i < sec; ++i) EXPECT_EQ(l[h + 3 + i], l[h + 3 + 10 * sec + i]) << "section 10 repeats 0";
         // Point (5, 5, 5): section 5, value 60, line 10, first field.
         EXPECT_EQ(l[h + 3 + 5 * sec + 1 + 10].substr(0, 12), " 0.10000E+01");
         EXPECT_EQ(l[l.size() - 2], "   -9999");
         // The last line holds the average and the sigma used for scaling. Without scaling they
         // are 0 and 1, which leave the values as they are.
         EXPECT_EQ(l.back(), "  0.0000E+00   0.1000E+01 ");
       }},
      {"fractional, halves away from zero; index records count from 0", PEAK,
       "EXTEnd=FRAC XMIN=-0.25 XMAX=0.25 YMIN=0 YMAX=1 ZMIN=-0.3 ZMAX=0", "f.map",
       {" XMAPX: extend NA=(  10  -3   3) NB=(  10   0  10) NC=(  10  -3   0) "},
       [](const std::string& f) {
         const auto l = lines_of(f);
         const std::size_t h = after_title(l);
         EXPECT_EQ(l.at(h), "      10      -3       3      10       0      10      10      -3       0");
         // The box starts at c = -3, yet the first section is numbered 0. The true start can only
         // be read from the extents line.
         EXPECT_EQ(l.at(h + 3), "       0");
       }},
      {"NA = 45", wide, "EXTEnd=FRAC XMIN=-0.5 XMAX=0.5 YMIN=0 YMAX=0 ZMIN=0 ZMAX=0", "w.map",
       {" XMAPX: extend NA=(  45 -23  23) NB=(  10   0   0) NC=(  10   0   0) "}, nullptr},
      {"asymmetric-unit brick: zeros outside the unit", p2, "EXTEnd=ASYM AUTOmatic-scale=FALSE FORMatted=FALSE",
       "a.map", {" XMAPX: extend NA=(  10   0   5) NB=(  10   0   9) NC=(  10   0   9) "},
       [](const std::string& f) {
         const auto recs = records_of(f);
         // Four leading records (titles, extents, cell, axis order), two for each of the sections
         // 0 to 9, and two at the end.
         ASSERT_EQ(recs.size(), 4u + 2 * 10 + 2);
         // The check runs before the next case resets the engine, so the index map and the density
         // of this run can still be read from the heap and compared with the file.
         const I8* mask = qvx::hp<I8>(qvx::ixcryst.asu_index_heap);
         const float* map = qvx::hp<float>(qvx::ixcryst.map_real_heap[0]);
         int zeros = 0;
         for (I8 c = 0; c < 10; ++c) {
           // Section c has its index in record 4 + 2c and its values in record 5 + 2c.
           const auto v = values_of<double>(recs[5 + 2 * c]);
           ASSERT_EQ(v.size(), 60u);
           for (I8 i = 0; i < 60; ++i) {
             // A brick section is 6 points along a by 10 along b, with a running fastest, so the
             // offset in the brick follows the order of the record.
             const I8 k = c * 60 + i;
             EXPECT_EQ(v[i], mask[k] > 0 ? static_cast<double>(map[k]) : 0.0) << "brick point " << k;
             zeros += mask[k] == 0;
           }
         }
         // Without at least one zero the comparison above would never have tested a point outside
         // the unit.
         EXPECT_GT(zeros, 0) << "the plane x = 1/2 holds images of its own points";
       }},
      {"unformatted records", PEAK, "EXTEnd=UNIT FORMatted=FALSE AUTOmatic-scale=FALSE", "b.map", {}, [](const std::string& f) {
         const auto recs = records_of(f);
         ASSERT_EQ(recs.size(), 4u + 2 * 11 + 2);
         // The title record starts with a 64-bit count, followed by 80 characters for each title.
         const auto title = values_of<std::int64_t>(recs[0].substr(0, 8));
         EXPECT_EQ(recs[0].size(), 8u + 80u * static_cast<std::size_t>(title[0]));
         EXPECT_EQ(values_of<std::int64_t>(recs[1]), (std::vector<std::int64_t>{10, 0, 10, 10, 0, 10, 10, 0, 10}));
         EXPECT_EQ(values_of<double>(recs[2]), (std::vector<double>{10, 10, 10, 90, 90, 90}));
         EXPECT_EQ(recs[3], "ZYX");
         EXPECT_EQ(values_of<std::int64_t>(recs[4 + 2 * 7]), std::vector<std::int64_t>{7});
         EXPECT_EQ(values_of<double>(recs[5]).size(), 121u);
         // With 4 + 22 records before them, the end mark and the average with sigma are records 26
         // and 27.
         EXPECT_EQ(values_of<std::int64_t>(recs[26]), std::vector<std::int64_t>{-9999});
         EXPECT_EQ(values_of<double>(recs[27]), (std::vector<double>{0.0, 1.0}));
         const float* map = qvx::hp<float>(qvx::ixcryst.map_real_heap[0]);
         const auto sec3 = values_of<double>(recs[5 + 2 * 3]);
         // Rows in the file are 11 values long but rows in the map only 10, hence the two strides.
         // Section 3 starts at 3 * 100 = 300 in the map.
         for (I8 b = 0; b < 10; ++b)
           for (I8 a = 0; a < 10; ++a)
             EXPECT_EQ(sec3[a + 11 * b], static_cast<double>(map[a + 10 * b + 300]));
       }},
      {"flat map with scaling", "A=10 B=10 C=10 MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END DO (M1 = 1) (ALL) ",
       "EXTEnd=FRAC XMIN=0 XMAX=0 YMIN=0 YMAX=0 ZMIN=0 ZMAX=0", "flat.map",
       {" XMAPX: sigma very small for map.  No scaling performed."}, [](const std::string& f) {
         const auto l = lines_of(f);
         // The average is still subtracted from a flat map, so 1 becomes 0. The closing line gives
         // average 1 and a sigma of 1 in place of the tiny one.
         EXPECT_EQ(l[l.size() - 3], " 0.00000E+00");
         EXPECT_EQ(l.back(), "  0.1000E+01   0.1000E+01 ");
       }},
      {"EZD over the cell", PEAK, "TYPE=EZD EXTEnd=UNIT AUTOmatic-scale=FALSE", "e.ezd",
       {" XEZDMAP:       1331 grid points written to EZD map"}, [](const std::string& f) {
         const auto l = lines_of(f);
         // Seven values go on a line: 1331 = 190 * 7 + 1 makes 191 lines, between seven head lines
         // and END.
         ASSERT_EQ(l.size(), 7u + 191 + 1);
         const std::vector<std::string> head = {"EZD_MAP",
                                                "CELL   10.00000  10.00000  10.00000  90.00000  90.00000  90.00000",
                                                "ORIGIN      0     0     0",
                                                "EXTENT     11    11    11",
                                                "GRID     10    10    10",
                                                "SCALE    1.00000",
                                                "MAP"};
         for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(l[i], head[i]);
         EXPECT_EQ(l[7], " 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000");
         EXPECT_EQ(l[l.size() - 2], " 0.00000 ") << "a short last line ends with one blank";
         EXPECT_EQ(l.back(), "END");
         // Point (5, 5, 5) is value 665: line 95, field 0.
         EXPECT_EQ(l[7 + 95].substr(0, 9), " 1.00000 ");
       }},
      {"EZD of 2 x 2 x 3, scaled, unformatted asked", PEAK,
       "TYPE=EZD FORMatted=FALSE EXTEnd=FRAC XMIN=0 XMAX=0.1 YMIN=0 YMAX=0.1 ZMIN=0 ZMAX=0.2", "s.ezd",
       {" XEZDMAP:         12 grid points written to EZD map"}, [](const std::string& f) {
         const auto l = lines_of(f);
         ASSERT_EQ(l.size(), 7u + 2 + 1);
         EXPECT_EQ(l[3], "EXTENT      2     2     3");
         // The sigma is that of the whole map, not of the 12 points written: about 0.07295, so the
         // scale is 1 / 0.07295.
         EXPECT_EQ(l[5], "SCALE   13.70763") << "1/sigma";
         // A full line of seven has a leading blank and six between the values. The second line
         // holds five values and has a leading blank, four between and one at the end, which makes
         // six.
         EXPECT_EQ(std::count(l[7].begin(), l[7].end(), ' '), 7);
         EXPECT_EQ(std::count(l[8].begin(), l[8].end(), ' '), 6);
         EXPECT_TRUE(l[8].ends_with(" "));
       }},
      {"molecule of atoms without coordinates", PEAK, "EXTEnd=MOLEcule", "mol.map",
       {" %XMAP error encountered: zero known atoms selected for map calculation",
        " XMAPX: extend NA=(  10   0   0) NB=(  10   0   0) NC=(  10   0   0) "},
       nullptr, 1},
      {"molecule with no atom selected", PEAK, "SELEction=(NONE)", "none.map",
       {" %XMAPX error encountered:  zero atom selection."},
       [](const std::string& f) { EXPECT_EQ(qvx_test::slurp(f), ""); }, 1},
      // x 0.1..0.4, y -0.1..0.2, z 0.3..0.5, each widened by 2 A / 10 A; the
      // third atom has no coordinates and does not count.
      {"molecule with a cushion", PEAK, "", "atoms.map",
       {" XMAPX: extend NA=(  10  -1   6) NB=(  10  -3   4) NC=(  10   1   7) "}, nullptr, 2},
      {"imaginary part of Hermitian data", PEAK, "EXTEnd=UNIT\n IOUTput=" + path("i.map"), "r.map",
       {" %XMAP error encountered: Cannot write imaginary density (density is real)"},
       [&](const std::string& f) {
         // Only the imaginary file is refused; the real one is still written. Its average of
         // 0.01575 agrees with the integral of the peak over the cell, (pi / 50)^1.5.
         EXPECT_FALSE(exists("i.map"));
         EXPECT_EQ(lines_of(f).back().substr(0, 12), "  0.1575E-01");
       }},
      {"inverted fractional box", PEAK, "EXTEnd=FRAC XMIN=0.5 XMAX=0.2", "inv.map",
       {" %XMAPX-ERR: the box holds no grid point.", " %XMAPX error encountered: empty box."},
       [](const std::string& f) { EXPECT_EQ(qvx_test::slurp(f), ""); }},
      {"both parts of anomalous data", anomalous,
       "EXTEnd=FRAC XMIN=0 XMAX=0.1 YMIN=0 YMAX=0.2 ZMIN=0 ZMAX=0 AUTOmatic-scale=FALSE FORMatted=FALSE\n IOUTput=" +
           path("im.map"),
       "re.map", {" XMAPX: imaginary part of section #   0 ave. dens.=       1.10000 sigma=       0.08165 e/A^3"},
       [&](const std::string& f) {
         // Record 5 holds the values of the only section, two points along a by three along b.
         const auto re = values_of<double>(records_of(f).at(5)), im = values_of<double>(records_of(path("im.map")).at(5));
         ASSERT_EQ(re.size(), 6u);
         ASSERT_EQ(im.size(), 6u);
         for (int b = 0; b < 3; ++b)
           for (int a = 0; a < 2; ++a) {
             // The map is stored in single precision, so decimal fractions such as 0.1 are only
             // close to their double values and need a tolerance.
             EXPECT_NEAR(re[a + 2 * b], 0.1 * a, 1e-7);
             EXPECT_NEAR(im[a + 2 * b], 1.0 + 0.1 * b, 1e-7);
           }
       }},
      {"both parts as EZD files", anomalous,
       "TYPE=EZD EXTEnd=FRAC XMIN=0 XMAX=0.1 YMIN=0 YMAX=0 ZMIN=0 ZMAX=0\n IOUTput=" + path("im.ezd"), "re.ezd", {},
       [&](const std::string& f) {
         // Over ten grid points x averages 0.45 with a sigma of 0.28723, so x = 0 gives -0.45 /
         // 0.28723 = -1.56670 and x = 0.1 gives -1.21854.
         EXPECT_EQ(lines_of(f).at(7), " -1.56670 -1.21854 ");
         // Both points have y = 0 and so the same imaginary value, (1 - 1.45) / 0.28723 =
         // -1.56670.
         EXPECT_EQ(lines_of(path("im.ezd")).at(7), " -1.56670 -1.56670 ");
       }},
      // A unit of a quarter cell under a twofold screw fails its check and
      // reaches only half the cell; the other half is written as zeros, not
      // as what the work array held from the previous (same-size) write.
      {"unit that does not cover the cell", quarter,
       "EXTEnd=FRAC XMIN=0 XMAX=18 YMIN=0 YMAX=0 ZMIN=0 ZMAX=0 FORMatted=FALSE OUTPut=" + path("row.map") +
           " END\n WRITe MAP EXTEnd=UNIT AUTOmatic-scale=FALSE FORMatted=FALSE",
       "q.map", {" %XMDOAS3 error encountered: Asymmetric map unit is incompatible with symmetry operators."},
       [](const std::string& f) {
         const auto recs = records_of(f);
         ASSERT_EQ(recs.size(), 4u + 2 * 17 + 2);
         const auto v = values_of<double>(recs[5 + 2 * 3]);
         // The row written just before, from x = 0 to 18 cells of 16 points, also has 18 * 16 + 1
         // = 289 values, so leftovers from it would fill this section exactly.
         ASSERT_EQ(v.size(), 289u);
         for (int b = 0; b < 17; ++b)
           for (int a = 0; a < 17; ++a) {
             // Rows 0..3 are the unit's own; rows 8..11 its images at -x.
             const int x = b % 16 < 4 ? a % 16 : (16 - a % 16) % 16;
             // Row 16 is row 0 of the next cell and counts as reached, as 16 % 8 = 0. Rows 4 to 7
             // and 12 to 15 must be zero.
             const bool reached = b % 8 < 4;
             // Sixteenths are exact in single precision, so equality can be asked. At a = 5, b = 9
             // the image is x = 11 and the value 1.6875; at b = 4 it is 0.
             EXPECT_EQ(v[a + 17 * b], reached ? 1.0F + static_cast<float>(x) / 16.0F : 0.0) << a << "," << b;
           }
       }},
      {"mask extent without a mask", PEAK, "EXTEnd=MASK", "m.map",
       {" %XMAPX-ERR: EXTEnd=MASK needs a MASK= map.", " %XMAPX error encountered: no mask map given."},
       [&](const std::string&) { EXPECT_FALSE(exists("m.map")); }},
      {"mask without data", PEAK + "DECLare NAME=MK DOMAin=REAL END ", "EXTEnd=MASK MASK=MK", "m.map",
       {" %XMDOEVA-ERR: real space object MK" + std::string(18, ' ') + " undefined."},
       [](const std::string& f) { EXPECT_EQ(qvx_test::slurp(f), ""); }},
      {"undeclared source, FROM=? and an unknown type", PEAK, "FROM=? FROM=NOPE TYPE=XYZ", "n.map",
       {" FROM=M1" + std::string(18, ' '), " %XMAPX-ERR: real space object NOPE not declared.",
        " %XMAPX error encountered: object undeclared.", " %XMAP-ERR: unknown value for TYPE:"},
       [&](const std::string&) { EXPECT_FALSE(exists("n.map")); }},
  };
  for (const Case& c : cases) {
    qvx::engine_reset();
    // Many cases expect an error line and still check the files afterwards, so the level is set
    // anew for each case, after the reset.
    qvx::timer.bomlev = -6;
    if (c.atoms != 0) {
      // The atom count must be set before the arrays are initialised, since it is the upper end of
      // the range passed on.
      qvx::imtf.NATOM = c.atoms == 1 ? 2 : 3;
      qvx::atmini(1, qvx::imtf.NATOM);
      qvx::lxtarg.atoms_changed = 1;
      if (c.atoms == 2) {
        // On the 10 A cell x runs from 0.1 to 0.4 and, widened by 0.2, from -0.1 to 0.6, which
        // gives the expected grid range -1 to 6. The atom arrays count from 1, and the third atom
        // is left as initialised.
        const double xyz[2][3] = {{1, 2, 3}, {4, -1, 5}};
        for (int i = 0; i < 2; ++i) {
          qvx::coord.X[i + 1] = xyz[i][0];
          qvx::coord.Y[i + 1] = xyz[i][1];
          qvx::coord.Z[i + 1] = xyz[i][2];
        }
      }
    }
    // Input lines are short: the setup, the statement and the file name each on one.
    std::string stmt = "WRITe MAP " + c.statement + "\n";
    // The case without a file name gets no OUTPut at all, which is what brings up its error about
    // a missing output file.
    if (!c.file.empty()) stmt += " OUTPut=" + path(c.file) + "\n";
    // The END added here closes the WRITe MAP statement; run adds the one for the block.
    const std::string out = run(c.setup + "\n" + stmt + " END");
    for (const std::string& l : c.lines) EXPECT_TRUE(has_line(out, l)) << c.name << ": " << l << "\n" << out;
    if (c.check) {
      // An ASSERT inside a check leaves only that lambda, so the remaining cases still run. The
      // trace tells which case a failure belongs to.
      SCOPED_TRACE(c.name);
      c.check(path(c.file));
    }
    // Clears the atom count so that the atoms of this case, or of the last one, are not carried
    // further.
    qvx::imtf.NATOM = 0;
  }
}

// A box section takes at each point the value of the last operator whose
// image is a unit point. The rows are walked, in runs where a rotation
// permutes the axes; every point's own image must give the same values, with
// the unit read from the index map or from the writers' flags, in groups
// whose rotations keep the axes (P2(1)2(1)2(1), P2(1) with a unit from below
// the origin, P-1 with unit points on the brick's last plane), turn a into b
// (P4(1)) and mix a and b (P6(1)), on boxes past the cell on both sides.
TEST_F(WriteMap, SectionsAreTheLastUnitImageOfEveryPoint) {
  const char* groups[] = {
      "A=21 B=25 C=18 SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)",
      "A=19 B=24 C=17 BETA=100 SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(-1/4<=X<3/4 and 0<=Y<1/2 and 0<=Z<1)",
      "A=20 B=23 C=17 ALPHa=80 SYMMetry=(-X,-Y,-Z) ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)",
      "A=20 B=20 C=26 SYMMetry=(-X,-Y,Z+1/2) SYMMetry=(-Y,X,Z+1/4) SYMMetry=(Y,-X,Z+3/4)",
      "A=22 B=22 C=27 GAMMa=120 SYMMetry=(-Y,X-Y,Z+1/3) SYMMetry=(-X+Y,-X,Z+2/3) SYMMetry=(-X,-Y,Z+1/2) "
      "SYMMetry=(Y,-X+Y,Z+5/6) SYMMetry=(X-Y,X,Z+1/6)"};
  for (const char* group : groups) {
    SCOPED_TRACE(group);
    qvx_test::xray_block("RESEt END");
    // The density changes differently along each axis, so a value fetched from a wrong image point
    // is unlikely to match by chance.
    run(std::string(group) + " MAPResolution=3 DECLare NAME=M1 DOMAin=REAL END DO (M1 = X + 3*Y*Y - 2*Z + 0.1*A*C) (ALL)");
    qvx::MapSource m;
    m.grid = qvx::grid_brick();
    // This is a plain pointer into the engine's heap, so the source must be filled after the run
    // that makes the map and used before the next group resets it.
    m.re = qvx::hp<qvx::R4>(qvx::ixcryst.map_real_heap[0]);
    m.ops = qvx::ixcryst.sym_op;
    m.nsym = qvx::ixcryst.sym_count;
    // Has to stay alive through the loops below, which use the flags it hands out.
    const qvx::FlaggedSource flagged(m);
    qvx::MapRequest r;
    // The box starts below the origin on all three axes and ends beyond the second cell along a
    // and beyond the first along b, so the row walk has to wrap several times.
    const I8 lo[3] = {-9, -4, -3}, hi[3] = {2 * m.grid.n[0] + 3, m.grid.n[1] + 5, 2};
    std::copy(lo, lo + 3, r.lo);
    std::copy(hi, hi + 3, r.hi);
    const I8 na = hi[0] - lo[0] + 1, nb = hi[1] - lo[1] + 1;
    // A null pointer selects the index map and the other entry the flags. The cast gives both
    // entries one type, which a braced list in a range loop needs.
    for (const std::uint8_t* unit : {static_cast<const std::uint8_t*>(nullptr), flagged.source().unit}) {
      m.unit = unit;
      for (I8 c = lo[2]; c <= hi[2]; ++c) {
        // The two start values differ on purpose: a point that fill_section leaves untouched keeps
        // -1 and fails, while a point without any image in the unit must come out as 0.
        std::vector<qvx::R8> got(static_cast<std::size_t>(na * nb), -1.0), want(got.size(), 0.0);
        qvx::fill_section(m, r, c, got.data(), nullptr);
        for (I8 b = lo[1]; b <= hi[1]; ++b)
          for (I8 a = lo[0]; a <= hi[0]; ++a)
            for (I8 s = 0; s < m.nsym; ++s) {
              const I8 p[3] = {a, b, c};
              I8 q[3];
              qvx::grid_image(m.grid, m.ops[s], p, q);
              // A negative offset means the image is no unit point. There is no break after a hit,
              // so a later operator overwrites an earlier one, and this is the rule the section
              // must follow.
              if (const I8 off = m.grid.asu_offset(q); off >= 0)
                want[static_cast<std::size_t>((a - lo[0]) + na * (b - lo[1]))] = m.re[off];
            }
        // Values are fetched and not interpolated, so they must agree exactly. The ASSERT ends the
        // test at the first wrong section instead of printing every later one.
        ASSERT_EQ(got, want) << "section c=" << c << (unit != nullptr ? " with flags" : "");
      }
    }
  }
}

// A run of blanks shrinks to one blank, also at the start and the end, where it is not removed.
TEST(Rmspace, CollapsesRunsAndKeepsTheTail) {
  struct R {
    std::string in, out;
  };
  const R cases[] = {{"  a   b  ", " a b "}, {"ab", "ab"}, {"", ""}, {"    ", " "}, {"-12345.00000     1.5", "-12345.00000 1.5"}};
  for (const R& r : cases) {
    std::string t = r.in;
    // Works in place on the buffer and returns the new length: the 9 characters of the first case
    // become 5. The string itself keeps its size, so the caller has to cut it at n.
    const I8 n = qvx::rmspace(t.data(), static_cast<I8>(t.size()));
    EXPECT_EQ(t.substr(0, static_cast<std::size_t>(n)), r.out) << "'" << r.in << "'";
    EXPECT_EQ(t.size(), r.in.size());
  }
}

}  // namespace
