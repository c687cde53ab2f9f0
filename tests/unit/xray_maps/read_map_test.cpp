// READ MAP: files of both forms folded into the asymmetric unit and unscaled,
// the refusals, a partial box over a map that holds data, and the plain-box
// reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/maps/map_read.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using ReadMapTest = maps_test::MapsTest;
using maps_test::xray;
using maps_test::MapFile;
using maps_test::P1_SETUP;
using qvx::I8;
using qvx::R4;
using qvx::R8;
using qvx_test::has_line;

std::string read_into(const std::string& path, const std::string& map, bool formatted) {
  return " READ MAP INPUt=" + path + " FORMatted=" + (formatted ? "TRUE" : "FALSE") + " TO=" + map + " END\n";
}

// Value of map m (1-based) at brick point (a, b, c).
R4 at(I8 m, I8 a, I8 b, I8 c) { return qvx::hp<R4>(qvx::ixcryst.map_real_heap[m - 1])[qvx::brick_index(a, b, c)]; }

TEST_F(ReadMapTest, RampOfEitherFormFillsTheCellAndRestoresTheScale) {
  for (bool formatted : {true, false}) {
    SCOPED_TRACE(formatted ? "formatted" : "unformatted");
    MapFile plain;
    plain.formatted = formatted;
    MapFile scaled = plain;
    // Written normalised: read back as v * 2 + 0.5, the ramp again.
    scaled.value = [](I8 a, I8 b, I8 c) { return (static_cast<R8>(a + 10 * b + 100 * c) - 0.5) / 2.0; };
    scaled.average = 0.5, scaled.sigma = 2.0;
    const std::string out =
        xray(std::string(P1_SETUP) + read_into(maps_test::write("ramp.map", plain), "MAP1", formatted) +
             read_into(maps_test::write("ramp_norm.map", scaled), "MAP2", formatted) +
             " SHOW SUM (MAP1) (TRUE) SHOW ELEM (MAP1) (A=3 and B=2 and C=1) SHOW SUM (MAP2) (TRUE)\n");
    EXPECT_TRUE(has_line(out, " XREADX: extend NA=(  10   0   9) NB=(  10   0   9) NC=(  10   0   9) ")) << out;
    EXPECT_EQ(qvx_test::count(out, " Sum of      1000 elements =            499500.0000"), 2) << out;
    EXPECT_TRUE(has_line(out, " [A=    3 B=    2 C=    1]      123.0000")) << out;
    for (I8 c = 0; c < 10; ++c)
      EXPECT_EQ(at(2, 7, 3, c), static_cast<R4>(7 + 30 + 100 * c));
  }
}

TEST_F(ReadMapTest, BoxPastTheCellIsFoldedBack) {
  // The values differ from copy to copy, so that the one kept shows.
  const auto ramp = [](I8 a, I8 b, I8 c) { return static_cast<R8>(a + 10 * b + 100 * c); };
  // a from 10 to 25, wholly beyond the cell: 10..19 and 20..25 both land on
  // 0..9, and the later copy is kept.
  MapFile beyond;
  beyond.grid[1] = 10, beyond.grid[2] = 25;
  beyond.value = ramp;
  xray(std::string(P1_SETUP) + read_into(maps_test::write("beyond.map", beyond), "MAP1", true));
  EXPECT_EQ(at(1, 0, 4, 2), 20.0f + 40 + 200);
  EXPECT_EQ(at(1, 7, 4, 2), 17.0f + 40 + 200);
  // a from -3 to 12: the points of the cell itself are in the file, and no
  // copy carried onto them replaces them.
  MapFile wide = beyond;
  wide.grid[1] = -3, wide.grid[2] = 12;
  xray(read_into(maps_test::write("wide.map", wide), "MAP1", true));
  EXPECT_EQ(at(1, 0, 4, 2), 0.0f + 40 + 200);
  EXPECT_EQ(at(1, 9, 0, 0), 9.0f);
}

// A file of the unit itself (the brick of a P1 cell) is read straight into
// place; one that also holds a plane past the cell is folded point by point,
// its extra plane carried onto points the file holds itself, which keep
// their own values. Both must leave the same map, bit for bit: whole, cut
// after a few sections, and refused for an infinite value (the map then
// stays as it was); with values that need 8 bytes, with values that 4-byte
// reals hold exactly, and with such values up to a section past the first
// (the unit's brick waits in 4 bytes until then).
TEST_F(ReadMapTest, FileOfTheUnitReadsAsTheFoldedFileDoes) {
  const auto wide = [](I8 a, I8 b, I8 c) { return std::sin(0.7 * a + 1.3 * b * b - 0.11 * c) * 1e7 + 0.25 * c; };
  const auto narrow = [wide](I8 a, I8 b, I8 c) { return static_cast<R8>(static_cast<R4>(wide(a, b, c))); };
  const struct {
    const char* name;
    std::function<R8(I8, I8, I8)> value;
  } kinds[] = {{"8-byte values", wide},
               {"4-byte values", narrow},
               {"4-byte values up to section 6", [=](I8 a, I8 b, I8 c) { return c < 6 ? narrow(a, b, c) : wide(a, b, c); }}};
  const struct {
    const char* name;
    I8 sections;  // -1: all, with the trailer
    bool infinite;
  } cases[] = {{"whole", -1, false}, {"cut after four sections", 4, false}, {"with an infinite value", -1, true}};
  for (const bool formatted : {true, false}) {
    for (const auto& kind : kinds) {
      for (const auto& k : cases) {
        SCOPED_TRACE(std::string(formatted ? "formatted, " : "unformatted, ") + kind.name + ", " + k.name);
        MapFile u, wide_file;
        u.formatted = formatted;
        u.value = kind.value;
        u.average = -3.5, u.sigma = 1.0 / 3.0;
        u.sections = k.sections;
        if (k.infinite) {
          const auto finite = kind.value;
          u.value = [finite](I8 a, I8 b, I8 c) {
            return a == 4 && b == 7 && c == 8 ? std::numeric_limits<R8>::infinity() : finite(a, b, c);
          };
        }
        wide_file = u;
        wide_file.grid[2] = 10;  // the plane a = 10 lands on a = 0
        std::vector<std::vector<R4>> maps;
        for (const MapFile* f : {&u, &wide_file}) {
          xray(std::string(P1_SETUP) + " DO (MAP1 = 2 + A) (ALL)\n" +
               read_into(maps_test::write("unit.map", *f), "MAP1", formatted));
          const R4* m = qvx::hp<R4>(qvx::ixcryst.map_real_heap[0]);
          maps.emplace_back(m, m + qvx::ixcryst.brick_points);
        }
        ASSERT_EQ(maps[0], maps[1]);
        // Not an equality of two untouched maps: the first point is read
        // unless the file is refused, the last only from a whole file.
        EXPECT_EQ(maps[0][0] == 2.0F, k.infinite);
        EXPECT_EQ(maps[0].back() == 11.0F, k.sections >= 0 || k.infinite);
      }
    }
  }
}

TEST_F(ReadMapTest, SymmetryCarriesEveryPointIntoTheUnit) {
  // P2(1) with the unit 0 <= Y < 1/2; the file holds only the other half of
  // the cell, so every point arrives through the screw axis.
  MapFile m;
  m.grid[4] = 5, m.grid[5] = 9;
  // Point (a, b, c) is the image of (-a, b - 5, -c) mod 10.
  m.value = [](I8 a, I8 b, I8 c) { return static_cast<R8>((10 - a) % 10 + 10 * (b - 5) + 100 * ((10 - c) % 10)); };
  const std::string out = xray(std::string(P1_SETUP) +
                               " SYMMetry=(-X,Y+1/2,-Z) ASYMmetric=(0<=X<1 and 0<=Y<1/2 and 0<=Z<1)\n" +
                               read_into(maps_test::write("half.map", m), "MAP1", true) + " SHOW SUM (MAP1) (TRUE)\n");
  EXPECT_TRUE(has_line(out, " Sum of       500 elements =            237250.0000")) << out;
  EXPECT_EQ(at(1, 3, 2, 4), 3.0f + 20 + 400);
}

TEST_F(ReadMapTest, ZerosAtBrickPointsOutsideTheUnitDoNotClearTheirImages) {
  // P2(1)2(1)2(1) with the plane y = 1/2 in the brick: part of it lies outside
  // the unit. A file of the brick holds 0 there, as a writer of the brick
  // puts it; carried into the unit those zeros must not replace the values
  // the file holds at the unit's own points.
  xray(std::string(P1_SETUP) +
       " SYMMetry=(-X+1/2,-Y,Z+1/2) SYMMetry=(-X,Y+1/2,-Z+1/2) SYMMetry=(X+1/2,-Y+1/2,-Z)"
       " ASYMmetric=(0<=X<1/2 and 0<=Y<=1/2 and 0<=Z<1) DO (MAP1 = -1) (TRUE)");
  const I8* mask = qvx::hp<I8>(qvx::ixcryst.asu_index_heap);
  const auto inside = [mask](I8 a, I8 b, I8 c) { return mask[qvx::brick_index(a, b, c)] > 0; };
  MapFile m;
  for (int i = 0; i < 3; ++i) m.grid[3 * i + 1] = qvx::ixcryst.brick_low[i], m.grid[3 * i + 2] = qvx::ixcryst.brick_high[i];
  m.value = [&](I8 a, I8 b, I8 c) { return inside(a, b, c) ? static_cast<R8>(1 + a + 10 * b + 100 * c) : 0.0; };
  I8 outside = 0;
  for (I8 c = m.grid[7]; c <= m.grid[8]; ++c)
    for (I8 b = m.grid[4]; b <= m.grid[5]; ++b)
      for (I8 a = m.grid[1]; a <= m.grid[2]; ++a) {
        outside += inside(a, b, c) ? 0 : 1;
      }
  ASSERT_GT(outside, 0);
  xray(read_into(maps_test::write("brick.map", m), "MAP1", true));
  for (I8 c = m.grid[7]; c <= m.grid[8]; ++c)
    for (I8 b = m.grid[4]; b <= m.grid[5]; ++b)
      for (I8 a = m.grid[1]; a <= m.grid[2]; ++a)
        if (inside(a, b, c)) {
          ASSERT_EQ(at(1, a, b, c), static_cast<R4>(1 + a + 10 * b + 100 * c)) << a << " " << b << " " << c;
        }
}

TEST_F(ReadMapTest, PartialBoxLeavesEveryOtherPointAsItWas) {
  MapFile m;
  m.grid[7] = 2, m.grid[8] = 3;  // two sections only
  m.value = [](I8, I8, I8) { return 1.0; };
  m.average = 0.5, m.sigma = 2.0;
  const std::string out = xray(std::string(P1_SETUP) + " DO (MAP1 = 7) (TRUE)\n" +
                               read_into(maps_test::write("part.map", m), "MAP1", true) +
                               " SHOW SUM (MAP1) (C=2 or C=3) SHOW SUM (MAP1) (C<2 or C>3)\n");
  EXPECT_TRUE(has_line(out, " Sum of       200 elements =               500.0000")) << out;
  EXPECT_TRUE(has_line(out, " Sum of       800 elements =              5600.0000")) << out;
}

TEST_F(ReadMapTest, CellStoredWithMoreDigitsThanTheFormatHoldsIsRefusedOnlyWhenFormatted) {
  const std::string setup =
      "A=123.456 B=61.7891 C=70.1234 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=20 DECLare NAME=MAP1 DOMAin=REAL END\n"
      " DO (MAP1 = 0) (TRUE)\n";
  xray(setup);
  MapFile m;
  const I8 n[3] = {qvx::ixcryst.NA, qvx::ixcryst.NB, qvx::ixcryst.NC};
  for (int i = 0; i < 3; ++i) m.grid[3 * i] = n[i], m.grid[3 * i + 2] = n[i] - 1;
  const R8 cell[6] = {123.456, 61.7891, 70.1234, 90, 90, 90};
  std::copy(cell, cell + 6, m.cell);
  std::string out = xray(read_into(maps_test::write("six.map", m), "MAP1", true));
  EXPECT_TRUE(has_line(out, " Map: a= 123.4600, b=  61.7890, c=  70.1230, alpha=  90.0000, beta=  90.0000, gamma=  90.0000"))
      << out;
  EXPECT_TRUE(has_line(out, " Expected: a= 123.4560, b=  61.7891, c=  70.1234, alpha=  90.0000, beta=  90.0000, gamma=  90.0000"))
      << out;
  EXPECT_NE(out.find("unit cell parameters incompatible."), std::string::npos) << out;
  m.formatted = false;
  out = xray(read_into(maps_test::write("six.bin", m), "MAP1", false));
  EXPECT_EQ(out.find("incompatible"), std::string::npos) << out;
  EXPECT_EQ(at(1, 2, 1, 1), static_cast<R4>(2 + 10 + 100));
}

bool is_open(std::string file) {
  I8 len = 0, unit = 0;
  bool opened = true, form = false, write = false;
  qvx::vinqre("FILE", file.data(), static_cast<I8>(file.size()), len, opened, form, write, unit);
  return opened;
}

struct Refusal {
  const char* what;
  std::function<void(MapFile&)> edit;
  std::string statement;  // %s: the file's path
  std::vector<std::string> lines;
};

TEST_F(ReadMapTest, RefusalsReportAndLeaveTheMapUnchanged) {
  const auto grid12 = [](MapFile& m) { m.grid[0] = 12; };
  const auto cell105 = [](MapFile& m) { m.cell[0] = 10.5; };
  const auto order = [](MapFile& m) { m.order = "XYZ"; };
  const std::vector<Refusal> cases = {
      {"other grid", grid12, "READ MAP INPUt=%s TO=MAP1 END",
       {" XREAD: map NA,NB,NC:   12  10  10; expected NA,NB,NC:   10  10  10",
        " %XMREAD error encountered:  sectioning of map incompatible with resolution."}},
      {"other cell", cell105, "READ MAP INPUt=%s TO=MAP1 END",
       {" Map: a=  10.5000, b=  10.0000, c=  10.0000, alpha=  90.0000, beta=  90.0000, gamma=  90.0000",
        " Expected: a=  10.0000, b=  10.0000, c=  10.0000, alpha=  90.0000, beta=  90.0000, gamma=  90.0000"}},
      {"undeclared target", nullptr, "READ MAP INPUt=%s TO=NOSUCH END",
       {" %XMREAD-ERR: real space object NOSUCH not declared."}},
      {"no file", nullptr, "READ MAP TO=MAP1 END", {" %XMREAD error encountered:  no input file specified."}},
      {"missing file", nullptr, "READ MAP INPUt=%s.none TO=MAP1 END", {" %RMAP1-ERR: error during read"}},
      {"wrong order", order, "READ MAP INPUt=%s TO=MAP1 END",
       {" %XMREAD2 error encountered: error in matrix mode", " %XMREAD2-ERR: error during read"}},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.what);
    MapFile m;
    if (r.edit) r.edit(m);
    const std::string path = maps_test::write("refused.map", m);
    std::string st = r.statement;
    if (const auto p = st.find("%s"); p != std::string::npos) st.replace(p, 2, path);
    const std::string out = xray(std::string(P1_SETUP) + " DO (MAP1 = 3) (TRUE) " + st + " SHOW SUM (MAP1) (TRUE)");
    for (const std::string& line : r.lines) EXPECT_TRUE(has_line(out, line)) << out;
    EXPECT_TRUE(has_line(out, " Sum of      1000 elements =              3000.0000")) << out;
    // No refusal keeps the file open.
    EXPECT_FALSE(is_open(path));
  }
  // A file that ends early keeps the sections it gave, and the map the rest.
  MapFile m;
  m.sections = 4;
  const std::string out = xray(read_into(maps_test::write("cut.map", m), "MAP1", true) +
                               " SHOW SUM (MAP1) (C<4) SHOW SUM (MAP1) (C>=4)");
  EXPECT_TRUE(has_line(out, " %XMREAD2-ERR: EOF during read")) << out;
  EXPECT_TRUE(has_line(out, " Sum of       400 elements =             79800.0000")) << out;
  EXPECT_TRUE(has_line(out, " Sum of       600 elements =              1800.0000")) << out;
}

// A file that does not begin with this engine's title block (another
// program's binary map, a text file that is no map, a record of another
// length) is said to be of another layout after the read error, in either
// form; the map is as it was. A file that begins as a map does but breaks
// later gets the read error alone.
TEST_F(ReadMapTest, FileOfAnotherLayoutIsSaidToBeOne) {
  // The first words of a binary map of another program: 8 x 6 x 10 points of
  // 4-byte reals (mode 2), its box from 0, its grid.
  std::string foreign(1024, '\0');
  const std::int32_t words[10] = {8, 6, 10, 2, 0, 0, 0, 8, 6, 10};
  std::memcpy(foreign.data(), words, sizeof words);
  std::string framed;
  maps_test::record(framed, foreign.data(), 84);
  MapFile ours;
  std::string broken = maps_test::formatted_text(ours);
  broken.replace(broken.find("      10       0       9"), 8, "   grid ");
  const std::string formatted = "a formatted map begins with a title block, its second line holding the number of "
                                "title lines in columns 1-8; ";
  const std::string unformatted = "an unformatted map begins with a title record (an 8-byte count of title lines "
                                  "and 80 characters a line) between 4-byte length markers; ";
  const struct Case {
    const char* what;
    std::string bytes;
    bool formatted;
    std::string said;  // empty: no such line
  } cases[] = {
      {"binary map read formatted", foreign, true, formatted + "the file begins with binary data"},
      {"text that is no map", "REMARK a structure\nATOM      1  N   ALA\nEND\n", true,
       formatted + "the second line holds no such number"},
      {"binary map read unformatted", foreign, false, unformatted + "the file does not begin with such a framed record"},
      {"record of another length", framed, false, unformatted + "the first record holds 84 bytes"},
      {"formatted map read unformatted", maps_test::formatted_text(ours), false,
       unformatted + "the file does not begin with such a framed record"},
      {"map with a broken grid record", broken, true, ""},
  };
  const std::string path = qvx_test::scratch_dir() + "/foreign.map";
  xray(P1_SETUP);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::string out =
        xray(" DO (MAP1 = 3) (TRUE)" + read_into(path, "MAP1", c.formatted) + " SHOW SUM (MAP1) (TRUE)");
    EXPECT_TRUE(has_line(out, " %RMAP1-ERR: error during read")) << out;
    const std::string head = " RMAP1: " + path + " is not a map file of this engine's layout: ";
    EXPECT_EQ(qvx_test::count(out, head), c.said.empty() ? 0 : 1) << out;
    if (!c.said.empty()) {
      EXPECT_TRUE(has_line(out, head + c.said)) << out;
    }
    EXPECT_EQ(out.find("error encountered"), std::string::npos) << out;
    EXPECT_TRUE(has_line(out, " Sum of      1000 elements =              3000.0000")) << out;
    EXPECT_FALSE(is_open(path));
  }
}

// A file cut at every byte of its last two lines (the mark and the trailer).
// A cut inside a field is a read error and the map stays as it was: padded,
// the trailer's deviation would read as 0 or as its first digits and rescale
// every value. A cut at a line's end or start is an early end that keeps the
// sections unscaled; with both trailer fields whole the file reads as if it
// were whole, also without its final line end.
TEST_F(ReadMapTest, FileCutInsideAFieldOfItsLastLinesLeavesTheMapAsItWas) {
  MapFile m;
  m.value = [](I8 a, I8 b, I8 c) { return (static_cast<R8>(a + 10 * b + 100 * c) - 0.5) / 2.0; };
  m.average = 0.5, m.sigma = 2.0;
  const std::string text = maps_test::formatted_text(m);
  const std::size_t trailer = text.rfind('\n', text.size() - 2) + 1, mark = text.rfind('\n', trailer - 2) + 1;
  ASSERT_EQ(text.substr(mark, trailer - mark), "   -9999\n");
  const std::string path = qvx_test::scratch_dir() + "/cut.map";
  const std::string error = " %XMREAD2-ERR: error during read", eof = " %XMREAD2-ERR: EOF during read";
  for (std::size_t len = mark; len <= text.size(); ++len) {
    SCOPED_TRACE(text.substr(mark, len - mark));
    std::ofstream(path, std::ios::binary) << text.substr(0, len);
    const std::string out =
        xray(std::string(P1_SETUP) + " DO (MAP1 = 3) (TRUE)" + read_into(path, "MAP1", true) + " SHOW SUM (MAP1) (TRUE)");
    const bool cut_mark = len > mark && len < mark + 8, cut_trailer = len > trailer && len < trailer + 25;
    const bool whole = len >= trailer + 25;
    EXPECT_EQ(has_line(out, error), cut_mark || cut_trailer) << out;
    EXPECT_EQ(has_line(out, eof), !cut_mark && !cut_trailer && !whole) << out;
    EXPECT_EQ(qvx_test::symbol_value("RESULT"), cut_mark || cut_trailer ? 3000.0 : whole ? 499500.0 : 249500.0);
    EXPECT_FALSE(is_open(path));
  }
}

// The brick of map m (1-based) as it is now.
std::vector<R4> brick(I8 m) {
  const R4* v = qvx::hp<R4>(qvx::ixcryst.map_real_heap[m - 1]);
  return {v, v + qvx::ixcryst.brick_points};
}

// A value no map can store, or a header no reader can size by: the file is
// refused with a line naming it and the record, then the reader's failure
// line; the map is exactly as it was, and the file is closed.
TEST_F(ReadMapTest, ValuesAndHeadersThatCannotBeStoredAreRefused) {
  constexpr R8 nan = std::numeric_limits<R8>::quiet_NaN(), inf = std::numeric_limits<R8>::infinity();
  const auto at_point = [](R8 v) {
    return [v](MapFile& m) {
      m.value = [v](I8 a, I8 b, I8 c) { return a == 3 && b == 1 && c == 2 ? v : 1.0; };
    };
  };
  // Header faults need no sections: the file stops after the cell.
  const auto header = [](std::function<void(MapFile&)> edit) {
    return [edit](MapFile& m) {
      edit(m);
      m.sections = 0;
    };
  };
  const std::string sections = " %XMREAD2-ERR: error during read", head = " %RMAP1-ERR: error during read";
  const std::vector<Refusal> cases = {
      {"NaN value", at_point(nan), "", {"%s, section c=2: value 14 is not a finite number", sections}},
      {"infinite value", at_point(-inf), "", {"%s, section c=2: value 14 is not a finite number", sections}},
      {"value beyond 4-byte reals", at_point(1e300), "",
       {"%s, section c=2: a value scaled by the trailer's sigma and average is beyond the 4-byte real range", sections}},
      {"infinite sigma", [](MapFile& m) { m.sigma = inf; }, "", {"%s, trailer: sigma is not a finite number", sections}},
      {"NaN average", [](MapFile& m) { m.average = nan; }, "", {"%s, trailer: average is not a finite number", sections}},
      {"sigma scaling beyond 4-byte reals", [](MapFile& m) { m.sigma = 1e38; }, "",
       {"%s, section c=0: a value scaled by the trailer's sigma and average is beyond the 4-byte real range", sections}},
      {"box upper limit below lower", header([](MapFile& m) { m.grid[5] = -2; }), "",
       {"%s, grid record: the box has no points along b (upper limit -2 below lower limit 0)", head}},
      {"grid count zero", header([](MapFile& m) { m.grid[6] = 0; }), "", {"%s, grid record: NC=0 is not positive", head}},
      {"box beyond the fold", header([](MapFile& m) { m.grid[1] = -100000; }), "",
       {"%s, grid record: the box reaches beyond 10000 cells along a", head}},
      {"box too big to hold",
       header([](MapFile& m) {
         for (int ax = 0; ax < 3; ++ax) m.grid[3 * ax + 1] = -99999, m.grid[3 * ax + 2] = 99999;
       }),
       "", {"%s, grid record: a box of 7999880000599999 points cannot be held", head}},
      {"NaN cell", header([](MapFile& m) { m.cell[4] = nan; }), "", {"%s, cell record: beta is not a finite number", head}},
  };
  xray(std::string(P1_SETUP) + " DO (MAP1 = A + 0.5 * C) (TRUE)");
  const std::vector<R4> before = brick(1);
  for (bool formatted : {true, false})
    for (const Refusal& r : cases) {
      SCOPED_TRACE(std::string(r.what) + (formatted ? ", formatted" : ", unformatted"));
      MapFile m;
      m.formatted = formatted;
      r.edit(m);
      const std::string path = maps_test::write("refused.map", m);
      const std::string out = xray(read_into(path, "MAP1", formatted));
      std::vector<std::string> lines = r.lines;
      const std::string routine = lines[1] == head ? " %RMAP1-ERR: " : " %XMREAD2-ERR: ";
      lines[0].replace(0, 2, routine + path);
      for (const std::string& line : lines) EXPECT_TRUE(has_line(out, line)) << out;
      EXPECT_TRUE(brick(1) == before);
      EXPECT_FALSE(is_open(path));
    }
}

TEST_F(ReadMapTest, WithoutAnyDeclaredMapNothingIsRead) {
  const std::string out =
      xray("A=10 B=10 C=10 MAPResolution=3 READ MAP INPUt=" + maps_test::write("ramp.map", MapFile{}) + " END");
  EXPECT_TRUE(has_line(out, " %XMREAD error encountered: object undeclared.")) << out;
  EXPECT_EQ(out.find("XREADX"), std::string::npos) << out;
}

TEST_F(ReadMapTest, ListingShowsTheSettings) {
  const std::string out = xray(std::string(P1_SETUP) + " READ MAP INPUt=x.map FORMatted=FALSE TO=MAP2 TO=? ? END");
  EXPECT_TRUE(has_line(out, " TO=MAP2")) << out;
  EXPECT_TRUE(has_line(out, " | INPUt-file=x.map FORMatted=F TO=MAP2")) << out;
}

TEST_F(ReadMapTest, PlainBoxReaderKeepsTheValuesAsWritten) {
  for (bool formatted : {true, false}) {
    SCOPED_TRACE(formatted ? "formatted" : "unformatted");
    MapFile m;
    m.formatted = formatted;
    m.grid[1] = -2, m.grid[2] = 3, m.grid[7] = 5, m.grid[8] = 6;
    m.average = 100.0, m.sigma = 3.0;  // never applied
    I8 unit = 0;
    bool error = true, eof = true;
    qvx::SectionMapHeader h;
    testing::internal::CaptureStdout();
    qvx::rmap1(maps_test::write("box.map", m), unit, error, eof, h, false, formatted);
    ASSERT_FALSE(error || eof);
    EXPECT_EQ(h.amin, -2);
    EXPECT_EQ(h.cmax, 6);
    std::vector<R8> box(static_cast<std::size_t>(h.box_points()));
    qvx::rmap2(unit, error, eof, h, box.data(), formatted);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(error || eof);
    EXPECT_EQ(box[0], -2.0 + 0 + 500);
    EXPECT_EQ(box.back(), 3.0 + 90 + 600);
    // Cut short: the flag, the message, and the unit closed.
    m.sections = 1;
    testing::internal::CaptureStdout();
    qvx::rmap1(maps_test::write("box.map", m), unit, error, eof, h, false, formatted);
    qvx::rmap2(unit, error, eof, h, box.data(), formatted);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(eof);
    EXPECT_TRUE(has_line(out, " %RMAP2-ERR: EOF during read")) << out;
    EXPECT_EQ(qvx::ufile(unit), nullptr);
  }
}

}  // namespace
