// Words of the compressed mask header, the box enclosing a box on another
// grid, the trilinear regridding of a mask box, and the files READ MASK
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/maps/mask_file.hpp"
#include "tests/unit/xray_maps/map_fixture.hpp"

namespace {

using qvx::I8;
using qvx::MaskBox;
using qvx::R4;
using qvx::R8;
using maps_test::MapFile;
using qvx_test::has_line;

TEST(MaskFileWords, LeadingWordAndShift) {
  std::string word;
  EXPECT_TRUE(qvx::nxtstr("ORIGIN 1 2", word));
  EXPECT_EQ(word, "ORIGIN" + std::string(14, ' '));
  EXPECT_TRUE(qvx::nxtstr("12", word));
  EXPECT_EQ(word.substr(0, 3), "12 ");
  // 21 characters are refused and leave the word as it was.
  EXPECT_FALSE(qvx::nxtstr(std::string(21, '7'), word));
  EXPECT_EQ(word.substr(0, 3), "12 ");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ORIGIN   -3 4", "-3 4         "},
      {"-3 4", "4   "},
      {"4", "4"},  // the leading word reaches the end: unchanged
      {"  x y", "x y  "},  // a leading blank is merely left-justified
  };
  for (const Case& c : cases) {
    std::string line = c.in;
    qvx::lshftstr(line);
    EXPECT_EQ(line, c.out) << c.in;
  }
}

// Operators of the walks: the identity, a screw along b, a four-fold about
// c, a six-fold whose rotation mixes a and b, and a three-fold that carries
// a into c; translations in 24ths.
const I8 WALK_OPS[5][3][4] = {
    {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
    {{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}},
    {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 6}},
    {{1, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 4}},
    {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},
};

// An odd grid and a brick reaching below the origin and past one period
// along a, with a unit of every third point.
struct WalkGrid {
  std::vector<I8> unit;
  qvx::GridBrick g;
  WalkGrid() {
    g.n[0] = 7, g.n[1] = 9, g.n[2] = 11;
    g.lo[0] = -3, g.lo[1] = 0, g.lo[2] = -2;
    g.hi[0] = 5, g.hi[1] = 5, g.hi[2] = 6;
    unit.resize(static_cast<std::size_t>(g.extent(0) * g.extent(1) * g.extent(2)));
    for (std::size_t k = 0; k < unit.size(); ++k) unit[k] = k % 3 == 0 ? 1 : 0;
    g.rhomask = unit.data();
  }
};

// Along a row the walk carries each image by additions: at every point it
// must give the fold and translation that the image of the point gives, on
// rows that wrap many times, rows far out on either side (beyond the fold's
// reach, where the fold is not the period's) and single points.
TEST(MaskFileWalk, RowImagesAreThoseOfEveryPoint) {
  const WalkGrid w;
  constexpr I8 far = qvx::FOLD_CELLS * 7;
  const struct {
    I8 a0, a1, b, c;
  } rows[] = {{-3, 40, 2, -1}, {0, 0, 0, 0}, {-60, 3, -50, 23}, {far - 20, far + 20, 4, 5},
              {-far - 25, -far + 25, -9, 1}, {-4 * far, -4 * far + 30, 3 * far, -2 * far}};
  for (const auto& op : WALK_OPS)
    for (const auto& r : rows) {
      const std::size_t n = static_cast<std::size_t>(r.a1 - r.a0 + 1);
      std::vector<I8> fold(3 * n), t(3 * n);
      qvx::row_images(w.g, op, r.a0, r.a1, r.b, r.c, reinterpret_cast<I8(*)[3]>(fold.data()),
                      reinterpret_cast<I8(*)[3]>(t.data()));
      for (I8 a = r.a0; a <= r.a1; ++a) {
        const I8 p[3] = {a, r.b, r.c};
        I8 f[3], tt[3];
        qvx::mask_image(w.g, op, p, f, tt);
        const std::size_t k = static_cast<std::size_t>(3 * (a - r.a0));
        for (int ax = 0; ax < 3; ++ax) {
          ASSERT_EQ(fold[k + ax], f[ax]) << "a=" << a << " b=" << r.b << " c=" << r.c << " axis " << ax;
          ASSERT_EQ(t[k + ax], tt[ax]) << "a=" << a << " b=" << r.b << " c=" << r.c << " axis " << ax;
        }
      }
    }
}

// The expansion of a mask into a box section, walked along its rows, against
// the image of every point: the last operator whose image is a unit point
// sets the point, and every such image is counted.
TEST(MaskFileWalk, ExpandedSectionsAreThoseOfEveryPoint) {
  const WalkGrid w;
  std::vector<R4> mask(w.unit.size());
  for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = k % 7 < 3 ? -1.0F : 1.0F;
  const qvx::MaskSymmetry sym{WALK_OPS, 5};
  const MaskBox boxes[] = {{{-3, 0, -2}, {5, 5, 6}}, {{-10, -12, -3}, {30, 4, 14}}, {{4, 2, 1}, {4, 2, 1}}};
  for (const MaskBox& box : boxes) {
    const I8 na = box.size(0), nb = box.size(1);
    for (I8 c = box.lo[2]; c <= box.hi[2]; ++c) {
      std::vector<R4> section(static_cast<std::size_t>(na * nb), -5.0F);
      I8 inside = 0, outside = 0;
      qvx::expand_section(w.g, sym, mask.data(), box, c, false, section.data(), inside, outside);
      std::vector<R4> want(section.size(), 0.0F);
      I8 in = 0, out = 0;
      for (const auto& op : WALK_OPS)
        for (I8 b = box.lo[1]; b <= box.hi[1]; ++b)
          for (I8 a = box.lo[0]; a <= box.hi[0]; ++a) {
            const I8 p[3] = {a, b, c};
            I8 f[3], t[3];
            qvx::mask_image(w.g, op, p, f, t);
            const I8 off = w.g.asu_offset(f);
            if (off < 0) continue;
            const bool is_in = mask[static_cast<std::size_t>(off)] <= 0.0F;
            want[static_cast<std::size_t>((a - box.lo[0]) + na * (b - box.lo[1]))] = is_in ? 1.0F : 0.0F;
            ++(is_in ? in : out);
          }
      ASSERT_EQ(section, want) << "section c=" << c;
      ASSERT_EQ(inside, in) << "section c=" << c;
      ASSERT_EQ(outside, out) << "section c=" << c;
    }
  }
}

TEST(MaskFileGrid, EnclosingBoxIsStrict) {
  struct Case {
    I8 lo, hi, p, q, lo2, hi2;
  } cases[] = {
      {0, 48, 48, 64, -1, 65},  // fractions 0 and 1 sit on both grids
      {-1, 65, 64, 48, -1, 49},  // the source box before widening
      {0, 10, 10, 20, -1, 21},
      {-3, 2, 10, 7, -3, 2},    // -0.3 -> -2.1: -3; 0.2 -> 1.4: 2
      {3, 3, 7, 10, 4, 5},      // 3/7 = 0.43: 4 is below, 5 above
  };
  for (const Case& c : cases) {
    const I8 n[3] = {c.p, c.p, c.p}, m[3] = {c.q, c.q, c.q}, lo[3] = {c.lo, 0, 0}, hi[3] = {c.hi, 1, 1};
    I8 lo2[3], hi2[3];
    qvx::gridsz(n, lo, hi, m, lo2, hi2);
    EXPECT_EQ(lo2[0], c.lo2) << c.lo << ".." << c.hi << " on " << c.p << " to " << c.q;
    EXPECT_EQ(hi2[0], c.hi2) << c.lo << ".." << c.hi << " on " << c.p << " to " << c.q;
  }
}

// A half-inside line regridded to twice the points: the midpoint between an
// inside and an outside point interpolates to exactly 0 and is outside.
TEST(MaskFileGrid, RegridHalfwayIsOutside) {
  MaskBox s, pad, t;
  for (int ax = 0; ax < 3; ++ax) s.lo[ax] = 0, s.hi[ax] = ax == 0 ? 3 : 0;
  for (int ax = 0; ax < 3; ++ax) pad.lo[ax] = s.lo[ax] - 1, pad.hi[ax] = s.hi[ax] + 1;
  // Points a = 0, 1 inside; 2, 3 outside; b and c a single plane at 0 whose
  // neighbours in the padding are outside: only the plane itself counts.
  const std::vector<R4> src = {-1, -1, 1, 1};
  for (int ax = 0; ax < 3; ++ax) t.lo[ax] = 0, t.hi[ax] = ax == 0 ? 6 : 0;
  std::vector<R4> dst(static_cast<std::size_t>(t.points()));
  const I8 n1[3] = {4, 4, 4}, n2[3] = {8, 8, 8};
  qvx::regrid(src.data(), s, pad, t, dst.data(), n1, n2);
  // x = a/2: 0, 0.5, 1 inside; 1.5 halfway (0) outside; 2, 2.5, 3 outside.
  const std::vector<R4> want = {-1, -1, -1, 1, 1, 1, 1};
  EXPECT_EQ(dst, want);
}

}  // namespace

namespace {

using ReadMaskTest = maps_test::MapsTest;

std::vector<R4> mask_brick() {
  const R4* v = qvx::hp<R4>(qvx::ixcryst.map_real_heap[0]);
  return {v, v + qvx::ixcryst.brick_points};
}

// Reads path into MAP1, which holds a mask beforehand; the mask must come out
// exactly as it was and the refusal lines (the file's path for %s) be printed.
void expect_refused(const std::string& path, const std::string& type, std::vector<std::string> lines) {
  maps_test::xray(std::string(maps_test::P1_SETUP) + " DO (MAP1 = -1) (A < 4) DO (MAP1 = 1) (A >= 4)");
  const std::vector<R4> before = mask_brick();
  const std::string out = maps_test::xray(" READ MASK INPUt=" + path + " TYPE=" + type + " TO=MAP1 END");
  for (std::string& line : lines) {
    if (const auto p = line.find("%s"); p != std::string::npos) line.replace(p, 2, path);
    EXPECT_TRUE(has_line(out, line)) << out;
  }
  EXPECT_TRUE(mask_brick() == before);
}

// A sectioned mask file holding what a mask cannot store, or a header no
// reader can size by.
TEST_F(ReadMaskTest, SectionedFileThatCannotBeStoredIsRefused) {
  const auto at_point = [](R8 v) {
    return [v](MapFile& m) { m.value = [v](I8 a, I8 b, I8 c) { return a == 3 && b == 1 && c == 2 ? v : -1.0; }; };
  };
  const std::string sections = " %XMSKRD2-ERR: error during read", head = " %RMAP1-ERR: error during read";
  struct Case {
    const char* what;
    std::function<void(MapFile&)> edit;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"NaN value", at_point(std::numeric_limits<R8>::quiet_NaN()),
       {" %XMSKRD2-ERR: %s, section c=2: value 14 is not a finite number", sections}},
      {"value beyond 4-byte reals", at_point(-1e300),
       {" %XMSKRD2-ERR: %s, section c=2: value 14 is beyond the 4-byte real range", sections}},
      {"box upper limit below lower", [](MapFile& m) { m.grid[5] = -3, m.sections = 0; },
       {" %RMAP1-ERR: %s, grid record: the box has no points along b (upper limit -3 below lower limit 0)", head}},
      {"grid count negative", [](MapFile& m) { m.grid[0] = -36, m.sections = 0; },
       {" %RMAP1-ERR: %s, grid record: NA=-36 is not positive", head}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapFile m;
    c.edit(m);
    expect_refused(maps_test::write("refused.mask", m), "QVX", c.lines);
  }
}

// A sectioned mask file cut at every byte of its last data line. A cut inside
// a value is a read error that leaves the mask as it was: padded, the missing
// values would read as 0, inside. The line whole, with or without its line
// end, reads as the whole file does (the trailer after it is never read); cut
// at its start, the file ends early.
TEST_F(ReadMaskTest, SectionedFileCutInsideItsLastDataLineLeavesTheMaskAsItWas) {
  MapFile m;
  m.value = [](I8 a, I8, I8) { return a >= 7 ? -1.0 : 1.0; };
  const std::string text = maps_test::formatted_text(m);
  const std::size_t mark = text.rfind("   -9999\n"), last = text.rfind('\n', mark - 2) + 1;
  ASSERT_EQ(mark - last, 4 * 12 + 1);  // 100 values a section, 6 a line: 4 on the last
  const std::string path = qvx_test::scratch_dir() + "/cut.mask";
  const auto read = [&](std::size_t len) {
    std::ofstream(path, std::ios::binary) << text.substr(0, len);
    maps_test::xray(std::string(maps_test::P1_SETUP) + " DO (MAP1 = -1) (A < 4) DO (MAP1 = 1) (A >= 4)");
    return maps_test::xray(" READ MASK INPUt=" + path + " TYPE=QVX TO=MAP1 END");
  };
  read(0);
  const std::vector<R4> before = mask_brick();
  read(text.size());
  const std::vector<R4> whole = mask_brick();
  const std::string error = " %XMSKRD2-ERR: error during read", eof = " %XMSKRD2-ERR: EOF during read";
  for (std::size_t len = last; len <= mark; ++len) {
    SCOPED_TRACE(text.substr(last, len - last));
    const std::string out = read(len);
    const bool cut = len > last && len < last + 48;
    EXPECT_EQ(has_line(out, error), cut) << out;
    EXPECT_EQ(has_line(out, eof), len == last) << out;
    if (cut) {
      EXPECT_TRUE(mask_brick() == before);
    } else if (len >= last + 48) {
      EXPECT_TRUE(mask_brick() == whole);
    }
  }
  EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [](R4 v) { return v <= 0.0F; }), 300);
}

std::string compressed(const std::string& origin, const std::string& extent, const std::string& grid,
                       const std::string& runs = "         1         5\n", const std::string& name = "refused") {
  const std::string path = qvx_test::scratch_dir() + "/" + name + ".omask";
  std::ofstream(path) << ".MASK_INPUT\nORIGIN " << origin << "\nEXTENT " << extent << "\nGRID " << grid
                      << "\nCELL 10 10 10 90 90 90\nCOMPRESSED\n" << runs << "END\n";
  return path;
}

TEST_F(ReadMaskTest, CompressedHeaderThatCannotBeServedIsRefused) {
  const std::string head = " %ROMSKHDR-ERR: error during read";
  struct Case {
    const char *origin, *extent, *grid;
    std::string line;
  } cases[] = {
      {"0 0 0", "10 10 10", "0 48 30", " %ROMSKHDR-ERR: %s, GRID line: NA=0 is not positive"},
      {"0 0 0", "10 10 10", "-36 48 30", " %ROMSKHDR-ERR: %s, GRID line: NA=-36 is not positive"},
      // a box with no points is still refused where its header is broken otherwise
      {"0 0 0", "10 -3 10", "0 10 10", " %ROMSKHDR-ERR: %s, GRID line: NA=0 is not positive"},
      {"-200000 0 0", "0 10 10", "10 10 10",
       " %ROMSKHDR-ERR: %s, ORIGIN and EXTENT lines: the box reaches beyond 10000 cells along a"},
      {"0 0 -9223372036854775807", "10 10 10", "10 10 10",
       " %ROMSKHDR-ERR: %s, ORIGIN and EXTENT lines: the box reaches beyond 10000 cells along c"},
      {"0 0 0", "9223372036854775807 10 10", "10 10 10",
       " %ROMSKHDR-ERR: %s, ORIGIN and EXTENT lines: the box reaches beyond 10000 cells along a"},
      {"-99999 -99999 -99999", "199999 199999 199999", "10 10 10",
       " %ROMSKHDR-ERR: %s, ORIGIN and EXTENT lines: a box of 7999880000599999 points cannot be held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    expect_refused(compressed(c.origin, c.extent, c.grid), "OMASK", {c.line, head});
  }
}

// A box with no points along one or more axes, whichever they are, gives the
// header and no runs; each of its sections, if any, counts no point. Read
// back into a mask with inside points, it is a mask without inside points:
// every point outside.
TEST_F(ReadMaskTest, EmptyBoxIsWrittenWithoutRunsAndReadBackAllOutside) {
  const struct Case {
    const char *limits, *origin, *extent;
    int sections;
  } cases[] = {
      {"XMIN=0.6 XMAX=0.4", "     6     0     0", "    -1    11    11", 11},
      {"YMIN=0.6 YMAX=0.4", "     0     6     0", "    11    -1    11", 11},
      {"ZMIN=0.6 ZMAX=0.4", "     0     0     6", "    11    11    -1", 0},
      {"XMIN=0.6 XMAX=0.4 YMIN=0.7 YMAX=0.4", "     6     7     0", "    -1    -2    11", 11},
  };
  const std::string path = qvx_test::scratch_dir() + "/empty.omask";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    std::remove(path.c_str());
    const std::string out = maps_test::xray(std::string(maps_test::P1_SETUP) + " DO (MAP1 = -1) (A < 4)" +
                                            " DO (MAP1 = 1) (A >= 4) WRITe MASK FROM=MAP1 EXTEnt=FRAC " +
                                            c.limits + " OUTPut=" + path + " END");
    EXPECT_EQ(qvx_test::slurp(path), std::string(".MASK_INPUT\nORIGIN ") + c.origin + "\nEXTENT " + c.extent +
                                         "\nGRID     10    10    10\n"
                                         "CELL  10.00000  10.00000  10.00000  90.00000  90.00000  90.00000\n"
                                         "COMPRESSED\nEND\n");
    EXPECT_EQ(qvx_test::count(out, " XMSKWR: mask section #"), c.sections) << out;
    EXPECT_EQ(qvx_test::count(out, " points inside mask       0 points outside mask       0"), c.sections) << out;
    EXPECT_TRUE(has_line(out, " XMSKWR: total # points inside mask       0 total # points outside mask       0"));
    EXPECT_TRUE(has_line(out, " MSKOCOMP: zero mask points written to output")) << out;
    const std::string back = maps_test::xray(" READ MASK INPUt=" + path + " TO=MAP1 END");
    EXPECT_TRUE(has_line(back, " %MSKOCOMP error encountered: zero mask points read from input")) << back;
    EXPECT_TRUE(has_line(back, " XMSKORD: total # points inside mask       0 total # points outside mask       0"))
        << back;
    const std::vector<R4> after = mask_brick();
    EXPECT_EQ(std::count(after.begin(), after.end(), 1.0F), qvx::ixcryst.brick_points);
  }
}

// An empty box the writer did not write: two extents below 0 (whose product
// is positive), a run line past its no points, a grid other than the current
// one. Each reads as a mask without inside points; at the normal abort level
// the run stops at the first report, the mask as it was.
TEST_F(ReadMaskTest, CompressedEmptyBoxReadsAsNoInsidePoint) {
  const std::string zero = " %MSKOCOMP error encountered: zero mask points read from input";
  const std::string past = " %MSKOCOMPR error encountered: Lattice points outside mask array";
  const struct Case {
    const char *extent, *grid, *runs;
  } cases[] = {{"-1 -2 10", "10 10 10", ""}, {"10 0 10", "10 10 10", "         1         5\n"},
               {"-1 10 10", "20 20 20", ""}};
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent + std::string(" on grid ") + c.grid);
    // A stopped run leaves its file open: each case has its own.
    const std::string path = compressed("3 0 0", c.extent, c.grid, c.runs, "empty" + std::to_string(++k));
    const bool runs = *c.runs != 0;
    maps_test::xray(std::string(maps_test::P1_SETUP) + " DO (MAP1 = -1) (A < 4) DO (MAP1 = 1) (A >= 4)");
    const std::vector<R4> before = mask_brick();
    const std::string out = maps_test::xray(" READ MASK INPUt=" + path + " TO=MAP1 END");
    EXPECT_EQ(qvx_test::count(out, past), runs ? 1 : 0) << out;
    EXPECT_TRUE(has_line(out, zero)) << out;
    EXPECT_EQ(out.find("REGRID"), std::string::npos) << out;
    const std::vector<R4> after = mask_brick();
    EXPECT_EQ(std::count(after.begin(), after.end(), 1.0F), qvx::ixcryst.brick_points);
    maps_test::xray(" DO (MAP1 = -1) (A < 4) DO (MAP1 = 1) (A >= 4)");
    const maps_test::Stopped stop = maps_test::xray_at_normal_level(" READ MASK INPUt=" + path + " TO=MAP1 END");
    EXPECT_EQ(stop.status, qvx::EXIT_FATAL) << stop.out;
    EXPECT_EQ(qvx_test::count(stop.out, " error encountered: "), 1) << stop.out;
    EXPECT_TRUE(has_line(stop.out, runs ? past : zero)) << stop.out;
    EXPECT_TRUE(mask_brick() == before);
  }
}

// A file box regridded onto a much finer grid that no heap could hold is
// refused before anything is allocated, and its unit closed.
TEST(MaskFileGrid, RegriddedBoxTooBigToHoldIsRefused) {
  const std::string path = compressed("0 0 0", "10 10 10", "1 1 1");
  I8 unit = 0;
  bool error = false, eof = false;
  qvx::SectionMapHeader h;
  testing::internal::CaptureStdout();
  qvx::romskhdr(path, unit, error, eof, h);
  ASSERT_FALSE(error || eof);
  qvx::GridBrick g;
  for (int ax = 0; ax < 3; ++ax) g.n[ax] = 1'000'000;  // 9 * 10^6 target points along each axis
  qvx::xmskord(g, qvx::MaskSymmetry{}, nullptr, h, unit);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(has_line(out, " %XMSKORD-ERR: " + path +
                                ", ORIGIN and EXTENT lines: the box regridded, of 7.29E+20 points, cannot be held"))
      << out;
  EXPECT_EQ(qvx::ufile(unit), nullptr);
}

}  // namespace

namespace {

using PlacementTest = maps_test::MapsTest;

// Box values in runs of random length: +1 and -1 for a compressed box; for
// sectioned values also other outside values, plain inside 0 and keys.
std::vector<R4> runs_of(I8 n, unsigned seed, bool sectioned) {
  const R4 kinds[] = {1.0F, -1.0F, 0.5F, 0.0F, -512002.0F, -344003.0F};
  std::vector<R4> v(static_cast<std::size_t>(n));
  unsigned x = seed;
  for (I8 i = 0; i < n;) {
    x = x * 1103515245U + 12345U;
    const R4 kind = kinds[(x >> 16) % (sectioned ? 6 : 2)];
    for (I8 e = std::min<I8>(n, i + 1 + (x >> 8) % 23); i < e; ++i) v[static_cast<std::size_t>(i)] = kind;
  }
  return v;
}

// The mask a placement leaves, and what it printed.
struct Placement {
  std::vector<R4> mask;
  std::string out;
  bool operator==(const Placement& o) const {
    return out == o.out && mask.size() == o.mask.size() &&
           std::memcmp(mask.data(), o.mask.data(), mask.size() * sizeof(R4)) == 0;
  }
};

Placement place(const qvx::GridBrick& g, const qvx::MaskSymmetry& sym, const MaskBox& box,
                const std::vector<R4>& values, bool sectioned, qvx::BoxWalk walk) {
  Placement p;
  p.mask.assign(static_cast<std::size_t>(g.extent(0) * g.extent(1) * g.extent(2)), 1.0F);
  testing::internal::CaptureStdout();
  if (sectioned) {
    const std::vector<R8> wide(values.begin(), values.end());
    I8 inside = 0, outside = 0;
    qvx::place_sections(g, sym, p.mask.data(), box, wide.data(), inside, outside, walk);
    qvx::outln(std::to_string(inside) + " inside, " + std::to_string(outside) + " outside");
  } else {
    qvx::xmskord2(g, sym, p.mask.data(), box, values.data(), walk);
  }
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// The walk by periods gives what the walk of every point through the
// operators gives, bit for bit, with the same lines: in P1 (a unit from the
// origin and one around it) on boxes inside the cell, across its edges,
// larger than it (points reached again) and farther than a key reaches, and
// in space groups where every box is walked point by point.
TEST_F(PlacementTest, WalkByPeriodsIsThePointByPointWalk) {
  const std::string cell = "A=10 B=12 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n";
  const struct Group {
    const char* name;
    std::string setup;
    bool periodic;
  } groups[] = {
      {"P1", cell, true},
      {"P1 about the origin", cell + "ASYMmetric=(-1/2<=X<1/2 and -1/2<Y<=1/2 and 0<=Z<1)\n", true},
      {"P2(1)", cell + "SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n", false},
      {"P2(1)2(1)2(1)",
       cell + "SYMMetry=(X,Y,Z) SYMMetry=(1/2-X,-Y,1/2+Z) SYMMetry=(-X,1/2+Y,1/2-Z) SYMMetry=(1/2+X,1/2-Y,-Z)\n",
       false},
  };
  const struct Box {
    const char* what;
    MaskBox box;
    bool reachable;  // within the translations a key holds
  } boxes[] = {
      {"the cell", {{0, 0, 0}, {9, 11, 9}}, true},
      {"across the edges", {{-4, 5, -7}, {6, 16, 3}}, true},
      {"larger than the cell", {{-13, -2, 0}, {14, 12, 19}}, true},
      {"one point far out", {{-38, 47, 35}, {-38, 47, 35}}, true},
      {"beyond a key's reach", {{-62, 0, 0}, {-50, 3, 2}}, false},
      {"no points", {{0, 0, 0}, {-1, 11, 9}}, true},
  };
  unsigned seed = 7;
  for (const Group& gr : groups) {
    maps_test::xray(gr.setup + " DECLare NAME=M DOMAin=REAL END DO (M = 0) (TRUE)");
    const qvx::GridBrick g = qvx::grid_brick();
    const qvx::MaskSymmetry sym{qvx::ixcryst.sym_op, qvx::ixcryst.sym_count};
    ASSERT_EQ(g.n[0] * g.n[1] * g.n[2], 10 * 12 * 10) << gr.name;
    for (const Box& b : boxes)
      for (bool sectioned : {false, true}) {
        SCOPED_TRACE(std::string(gr.name) + ", " + b.what + (sectioned ? ", sectioned" : ", compressed"));
        EXPECT_EQ(qvx::walks_by_periods(g, sym, b.box), gr.periodic && b.reachable);
        const std::vector<R4> values = runs_of(b.box.points(), ++seed, sectioned);
        const Placement plain = place(g, sym, b.box, values, sectioned, qvx::BoxWalk::point_by_point);
        const Placement fast = place(g, sym, b.box, values, sectioned, qvx::BoxWalk::by_periods);
        EXPECT_TRUE(fast == plain) << "point by point:\n" << plain.out << "by periods:\n" << fast.out;
        EXPECT_NE(plain.out.find(" inside"), std::string::npos);
      }
  }
}

}  // namespace
