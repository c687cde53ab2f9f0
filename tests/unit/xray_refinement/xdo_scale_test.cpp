// SCALE of DO against the fixed-scale routine of the scaling engine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/refinement/scaling.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

struct XdoScale : qvx_test::XrayBlockTest {};

// SCALE adds up every bin's sums in one pass over the elements. Its K per
// bin are those of the fixed-scale routine over each bin's reflections in
// turn, bit for bit, and so are its reports: here the lowest-resolution bin
// has no observed amplitude and keeps the K fitted before it.
TEST_F(XdoScale, OnePassGivesTheFitOfEachBinInTurn) {
  std::string text = "A=30 B=40 C=50 BINResolution 25 2.5 BINs=6 REFLection\n"
                     "DECLare NAME=FX DOMAin=RECI TYPE=COMP END DECLare NAME=FY DOMAin=RECI TYPE=COMP END\n"
                     "DECLare NAME=W DOMAin=RECI TYPE=REAL END\n";
  int i = 0;
  for (int h = 0; h < 10; ++h)
    for (int k = 0; k < 10; ++k)
      for (int l = 1; l < 10; ++l, ++i) {
        const bool low = h * h / 900.0 + k * k / 1600.0 + l * l / 2500.0 < 0.049;  // bin 6 lies below 0.0487
        text += "INDE " + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + " FX " +
                std::to_string(low ? 0.0 : 3.0 + (i * 37 % 101) / 7.0) + " " + std::to_string(i * 13 % 360) +
                " FY " + std::to_string(1.0 + (i * 53 % 89) / 3.0) + " " + std::to_string(i * 29 % 360) + "\n";
      }
  qvx_test::xray_block(text + "END END");
  const std::string out = qvx_test::xray_block("DO (W = SCALE(FX, FY)) (ALL) END");

  const I8 n = qvx::ixcryst.refl_count;
  std::vector<I8> list(static_cast<std::size_t>(n)), bins(static_cast<std::size_t>(n)), pos;
  for (I8 r = 0; r < n; ++r) list[r] = r + 1;
  const qvx::BinFrame fr = qvx::xdo_bin_frame();
  qvx::xdobinpp(n, list.data(), fr, bins.data());
  const I8 ptr[2] = {qvx::ixcryst.obj_heap[qvx::find_object("FX") - 1],
                     qvx::ixcryst.obj_heap[qvx::find_object("FY") - 1]};
  const I8 type[2] = {1, 1}, set_number[2] = {1, 2};
  C8 vals[2];
  qvx::ScaleSets s;
  s.nsets = 2;
  s.set_number = set_number;
  s.ptr = ptr;
  s.type = type;
  s.labels = "Y     X     ";
  s.h = qvx::hp<I8>(qvx::ixcryst.refl_h_heap);
  s.k = qvx::hp<I8>(qvx::ixcryst.refl_k_heap);
  s.l = qvx::hp<I8>(qvx::ixcryst.refl_l_heap);
  s.metric = qvx::dxcryst.xrtr;
  s.vals = vals;
  const R8 p[4] = {-1.0, 0.0, 1.0, 0.0};
  qvx::ScaleFactors f;
  testing::internal::CaptureStdout();
  for (I8 b = 1; b <= fr.nbin; ++b) {
    pos.clear();
    for (I8 r = 0; r < n; ++r)
      if (bins[r] == b) pos.push_back(r + 1);
    qvx::ScaleSums sums;
    I8 err = 0;
    if (!pos.empty()) qvx::xscffko(s, p, static_cast<I8>(pos.size()), pos.data(), f, sums, err);
    EXPECT_EQ(qvx_test::symbol_value("K_BIN" + std::to_string(b)), pos.empty() ? 1.0 : f.ffk) << b;
  }
  const std::string want = testing::internal::GetCapturedStdout();
  EXPECT_EQ(qvx_test::count(want, " %XSCALE-error: sum over \"observed\" data is zero"), 1);
  EXPECT_EQ(qvx_test::count(out, " %XSCALE-error: sum over \"observed\" data is zero"), 1) << out;
}

}  // namespace
