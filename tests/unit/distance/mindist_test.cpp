// MINDistance against a brute-force search over symmetry mates and lattice
// shifts, on crystal views the tests install (the crystal statements are a
// higher layer), and the statement's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::has_line;
using qvx_test::symbol_text;

struct P {
  R8 x, y, z;
};

// A crystal view owned by the test: cell constants and operators (rotation
// rows, then the translation in 1/24).
struct Crystal {
  I8 nsym;
  I8 op[4][3][4] = {};
  R8 cell[9] = {};
  R8 xrtr[9] = {}, xrintr[9] = {};
  Crystal(std::vector<R8> constants, const std::vector<std::vector<I8>>& ops)
      : nsym(static_cast<I8>(ops.size())) {
    for (int k = 0; k < 6; ++k) cell[k] = constants[k];
    R8 volume = 0.0;
    EXPECT_TRUE(xrfrac_calc(cell, xrtr, xrintr, volume));
    for (int k = 0; k < nsym; ++k)
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 4; ++s) op[k][r][s] = ops[k][r * 4 + s];
    install_crystal_view({&nsym, op, xrtr, xrintr});
  }
  ~Crystal() { reset_crystal_view(); }
  static P mul(const R8* m, P v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
  }
  // Shortest distance from a to every mate of b (operators, shifts -2..2),
  // leaving out b itself when a is b.
  R8 brute(P a, P b, bool same) const {
    const P fb = mul(xrtr, b);
    R8 best = 1e300;
    for (int k = 0; k < nsym; ++k) {
      const R8 f[3] = {fb.x, fb.y, fb.z};
      R8 g[3];
      for (int r = 0; r < 3; ++r) g[r] = op[k][r][0] * f[0] + op[k][r][1] * f[1] + op[k][r][2] * f[2] + op[k][r][3] / 24.0;
      for (int u = -2; u <= 2; ++u)
        for (int v = -2; v <= 2; ++v)
          for (int w = -2; w <= 2; ++w) {
            if (same && k == 0 && u == 0 && v == 0 && w == 0) continue;
            const P c = mul(xrintr, {g[0] + u, g[1] + v, g[2] + w});
            best = std::min(best, std::hypot(a.x - c.x, a.y - c.y, a.z - c.z));
          }
    }
    return best;
  }
  R8 shortest_translation() const {
    R8 best = 1e300;
    for (int u = -1; u <= 1; ++u)
      for (int v = -1; v <= 1; ++v)
        for (int w = -1; w <= 1; ++w)
          if (u || v || w) {
            const P c = mul(xrintr, {R8(u), R8(v), R8(w)});
            best = std::min(best, std::hypot(c.x, c.y, c.z));
          }
    return best;
  }
};

const std::vector<I8> ID = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
const std::vector<I8> SCREW_B = {-1, 0, 0, 0, 0, 1, 0, 12, 0, 0, -1, 0};  // -x, y+1/2, -z
const std::vector<std::vector<I8>> P212121 = {ID,
                                              {-1, 0, 0, 12, 0, -1, 0, 0, 0, 0, 1, 12},
                                              {-1, 0, 0, 0, 0, 1, 0, 12, 0, 0, -1, 12},
                                              {1, 0, 0, 12, 0, -1, 0, 12, 0, 0, -1, 0}};

class MinDistance : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
    timer.wrnlev = 5;
  }
  void TearDown() override { timer.bomlev = 0; }

  static void atoms(const std::vector<P>& v) {
    mtfres();
    const I8 n = static_cast<I8>(v.size());
    imtf.NATOM = n;
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("S");
      cmtf.RESID[i].set(std::to_string(i));
      cmtf.RESNAME[i].set("RES");
      cmtf.NAME[i].set("A" + std::to_string(i));
    }
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) coord.X[i] = v[i - 1].x, coord.Y[i] = v[i - 1].y, coord.Z[i] = v[i - 1].z;
  }
  static std::string run(const std::string& block) {
    feed(block + "\n");
    testing::internal::CaptureStdout();
    mindwr();
    return testing::internal::GetCapturedStdout();
  }
  // The d of every per-pair line " MinDistance i j d", by (i, j).
  static std::vector<std::pair<std::pair<I8, I8>, R8>> pair_lines(const std::string& out) {
    std::vector<std::pair<std::pair<I8, I8>, R8>> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::string key;
      I8 i = 0, j = 0;
      R8 d = 0.0;
      if (w >> key >> i >> j >> d && key == "MinDistance") v.push_back({{i, j}, d});
    }
    return v;
  }
};

TEST_F(MinDistance, ShortestDistancesMatchTheMatesOnOrthogonalCells) {
  struct Case {
    const char* name;
    std::vector<R8> cell;
    std::vector<std::vector<I8>> ops;
  };
  const std::vector<Case> cases = {
      {"P1", {20, 22, 25, 90, 90, 90}, {ID}},
      {"P21", {18, 24, 21, 90, 90, 90}, {ID, SCREW_B}},
      {"P212121", {19, 23, 27, 90, 90, 90}, P212121},
  };
  const std::vector<P> xyz = {{1.0, 2.0, 3.0}, {17.5, 2.5, 1.0}, {9.0, 20.0, 13.0}, {4.0, 11.0, 24.5}};
  for (const Case& c : cases) {
    Crystal x(c.cell, c.ops);
    atoms(xyz);
    timer.wrnlev = 10;  // one line per tested pair
    const std::string out = run("SET1=( id 1:2 ) SET2=( id 3:4 ) MINDistance=0.0 END");
    const auto lines = pair_lines(out);
    // Pairs across the sets and within SET2, each atom of SET2 with itself.
    ASSERT_EQ(lines.size(), 7U) << c.name << out;
    for (const auto& [ij, d] : lines) {
      const auto [i, j] = ij;
      const R8 want = std::min(x.shortest_translation(),
                               x.brute(xyz[i - 1], xyz[j - 1], i == j));
      EXPECT_NEAR(d, want, 0.006) << c.name << " " << i << " " << j;
    }
    EXPECT_EQ(symbol_text("RESULT"), "TRUE") << c.name;
  }
}

TEST_F(MinDistance, ObliqueCellUsesTheFractionalMinimumImage) {
  // beta = 120: the fractional rule takes each component to (-1/2, 1/2],
  // which for this pair is not the Cartesian nearest image.
  Crystal x({10, 12, 10, 90, 120, 90}, {ID});
  const P a{0.0, 0.0, 0.0};
  const P fb{0.45, 0.0, -0.45};
  const P b = Crystal::mul(x.xrintr, fb);
  R8 ca[3], cb[3];
  setequiv(a.x, a.y, a.z, 1, 1, ca);
  setequiv(b.x, b.y, b.z, 1, 1, cb);
  const R8 d2 = getshortdist2(1, ca, 2, cb, 1, 1, x.xrintr, getmaxdist2(x.xrintr), 0.0, false);
  const P c = Crystal::mul(x.xrintr, {-0.45, 0.0, 0.45});
  EXPECT_NEAR(d2, c.x * c.x + c.y * c.y + c.z * c.z, 1e-9);
  EXPECT_GT(std::sqrt(d2), x.brute(a, b, false) + 1.0);
}

TEST_F(MinDistance, SpecialPositionsAndNcsCopies) {
  // An atom on the 2-fold axis (x = z = 0) coincides with its own mate.
  Crystal two({18, 24, 21, 90, 90, 90}, {ID, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0}});
  atoms({{0.0, 5.0, 0.0}, {9.0, 12.0, 10.0}});
  run("SET1=( id 2 ) SET2=( id 1 ) END");
  EXPECT_EQ(symbol_text("RESULT"), "FALSE");
  run("SET1=( id 2 ) SET2=( id 1 ) SPECialpositions=TRUE END");
  EXPECT_EQ(symbol_text("RESULT"), "TRUE");

  // A strict NCS copy that lands on the atom is not exempted.
  ncs3.NCSSTRICT = true;
  ncs2.NCSNREL = 2;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) ncs1.NCSOP[2][i][j] = (i == j) ? 1.0 : 0.0;
  ncs1.NCSOP[2][1][1] = -1.0;  // x -> -x, then the 2-fold brings it home
  ncs1.NCSOP[2][3][3] = -1.0;
  run("SET1=( id 2 ) SET2=( id 1 ) SPECialpositions=TRUE END");
  EXPECT_EQ(symbol_text("RESULT"), "FALSE");
}

TEST_F(MinDistance, LimitsAndCloseSecondSetAtoms) {
  Crystal x({20, 20, 20, 90, 90, 90}, {ID});
  atoms({{1.0, 1.0, 1.0}, {10.0, 10.0, 10.0}, {10.5, 10.0, 10.0}});
  run("SET1=( id 1 ) SET2=( id 2:3 ) END");
  EXPECT_EQ(symbol_text("RESULT"), "FALSE");  // 2 and 3 are 0.5 apart
  run("SET1=( id 1 ) SET2=( id 2 ) MINDistance=15.0 END");
  EXPECT_EQ(symbol_text("RESULT"), "TRUE");
  // Above the shortest translation (20) even an atom alone fails.
  run("SET1=( id 1 ) SET2=( id 1 ) MINDistance=20.5 END");
  EXPECT_EQ(symbol_text("RESULT"), "FALSE");
  // The pair loop stops at the first failing pair.
  timer.wrnlev = 10;
  const std::string out = run("SET1=( id 1 ) SET2=( id 2:3 ) END");
  EXPECT_EQ(pair_lines(out).size(), 4U) << out;  // (1,2) (1,3) (2,2) (2,3)
}

TEST_F(MinDistance, ReportsWithoutASymbol) {
  Crystal x({20, 20, 20, 90, 90, 90}, {ID});
  atoms({{1.0, 1.0, 1.0}, {10.0, 10.0, 10.0}, {9999.0, 0.0, 0.0}});
  struct Case {
    const char* block;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"SET2=( id 1 ) END", " %MinDistance error encountered: No atoms selected for set 1."},
      {"SET1=( id 1 ) END", " %MinDistance error encountered: No atoms selected for set 2."},
      {"SET1=( id 1 ) SET2=( id 2:3 ) END", " %MinDistance error encountered:        1 selected atoms have unknown coordinates."},
  };
  for (const Case& c : cases) {
    qvx_test::fresh_parser();
    const std::string out = run(c.block);
    EXPECT_TRUE(has_line(out, c.line)) << c.block << "\n" << out;
    EXPECT_EQ(symbol_text("RESULT"), "<none>") << c.block;
  }
  ncs3.NCSRDEF = true;
  EXPECT_TRUE(has_line(run("END"), " %MinDistance error encountered: only strict NCS is allowed"));
  ncs3.NCSRDEF = false;
}

TEST_F(MinDistance, ParameterTable) {
  atoms({{1.0, 1.0, 1.0}, {10.0, 10.0, 10.0}});
  const std::string out = run("SET1=( id 1 ) ? SPEC=TRUE ? END");
  for (const char* line :
       {" ----------------------------mindistance-parameters----------------------------",
        " Number of atoms in set 1:      1", " Number of atoms in set 2:      0", " MinDistance =     1.00",
        " SpecialPositions=false", " SpecialPositions=true", " Special position tolerance =     0.10",
        " ------------------------------------------------------------------------------"})
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
}

// The copies' wrap into [0, 1) by truncation against the two remainders it
// replaces, bit for bit: exact multiples, both zeros, the neighbours of
// integers, subnormals, values from which every double is an integer, the
// non-finite ones, and random values of the ranges the copies see and beyond.
TEST(MinDistanceWrap, TruncationGivesTheRemaindersBits) {
  auto two_remainders = [](R8 c) { return std::fmod(std::fmod(c, 1.0) + 2.0, 1.0); };
  auto bits = [](R8 v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  auto check = [&](R8 c) {
    const R8 want = two_remainders(c), got = unit_cell(c);
    if (std::isnan(want)) return std::isnan(got);
    return bits(got) == bits(want);
  };
  const R8 inf = std::numeric_limits<R8>::infinity();
  std::vector<R8> edges = {0.0, -0.0, 0.5, -0.5, 0x1p52, -0x1p52, 0x1p53, -0x1p53, 0x1p52 + 0.5, 1e300, -1e300,
                           std::numeric_limits<R8>::denorm_min(), -std::numeric_limits<R8>::denorm_min(),
                           std::numeric_limits<R8>::min(), -0x1p-54, 0x1p-54, std::numeric_limits<R8>::max(),
                           std::numeric_limits<R8>::lowest(), inf, -inf, std::nan("")};
  for (R8 k = -5.0; k <= 5.0; ++k) edges.insert(edges.end(), {k, std::nextafter(k, inf), std::nextafter(k, -inf)});
  for (const R8 k : {0x1p52, -0x1p52, 0x1p51, -0x1p51})
    edges.insert(edges.end(), {std::nextafter(k, inf), std::nextafter(k, -inf)});
  for (const R8 c : edges) EXPECT_TRUE(check(c)) << std::hexfloat << c;
  std::mt19937_64 random(116);
  std::uniform_real_distribution<R8> unit(-1.0, 1.0), cells(-8.0, 8.0);
  std::uniform_int_distribution<int> exponent(-60, 70);
  I8 wrong = 0;
  for (int n = 0; n < 1000000; ++n)
    for (const R8 c : {unit(random), cells(random), std::ldexp(unit(random), exponent(random))}) wrong += !check(c);
  EXPECT_EQ(wrong, 0);
}

// The pair test four partners at a time against getshortdist2, bit for bit:
// copies anywhere in [0, 1) (the cell's edges, next to 1, two atoms half a
// cell apart),
// two NCS operators of four symmetry operators, an oblique cell, the atom
// against itself, special positions exempted or not, and lists whose length
// and start are no multiple of four.
TEST(MinDistanceColumns, FourPartnersGiveThePairTestsBits) {
  const I8 nsym = 4, ncopies = 8, n = 23;
  const R8 oblique[9] = {30.0, 0.0, 0.0, -6.5, 28.0, 0.0, 3.25, 4.5, 41.0};
  std::mt19937_64 random(7);
  std::uniform_real_distribution<R8> unit(0.0, 1.0);
  const R8 edges[] = {0.0, 0.5, 0.25, 0.75, std::nextafter(1.0, 0.0), 0x1p-60, std::nextafter(0.5, 0.0)};
  std::vector<std::vector<R8>> copies(n + 1);
  for (I8 a = 1; a <= n; ++a)
    for (I8 k = 0; k < 3 * ncopies; ++k) copies[a].push_back(random() % 4 == 0 ? edges[random() % 7] : unit(random));
  copies[5] = copies[2];  // a partner on an atom
  // Atoms 22 and 23 half a cell apart along a, so that the wrap meets 0.5 itself.
  for (I8 k = 0; k < 3 * ncopies; k += 3) {
    copies[22][k] = 0.25, copies[22][k + 1] = 0.3, copies[22][k + 2] = 0.6;
    copies[23][k] = 0.75, copies[23][k + 1] = 0.4, copies[23][k + 2] = 0.6;
  }
  std::vector<I8> atoms;
  for (I8 a = 2; a <= n; a += 1 + a % 2) atoms.push_back(a);  // 2, 3, 5, ..., 23
  const CopyColumns c = copy_columns(atoms, copies, ncopies);
  const R8 maxd2 = getmaxdist2(oblique);
  auto bits = [](R8 v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  std::vector<R8> d2(static_cast<std::size_t>(c.stride));
  I8 exempted = 0;
  for (const bool special : {false, true})
    for (const I8 i : {2, 5, 8, 13, 22}) {
      const R8 spec2 = 60.0;
      for (const I8 from : {I8{0}, I8{4}}) {
        shortdist2_columns(i, copies[i].data(), c, from, c.stride, nsym, oblique, maxd2, spec2, special, d2.data());
        for (I8 e = from; e < c.count; ++e) {
          const I8 j = c.atom[e];
          const R8 want = getshortdist2(i, copies[i].data(), j, copies[j].data(), 2, nsym, oblique, maxd2, spec2, special);
          EXPECT_EQ(bits(d2[e - from]), bits(want)) << "i=" << i << " j=" << j << (special ? " special" : "");
          if (special) exempted += want != getshortdist2(i, copies[i].data(), j, copies[j].data(), 2, nsym, oblique,
                                                         maxd2, spec2, false);
        }
      }
    }
  EXPECT_GT(exempted, 0);  // the case exempts some copies
}

}  // namespace
