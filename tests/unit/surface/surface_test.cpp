// SURFace on small sphere sets placed directly in the store, against closed
// forms (one sphere's slab sum, two overlapping spheres) and a dense-point
// estimate of a crowded cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/energy/param.hpp"
#include "engine/minimize/surface.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

using namespace qvx;
using qvx_test::feed;
using qvx_test::has_line;

constexpr R8 PI = 3.141592653589793;

struct Atom {
  R8 x, y, z;
  I8 type = 1;  // 1: sigma 3.0 (radius 1.5), 2: sigma 1.0 (radius 0.5)
};

class Surface : public testing::Test {
 protected:
  void SetUp() override {
    feed("");
    timer.bomlev = -6;  // reported errors return, so their effects can be checked
  }
  void TearDown() override { timer.bomlev = 0; }

  static void atoms(const std::vector<Atom>& v) {
    mtfres();
    const I8 n = static_cast<I8>(v.size());
    imtf.NATOM = n;
    for (I8 i = 1; i <= n; ++i) {
      cmtf.SEGID[i].set("S");
      cmtf.RESID[i].set(std::to_string(i));
      cmtf.RESNAME[i].set("ION");
      cmtf.NAME[i].set("A1");
    }
    atmini(1, n);
    ipara.NNBTYPE = 2;
    para.LJRMIN[ljx(1, 1)] = LJ_RMIN * 3.0;
    para.LJRMIN[ljx(2, 2)] = LJ_RMIN * 1.0;
    for (I8 i = 1; i <= n; ++i) {
      coord.X[i] = v[i - 1].x, coord.Y[i] = v[i - 1].y, coord.Z[i] = v[i - 1].z;
      imtf.CHEMIDX[i] = v[i - 1].type;
      qmtf.QCHEM[i] = 0;
      cnstd.RMSD[i] = -1.0;
    }
    lbnd.QLJUPD = 0;
  }
  static std::string run(const std::string& block) {
    feed(block + "\n");
    testing::internal::CaptureStdout();
    surfac();
    return testing::internal::GetCapturedStdout();
  }
};

// The slab sum of one sphere of enlarged radius R cut by the planes k dz,
// k = 1 .. int(2R / dz), with half = dz / 2 = (probe + smallest radius) times
// the accuracy: what the sections give alone.
R8 single(R8 r, R8 probe, R8 accuracy, R8 rmin = -1) {
  const R8 big = r + probe, half = (probe + (rmin < 0 ? r : rmin)) * accuracy, dz = 2 * half;
  const I8 nz = static_cast<I8>(2 * big / dz);
  R8 area = 0, h = 0;
  for (I8 k = 1; k <= nz; ++k) {
    h += dz;
    if (std::abs(h - big) < big) area += (std::min(big - std::abs(big - h), half) + half) * big * 2 * PI;
  }
  return area;
}

TEST_F(Surface, OneAtomGivesItsSlabSumInEachModeAndRadius) {
  atoms({{1, 2, 3}});
  struct Case {
    const char* block;
    R8 area;
    const char* radius_line;
    const char* grid_line;
  };
  const R8 vdw = 1.5 * std::pow(2.0, 1.0 / 6.0);
  const Case cases[] = {
      {"END", single(1.5, 1.6, 0.05), " SURFAC: half the sigma value being used for atomic radii.",
       "         Z-grid=  0.31 number-of-Z-sections=   19"},
      {"MODE=CONTact END", single(1.5, 1.6, 0.05) * (1.5 / 3.1) * (1.5 / 3.1), nullptr, nullptr},
      {"RADIus=VDW END", single(vdw, 1.6, 0.05), " SURFAC: half the vdw value being used for atomic radii.", nullptr},
      {"RH2O=1.4 ACCUracy=0.01 END", single(1.5, 1.4, 0.01), nullptr, nullptr},
      {"ACCUracy=2 END", 0.0, nullptr, "         Z-grid= 12.40 number-of-Z-sections=    0"},
  };
  for (const Case& c : cases) {
    const std::string out = run(c.block);
    EXPECT_NEAR(cnstd.RMSD[1], c.area, 1e-9) << c.block;
    if (c.radius_line) {
      EXPECT_TRUE(has_line(out, c.radius_line)) << out;
    }
    if (c.grid_line) {
      EXPECT_TRUE(has_line(out, c.grid_line)) << out;
    }
  }
  // 19 of 20 slabs: the band at the top pole is never cut.
  EXPECT_NEAR(single(1.5, 1.6, 0.05) / (4 * PI * 3.1 * 3.1), 0.95, 1e-12);
  const std::string out = run("END");
  EXPECT_NEAR(cnstd.RMSD[1], 114.72, 0.005);
  EXPECT_TRUE(has_line(out, " SURFAC: ACCEssible surface area")) << out;
  EXPECT_TRUE(has_line(out, " SURFAC: ACCUracy= 0.05 RH2O=  1.60")) << out;
  EXPECT_TRUE(has_line(out, "         measures-of-arc=     0 and     0")) << out;
  EXPECT_TRUE(has_line(run("MODE=CONTact END"), " SURFAC: CONTact area"));
}

TEST_F(Surface, OverlapsAgreeWithTheirClosedForms) {
  // Two spheres of enlarged radius 3.1 at 3 A: each keeps 2 pi R (R + d/2),
  // whatever the direction of the pair (crossing arcs, arcs through angle 0,
  // circles nested in the planes along z).
  const R8 exact = 2 * PI * 3.1 * (3.1 + 1.5);
  const R8 s = 3.0 / std::sqrt(2.0);
  for (const Atom& b : {Atom{3, 0, 0}, Atom{-s, -s, 0}, Atom{0, 0, 3}, Atom{-1, 2, 2}}) {
    atoms({{0, 0, 0}, b});
    run("ACCUracy=0.002 END");
    EXPECT_NEAR(cnstd.RMSD[1], exact, 0.005 * exact) << b.x << " " << b.y << " " << b.z;
    EXPECT_NEAR(cnstd.RMSD[2], exact, 0.005 * exact) << b.x << " " << b.y << " " << b.z;
  }
  // Coincident equal spheres: one keeps the whole area, the other none.
  atoms({{0, 0, 0}, {0, 0, 0}});
  run("END");
  const R8 one = single(1.5, 1.6, 0.05);
  EXPECT_NEAR(cnstd.RMSD[1] + cnstd.RMSD[2], one, 1e-9);
  EXPECT_NEAR(std::max(cnstd.RMSD[1], cnstd.RMSD[2]), one, 1e-9);
  // A small sphere inside a large one gets nothing and takes nothing.
  atoms({{0, 0, 0}, {0.3, -0.2, 0.1, 2}});
  run("END");
  EXPECT_NEAR(cnstd.RMSD[1], single(1.5, 1.6, 0.05, 0.5), 1e-9);
  EXPECT_EQ(cnstd.RMSD[2], 0.0);
}

TEST_F(Surface, OnlySelectedAtomsWithKnownPositionsTakePart) {
  const R8 one = single(1.5, 1.6, 0.05);
  atoms({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
  run("SELEction=( id 1 ) END");
  EXPECT_NEAR(cnstd.RMSD[1], one, 1e-9);
  EXPECT_EQ(cnstd.RMSD[2], 0.0);
  EXPECT_EQ(cnstd.RMSD[3], 0.0);
  // An unset position is no position: that atom is left out and reported,
  // and the stack of planes is that of the other atom alone.
  coord.X[2] = coord.Y[2] = coord.Z[2] = UNSET_COORD;
  const std::string out = run("SELEction=( id 1:2 ) END");
  EXPECT_TRUE(has_line(out, " %SURFAC-WRN: 1 selected atoms with unset coordinates left out (area 0)")) << out;
  EXPECT_TRUE(has_line(out, "         Z-grid=  0.31 number-of-Z-sections=   19")) << out;
  EXPECT_NEAR(cnstd.RMSD[1], one, 1e-9);
  EXPECT_EQ(cnstd.RMSD[2], 0.0);
  // Nor is an infinite position, below as above: the stack of planes would
  // have no end.
  for (const R8 z : {-std::numeric_limits<R8>::infinity(), std::numeric_limits<R8>::infinity()}) {
    coord.X[2] = coord.Y[2] = 0.0, coord.Z[2] = z;
    const std::string far = run("SELEction=( id 1:2 ) END");
    EXPECT_TRUE(has_line(far, " %SURFAC-WRN: 1 selected atoms with unset coordinates left out (area 0)")) << far;
    EXPECT_NEAR(cnstd.RMSD[1], one, 1e-9);
    EXPECT_EQ(cnstd.RMSD[2], 0.0);
  }
  // No atom selected: nothing printed, RMSD untouched.
  cnstd.RMSD[1] = 7.0;
  EXPECT_EQ(run("SELEction=( none ) END").find("SURFAC"), std::string::npos);
  EXPECT_EQ(cnstd.RMSD[1], 7.0);
}

TEST_F(Surface, AnAtomFarAlongZEndsPromptlyAndIsALoneSphere) {
  const std::vector<Atom> near = {{0, 0, 0}, {2.5, 0, 0.5}, {0, 2.5, -0.5}, {1, 1, 2}};
  atoms(near);
  run("END");
  std::vector<R8> alone(cnstd.RMSD + 1, cnstd.RMSD + 5);
  std::vector<Atom> v = near;
  v.push_back({1, 1, -1.0e10});
  atoms(v);
  const std::string out = run("END");
  EXPECT_TRUE(has_line(out, "         Z-grid=  0.31 number-of-Z-sections=*****")) << out;
  // The far atom is a lone sphere; the last bits of its height, rounded
  // at 1e10, decide whether the plane at its top pole adds one more band.
  const R8 sphere = 4 * PI * 3.1 * 3.1, band = 2 * PI * 3.1 * 0.155;
  EXPECT_TRUE(std::abs(cnstd.RMSD[5] - single(1.5, 1.6, 0.05)) < 1e-6 * sphere ||
              std::abs(cnstd.RMSD[5] - single(1.5, 1.6, 0.05) - band) < 1e-6 * sphere)
      << cnstd.RMSD[5];
  // Heights summed plane by plane drift at 1e10 (here some 2.7e3 A ahead of
  // k times the spacing), so the planes cut the others elsewhere than
  // without the far atom: their areas move by no more than the spacing's
  // discretization.
  for (I8 i = 1; i <= 4; ++i) EXPECT_NEAR(cnstd.RMSD[i], alone[i - 1], 0.05 * alone[i - 1]) << "atom " << i;
}

TEST_F(Surface, BadValuesAreInputErrorsAndKeepTheOldSetting) {
  atoms({{0, 0, 0}});
  const std::string out = run("ACCUracy=0 ACCUracy=-1 MODE=SURFace RADIus=HALF END");
  EXPECT_EQ(qvx_test::count(out, " %SURFAC-ERR: ACCUracy must be above 0.:"), 2) << out;
  EXPECT_TRUE(has_line(out, " %SURFAC-ERR: unknown value for MODE.:")) << out;
  EXPECT_TRUE(has_line(out, " %SURFAC-ERR: unknown value for RADIus.:")) << out;
  // Spacing and mode as before; the unknown radius word is kept and means VDW.
  EXPECT_TRUE(has_line(out, " SURFAC: ACCUracy= 0.05 RH2O=  1.60")) << out;
  EXPECT_TRUE(has_line(out, " SURFAC: ACCEssible surface area")) << out;
  EXPECT_TRUE(has_line(out, " SURFAC: half the vdw value being used for atomic radii.")) << out;
}

TEST_F(Surface, PlaneSpacingsBelowAThousandthOfAnAngstromAreRefused) {
  // One atom of radius 1.5 with the probe 1.6: the spacing is 6.2 A times
  // the accuracy, or 2 (1.5 + RH2O) times it.
  atoms({{0, 0, 0}});
  struct Case {
    const char* block;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"ACCUracy=1e-7 END", " %SURFAC-ERR: ACCUracy gives a Z-grid of 6.200E-07 A, below 0.001 A.:"},
      {"ACCUracy=1.6e-4 END", " %SURFAC-ERR: ACCUracy gives a Z-grid of 9.920E-04 A, below 0.001 A.:"},
      {"RH2O=-1.5 END", " %SURFAC-ERR: ACCUracy gives a Z-grid of 0.000E+00 A, below 0.001 A.:"},
      {"ACCUracy=1.62e-4 END", nullptr},
      {"ACCUracy=1e-3 END", nullptr},
  };
  for (const Case& c : cases) {
    cnstd.RMSD[1] = -1.0;
    const std::string out = run(c.block);
    if (c.error) {
      EXPECT_TRUE(has_line(out, c.error)) << out;
      EXPECT_EQ(out.find(" SURFAC:"), std::string::npos) << out;
      EXPECT_EQ(cnstd.RMSD[1], -1.0) << c.block;
    } else {
      EXPECT_EQ(out.find("-ERR"), std::string::npos) << out;
      EXPECT_TRUE(has_line(out, " SURFAC: ACCEssible surface area")) << out;
      EXPECT_NEAR(cnstd.RMSD[1], 4 * PI * 3.1 * 3.1, 0.01 * 4 * PI * 3.1 * 3.1) << c.block;
    }
  }
}

// Exposed area of every sphere from n points on each surface (a spiral).
std::vector<R8> point_areas(const std::vector<Atom>& v, const std::vector<R8>& big, int n) {
  std::vector<R8> out(v.size(), 0.0);
  const R8 golden = PI * (3 - std::sqrt(5.0));
  for (std::size_t i = 0; i < v.size(); ++i) {
    int free = 0;
    for (int k = 0; k < n; ++k) {
      const R8 zz = 1 - (2 * k + 1.0) / n, rr = std::sqrt(1 - zz * zz), t = golden * k;
      const R8 px = v[i].x + big[i] * rr * std::cos(t), py = v[i].y + big[i] * rr * std::sin(t),
               pz = v[i].z + big[i] * zz;
      bool hidden = false;
      for (std::size_t j = 0; j < v.size() && !hidden; ++j) {
        if (j == i) continue;
        const R8 dx = px - v[j].x, dy = py - v[j].y, dz = pz - v[j].z;
        hidden = dx * dx + dy * dy + dz * dz < big[j] * big[j];
      }
      free += hidden ? 0 : 1;
    }
    out[i] = 4 * PI * big[i] * big[i] * free / n;
  }
  return out;
}

TEST_F(Surface, CrowdedClusterAgreesWithDensePoints) {
  // Forty spheres of two sizes in a 9 A box: every circle meets many others,
  // so arc lists fill up and are compressed.
  std::mt19937 gen(7);
  std::uniform_real_distribution<R8> u(0.0, 9.0);
  std::vector<Atom> v;
  std::vector<R8> big;
  for (int i = 0; i < 40; ++i) {
    v.push_back({u(gen), u(gen), u(gen), i % 3 == 0 ? I8{2} : I8{1}});
    big.push_back((i % 3 == 0 ? 0.5 : 1.5) + 1.6);
  }
  atoms(v);
  const std::string out = run("ACCUracy=0.005 END");
  const std::vector<R8> want = point_areas(v, big, 40000);
  R8 total = 0, want_total = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(cnstd.RMSD[i + 1], want[i], std::max(0.02 * want[i], 0.5)) << "atom " << i + 1;
    total += cnstd.RMSD[i + 1];
    want_total += want[i];
  }
  EXPECT_NEAR(total, want_total, 0.005 * want_total);
  EXPECT_FALSE(has_line(out, "         measures-of-arc=     0 and     0")) << out;
}

TEST_F(Surface, ACircleWithMoreDisjointArcsThanItsListHoldsStopsTheRun) {
  // Sixteen small spheres around the equator of a large one, each just
  // reaching it and apart from the others on its circle: sixteen disjoint
  // arcs in the planes near the equator.
  std::vector<Atom> v = {{0, 0, 0}};
  for (int k = 0; k < 16; ++k) v.push_back({5.1 * std::cos(k * PI / 8), 5.1 * std::sin(k * PI / 8), 0.0, 2});
  atoms(v);
  // The stop's lines go to standard output; the death test reads standard error.
  const auto stop = [] {
    feed("END\n");
    ::dup2(2, 1);
    surfac();
  };
  EXPECT_EXIT(stop(), testing::ExitedWithCode(1), "0ERROR IN SURFA1 - ATOM     1 HAS MORE THAN  15 CONTACTS");
}

// The section run through the partner lists against the plain scan over all
// pairs of each plane: the same counts and every area to the last bit.
SectionCounts expect_plain_scan(const std::vector<R8>& x, const std::vector<R8>& y, const std::vector<R8>& z,
                                const std::vector<R8>& r, R8 accuracy, R8 probe, bool contact) {
  const auto n = static_cast<I8>(x.size());
  std::vector<R8> fast(n), plain(n);
  const SectionCounts a = surfa2(n, x.data(), y.data(), z.data(), r.data(), accuracy, probe, fast.data(), contact);
  const SectionCounts b =
      surfa2_all_pairs(n, x.data(), y.data(), z.data(), r.data(), accuracy, probe, plain.data(), contact);
  EXPECT_EQ(a.planes, b.planes);
  EXPECT_EQ(a.dropped, b.dropped);
  EXPECT_EQ(a.compressed, b.compressed);
  for (I8 i = 0; i < n; ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast[i]), std::bit_cast<std::uint64_t>(plain[i])) << "atom " << i + 1;
  return a;
}

// The partner lists must change only the cost: the areas and counts of the
// plain scan over all pairs of each plane, to the last bit, on clusters with
// tied extents, coincident atoms, one sphere around many, and atoms so far
// apart that the grid's columns widen.
TEST(SurfaceSections, PartnerListsGiveThePlainScanBitForBit) {
  std::mt19937 gen(11);
  struct Case {
    int n;
    R8 density, accuracy, probe;
    bool contact;
  };
  const Case cases[] = {{60, 0.05, 0.013, 1.6, false},
                        {400, 0.08, 0.05, 1.4, true},
                        {800, 0.1, 0.013, 1.6, false},
                        {800, 0.1, 0.03, 0.0, false}};
  for (const Case& c : cases) {
    std::uniform_real_distribution<R8> u(0.0, std::cbrt(c.n / c.density));
    std::vector<R8> x, y, z, r;
    for (int i = 0; i < c.n; ++i) {
      R8 p[3] = {u(gen), u(gen), u(gen)};
      if (i % 7 == 3)
        for (R8& v : p) v = std::round(v);  // equal lower extents and exact ties
      if (i % 29 == 5) p[0] = x.back(), p[1] = y.back(), p[2] = z.back();
      x.push_back(p[0]), y.push_back(p[1]), z.push_back(p[2]);
      r.push_back(std::array<R8, 4>{0.2, 1.1, 1.7, 2.0}[gen() % 4]);
    }
    r[c.n / 2] = 6.0;     // one sphere around many
    x[c.n - 1] += 1.0e4;  // far from the rest: wide columns
    EXPECT_GT(expect_plain_scan(x, y, z, r, c.accuracy, c.probe, c.contact).compressed, 0) << c.n;
  }
}

// Passing over empty planes must leave every plane height the sum that
// stepping one by one gives: across binades, through the binade where
// adding dz is a tie for every plane, at heights where dz is half a spacing
// of the doubles or less, and up to the last plane.
TEST(SurfaceSections, SkippedPlanesHaveTheHeightsOfPlanesTakenOneByOne) {
  struct Case {
    R8 h, dz, below;
    I8 k, last;
  };
  const R8 inf = std::numeric_limits<R8>::infinity();
  std::vector<Case> cases = {
      {0.0, 0.31, 3.0e5, 0, I8{1} << 40},
      {0.0, 0.25 + std::ldexp(1.0, -33), std::ldexp(1.0, 21) + 5, 0, I8{1} << 40},  // ties in [2^20, 2^21)
      {0.0, 0.16, inf, 7, 2000007},
      {std::ldexp(1.0, 46) - 1.0e5, 0.3016, inf, 0, 1000000},  // steps of 39/128, then 38/128 past 2^46
      {std::ldexp(1.0, 60), 1.0, inf, 0, 1000},         // h grows no more
      {std::ldexp(1.0, 53) + 2, 1.0, inf, 0, 1000},     // one tie rounded up to even, then h stays
      {std::ldexp(1.0, 53) + 4, 3.0, 1.0e17, 0, 1000},  // ties, rounded up and down in turn
      {123.456, 0.1, 123.5, 3, 10},
      {0.0, 0.31, std::numeric_limits<R8>::quiet_NaN(), 0, 100},
  };
  // Into the tie binade from below, at either parity of the first height there.
  for (int i = 0; i < 8; ++i)
    cases.push_back({std::ldexp(1.0, 20) - 3.0 - i * std::ldexp(1.0, -33), 0.25 + std::ldexp(1.0, -33),
                     std::ldexp(1.0, 20) + 1.0e3, 0, I8{1} << 40});
  std::mt19937 gen(5);
  for (int t = 0; t < 40; ++t) {
    const R8 dz = std::exp(std::uniform_real_distribution<R8>(std::log(1e-3), std::log(2.0))(gen));
    const R8 h = std::uniform_real_distribution<R8>(0.0, 1.0e5)(gen);
    cases.push_back({h, dz, h + dz * std::uniform_real_distribution<R8>(0.0, 2.0e5)(gen), 0, I8{1} << 40});
  }
  for (const Case& c : cases) {
    R8 h = c.h, plain_h = c.h;
    I8 k = c.k, plain_k = c.k;
    skip_planes(h, k, c.last, c.dz, c.below);
    while (plain_k < c.last && plain_h + c.dz < c.below) plain_h += c.dz, ++plain_k;
    EXPECT_EQ(k, plain_k) << c.h << " " << c.dz << " " << c.below;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(h), std::bit_cast<std::uint64_t>(plain_h)) << c.h << " " << c.dz;
  }
}

// Atoms in groups far apart along z, a lone atom and a large sphere among
// them: the planes between the groups cut nothing, and passing over them
// must give the areas and counts of the plain scan through every plane.
TEST(SurfaceSections, EmptyStretchesOfPlanesGiveThePlainScanBitForBit) {
  std::mt19937 gen(13);
  struct Case {
    R8 accuracy, probe;
    bool contact;
    std::vector<R8> offsets;  // along z, one group each
  };
  const Case cases[] = {{0.05, 1.6, false, {0.0, 2.5e3, 4.0e5}},
                        {0.013, 1.4, true, {-3.0e5, 0.0, 17.0}},
                        {0.2, 0.0, false, {0.0, 9.0e5, 9.0e5 + 40.0}}};
  std::uniform_real_distribution<R8> u(0.0, 8.0);
  for (const Case& c : cases) {
    std::vector<R8> x, y, z, r;
    for (const R8 off : c.offsets)
      for (int i = 0; i < 25; ++i) {
        x.push_back(u(gen)), y.push_back(u(gen)), z.push_back(off + u(gen));
        r.push_back(std::array<R8, 3>{0.9, 1.5, 1.9}[gen() % 3]);
      }
    x.push_back(4.0), y.push_back(4.0), z.push_back(0.5 * (c.offsets[0] + c.offsets[1])), r.push_back(1.5);
    r[3] = 12.0;
    expect_plain_scan(x, y, z, r, c.accuracy, c.probe, c.contact);
  }
}

// One atom 2^33 A below a cluster (where a failed embedding can leave one):
// the planes between them are passed over, so the run takes the time of the
// cluster alone. With radii, probe and spacing that are short binary
// fractions every height is exact, and the planes fall on the cluster where
// they fall without the far atom once the cluster is placed so that its
// heights above the lowest sphere agree modulo the spacing: the far atom
// gets the slab sum of a lone sphere and the cluster the areas it has alone,
// to the last bit.
TEST(SurfaceSections, AnAtomFarBelowChangesNoOtherArea) {
  constexpr R8 PROBE = 1.5, ACCURACY = 1.0 / 16;  // spacing 2 (1.5 + 1.5) / 16 = 0.375
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> grid(0, 512);  // 1/64 A steps over 8 A
  std::vector<R8> x, y, z, r;
  for (int i = 0; i < 30; ++i) {
    x.push_back(grid(gen) / 64.0), y.push_back(grid(gen) / 64.0), z.push_back(grid(gen) / 64.0 + i / 4096.0);
    r.push_back(i % 2 ? 1.5 : 2.0);
  }
  // The lowest sphere's lower end at -1.625: the cluster's own shift is then
  // 1.5 + 1.625, the far atom's 2^33 + 3, and the difference, 2^33 - 0.125,
  // is (2^36 - 1) / 3 spacings.
  R8 lowest = z[0] - r[0];
  for (std::size_t i = 1; i < z.size(); ++i) lowest = std::min(lowest, z[i] - r[i]);
  for (R8& v : z) v += -1.625 - lowest;
  const auto n = static_cast<I8>(x.size());
  std::vector<R8> alone(n);
  surfa2(n, x.data(), y.data(), z.data(), r.data(), ACCURACY, PROBE, alone.data(), false);
  x.push_back(1.0), y.push_back(2.0), z.push_back(-std::ldexp(1.0, 33)), r.push_back(1.5);
  std::vector<R8> with(n + 1);
  const SectionCounts c = surfa2(n + 1, x.data(), y.data(), z.data(), r.data(), ACCURACY, PROBE, with.data(), false);
  EXPECT_GT(c.planes, std::ldexp(1.0, 34));
  EXPECT_EQ(with[n], single(1.5, PROBE, ACCURACY));
  for (I8 i = 0; i < n; ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(with[i]), std::bit_cast<std::uint64_t>(alone[i])) << "atom " << i + 1;
}

TEST(Sortag, SortsAscendingAndTagsThePlacesTheValuesCameFrom) {
  std::mt19937 gen(3);
  for (int n : {0, 1, 2, 3, 4, 7, 100, 1000}) {
    std::vector<R8> v(n);
    for (R8& x : v) x = static_cast<R8>(gen() % 17);  // many equal values
    std::vector<R8> s = v;
    std::vector<I8> tag(n);
    sortag(s.data(), n, tag.data());
    std::vector<bool> seen(n, false);
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        EXPECT_LE(s[k - 1], s[k]);
      }
      EXPECT_EQ(s[k], v[tag[k]]);
      EXPECT_FALSE(seen[tag[k]]);
      seen[tag[k]] = true;
    }
  }
}

}  // namespace
