// DO with a Fourier transform: cutting the expression at FT, and the
// transforms on split and unsplit grids of a space group with a unit that
// reaches below the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/map_ft.hpp"
#include "engine/xray/maps/xdo_ft.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"
#include "tests/unit/xray_reflections/xdo_compile.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R4;
using qvx_test::has_line;

using qvx_test::xdo_compile;

std::string words(const qvx::RpnProgram& p) {
  std::string s;
  for (const qvx::RpnItem& it : p.items()) s += (s.empty() ? "" : " ") + it.rpn[0];
  return s;
}

struct Ft : qvx_test::XrayBlockTest {};

// The argument is what lies between the last item below the transform's
// level and the FT item; the object takes the transform's place at its level.
TEST_F(Ft, CutAtTheTransform) {
  qvx_test::xray_block("A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END "
                       "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END END "
                       "DECLare NAME=MAP1 DOMAin=REAL END DECLare NAME=MAP2 DOMAin=REAL END END");
  const struct {
    const char* text;
    const char* argument;
    const char* outer;
  } cases[] = {
      {"FT(FOBS)", "FOBS", "MAP1"},
      {"2*FT(FCALC) - MAP2", "FCALC", "CONS MAP1 * MAP2 -"},
      {"MAP2 + 3*FT(FOBS + 2*FCALC)", "FOBS CONS FCALC * +", "MAP2 CONS MAP1 * +"},
      {"FT(FOBS) + MAP1", "FOBS", "MAP1 MAP1 +"},
  };
  for (const auto& c : cases) {
    qvx::RpnProgram prog = xdo_compile(c.text);
    qvx::RpnProgram outer;
    const I8 level = std::find_if(prog.item.begin(), prog.item.end(), [](auto& it) { return it.is("FT"); })->rpnlev;
    qvx::xdo_cut_at_ft(prog, outer, "MAP1", qvx::Code2("DP"), qvx::Code2("MP"));
    EXPECT_EQ(words(prog), c.argument) << c.text;
    EXPECT_EQ(prog.domain, "SF") << c.text;
    EXPECT_EQ(words(outer), c.outer) << c.text;
    const auto obj = std::find_if(outer.item.begin(), outer.item.begin() + outer.rpnn,
                                  [](auto& it) { return it.is("MAP1"); });
    EXPECT_EQ(obj->rpnlev, level) << c.text;
    EXPECT_EQ(obj->rpndom, "MP") << c.text;
    EXPECT_EQ(outer.domain, "MP") << c.text;
  }
}

// P2(1) with a unit that starts at a = -NA/4: random non-centric reflections,
// none equivalent to another, go to the map and back, on the whole grid and
// on the same grid split into sublattices, Hermitian and anomalous.
struct Transform : qvx_test::XrayBlockTest {
  std::vector<R4> map_real() const { return map_part(qvx::ixcryst.map_real_heap); }
  std::vector<R4> map_imag() const { return map_part(qvx::ixcryst.map_imag_heap); }
  static std::vector<C8> fcalc() {
    const C8* v = qvx::hp<C8>(qvx::ixcryst.obj_heap[qvx::find_object("FCALC") - 1]);
    return {v, v + qvx::ixcryst.refl_count};
  }
  static std::vector<R4> map_part(const I8* heap) {
    const I8 m = qvx::find_map("MAP1") - 1;
    const I8 n = heap == qvx::ixcryst.map_real_heap ? qvx::ixcryst.brick_points : qvx::ixcryst.map_imag_points;
    const R4* p = qvx::hp<R4>(heap[m]);
    return {p, p + n};
  }
  // The sublattice factors of the grid: the smallest prime of each count,
  // keeping the third sublattice even for Hermitian data.
  static void split(bool hermitian) {
    const I8 grid[3] = {qvx::ixcryst.NA, qvx::ixcryst.NB, qvx::ixcryst.NC};
    for (int i = 0; i < 3; ++i) {
      const I8 n = grid[i];
      I8 f = 2;
      while (n % f != 0) ++f;
      if (i == 2 && hermitian && (n / f) % 2 != 0) f = 1;
      qvx::ixcryst.fft_factor[i] = f;
      qvx::ixcryst.sublattice[i] = n / f;
    }
  }
  void setup(bool hermitian) {
    std::string text = std::string("A=10 B=12 C=14 BETA=100 SYMMetry=(-X,Y+1/2,-Z) ") +
                       (hermitian ? "" : "ANOMalous=TRUE ") +
                       "REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END "
                       "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END\n";
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> amp(1.0, 100.0), phase(0.0, 360.0);
    for (int h = 1; h <= 3; ++h)
      for (int k = hermitian ? 1 : -3; k <= 3; ++k)
        for (int l = -3; l <= 3; ++l)
          if (k != 0)
            text += "INDE " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + " FOBS " +
                    std::to_string(amp(gen)) + " " + std::to_string(phase(gen)) + "\n";
    text += "END MAPResolution=1.5 ASYMmetric=(-1/4<=X<3/4 and 0<=Y<1/2 and 0<=Z<1) "
            "DECLare NAME=MAP1 DOMAin=REAL END END";
    qvx_test::xray_block(text);
  }
};

TEST_F(Transform, SplitGridsGiveTheValuesOfTheWholeGridAndTheInverseReturnsTheData) {
  for (const bool hermitian : {true, false}) {
    SCOPED_TRACE(hermitian ? "Hermitian" : "anomalous");
    qvx_test::xray_block("RESEt END");
    setup(hermitian);
    qvx_test::xray_block("DO (MAP1 = FT(FOBS)) (ALL) DO (FCALC = FT(MAP1)) (ALL) END");
    ASSERT_EQ(qvx::ixcryst.fft_factor[0] * qvx::ixcryst.fft_factor[1] * qvx::ixcryst.fft_factor[2], 1);
    ASSERT_LT(qvx::ixcryst.brick_low[0], 0);
    const std::vector<R4> re = map_real(), im = map_imag();
    const std::vector<C8> f = fcalc();
    const I8 n = qvx::ixcryst.refl_count;
    const C8* fobs = qvx::hp<C8>(qvx::ixcryst.obj_heap[qvx::find_object("FOBS") - 1]);
    for (I8 i = 0; i < n; ++i) EXPECT_LT(std::abs(f[i] - fobs[i]), 1e-4 * std::abs(fobs[i])) << i;

    split(hermitian);
    qvx::timer.timer = 1;
    const std::string out = qvx_test::xray_block("DO (MAP1 = FT(FOBS)) (ALL) DO (FCALC = FT(MAP1)) (ALL) END");
    qvx::timer.timer = 0;
    EXPECT_NE(out.find(" XDOFT: CPU-time:  transformation2="), std::string::npos) << out;
    EXPECT_NE(out.find(" XDOIFT: CPU-time:  FFT="), std::string::npos) << out;
    const R4 top = *std::max_element(re.begin(), re.end(), [](R4 a, R4 b) { return std::abs(a) < std::abs(b); });
    const std::vector<R4> re2 = map_real(), im2 = map_imag();
    for (std::size_t k = 0; k < re.size(); ++k) EXPECT_NEAR(re2[k], re[k], 1e-5 * std::abs(top)) << k;
    if (!hermitian) {
      for (std::size_t k = 0; k < im.size(); ++k) EXPECT_NEAR(im2[k], im[k], 1e-5 * std::abs(top)) << k;
    }
    const std::vector<C8> f2 = fcalc();
    for (I8 i = 0; i < n; ++i) EXPECT_LT(std::abs(f2[i] - f[i]), 1e-5 * std::abs(f[i])) << i;
  }
}

// The inverse keeps the images of a split grid in a table, leaves terms of
// zero residues out of the phases and takes repeated phases from a cache; on
// every class of split grids (along one axis, and along every axis that
// splits) and on the whole grid it must give the values of forming every
// image and phase in full, bit for bit.
TEST_F(Transform, InverseEqualsItsPlainReferenceBitForBit) {
  for (const bool hermitian : {true, false}) {
    qvx_test::xray_block("RESEt END");
    setup(hermitian);
    qvx_test::xray_block("DO (MAP1 = FT(FOBS)) (ALL) END");
    const std::vector<R4> re = map_real(), im = map_imag();
    const I8 whole[3] = {qvx::ixcryst.NA, qvx::ixcryst.NB, qvx::ixcryst.NC};
    const struct {
      const char* name;
      bool axes[3];  // the axes split by their smallest prime
    } grids[] = {{"whole", {false, false, false}}, {"split along a", {true, false, false}},
                 {"split along every axis", {true, true, true}}};
    for (const auto& grid : grids) {
      SCOPED_TRACE(std::string(hermitian ? "Hermitian, " : "anomalous, ") + grid.name);
      split(hermitian);
      I8 classes = 1;
      for (int i = 0; i < 3; ++i) {
        if (!grid.axes[i]) qvx::ixcryst.fft_factor[i] = 1, qvx::ixcryst.sublattice[i] = whole[i];
        classes *= qvx::ixcryst.fft_factor[i];
      }
      ASSERT_EQ(classes > 1, grid.axes[0]);
      const I8 n = qvx::ixcryst.refl_count;
      std::vector<C8> fast(static_cast<std::size_t>(n)), plain(static_cast<std::size_t>(n));
      qvx::xdoift(re.data(), im.data(), fast.data());
      qvx::xdoift_plain(re.data(), im.data(), plain.data());
      ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(C8)), 0);
      // Not a vacuous equality: the values are the data's transform.
      EXPECT_GT(std::abs(fast[0]), 1.0);
    }
  }
}

// Zero data give a zero map wherever the unit is, whatever it held; the
// unsplit workers print their own timing lines.
TEST_F(Transform, ZeroDataClearTheMap) {
  setup(true);
  qvx::timer.timer = 1;
  const std::string out =
      qvx_test::xray_block("DO (MAP1 = 5) (ALL) DO (FCALC = 0) (ALL) DO (MAP1 = FT(FCALC)) (ALL) END");
  qvx::timer.timer = 0;
  EXPECT_NE(out.find(" XDOFT2: CPU-time:  transformation1="), std::string::npos) << out;
  const I8* mask = qvx::hp<I8>(qvx::ixcryst.asu_index_heap);
  const std::vector<R4> re = map_real();
  for (std::size_t k = 0; k < re.size(); ++k) {
    if (mask[k] != 0) {
      ASSERT_EQ(re[k], 0.0F) << k;
    }
  }
}

// A map expression as the argument, in a run whose unit was never built: the
// unit comes first, so the work map has its size. F(1,0,0) of rho = a on the
// 10-point grid is 100 * 10 / (exp(2 pi i / 10) - 1): amplitude 1000 / (2 sin
// 18 degrees), phase -108 degrees.
TEST_F(Transform, MapExpressionArgumentOnAFreshUnit) {
  qvx_test::xray_block("A=10 B=10 C=10 REFLection DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END "
                       "INDE 1 0 0 FCALC 0 0 INDE 2 0 0 FCALC 0 0 END MAPResolution=3 "
                       "DO (FCALC = FT(A)) (ALL) END");
  ASSERT_EQ(qvx::ixcryst.NA, 10);
  const std::vector<C8> f = fcalc();
  EXPECT_NEAR(std::abs(f[0]), 1000.0 / (2.0 * std::sin(M_PI / 10.0)), 1e-3);
  EXPECT_NEAR(std::arg(f[0]) * 180.0 / M_PI, -108.0, 1e-4);
  EXPECT_NEAR(std::abs(f[1]), 1000.0 / (2.0 * std::sin(M_PI / 5.0)), 1e-3);
}

// A map made while the data were Hermitian has no room for an imaginary
// part: switching to anomalous data drops it even before any reflection is
// read, so the transform gets a complex map of the right size.
TEST_F(Transform, AnomalousSwitchWithoutReflectionsDropsRealOnlyMaps) {
  qvx_test::xray_block("A=10 B=10 C=10 MAPResolution=3 DECLare NAME=MAP1 DOMAin=REAL END "
                       "DO (MAP1 = 1) (ALL) END");
  ASSERT_EQ(qvx::ixcryst.map_imag_points, 1);
  const std::string out = qvx_test::xray_block("ANOMalous=TRUE END");
  EXPECT_TRUE(has_line(out, " XRMAPR: symmetry or unitcell changed. Real space obj. deleted.")) << out;
  EXPECT_EQ(qvx::ixcryst.map_real_heap[qvx::find_map("MAP1") - 1], 0);
  qvx_test::xray_block("REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END INDE 1 0 0 FOBS 1000 0 END "
                       "DO (MAP1 = FT(FOBS)) (ALL) END");
  ASSERT_EQ(qvx::ixcryst.map_imag_points, qvx::ixcryst.brick_points);
  const std::vector<R4> im = map_imag();
  EXPECT_NEAR(im[2], -std::sin(2 * M_PI * 0.2), 1e-6) << "rho = exp(-2 pi i a / 10) at a = 2";
}

}  // namespace
