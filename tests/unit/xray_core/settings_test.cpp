// The bin partition and its two limits, and the FFT parameters of the XFFT
// block with the values it refuses or clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/records.hpp"
#include "engine/xray/core/bins.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::I8;
using qvx::R8;

// Feeds XRAY blocks with bin, resolution and FFT words and checks what reaches the shared records,
// the exported symbols and the printed output. Limits are entered as d-spacings, kept as 1/d with
// a small widening, and turned into shell boundaries in 1/d^2, so a changed bin count or limit has
// to rebuild the shells. Invalid input is either clamped with a message or leaves the former value
// in place. The FFT settings also affect existing maps, which a new grid makes obsolete.
std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

struct Settings : qvx_test::XrayBlockTest {};

TEST_F(Settings, BinCountIsClampedAndTheShellsFollowIt) {
  std::string out = xray("BINs=0 END");
  EXPECT_NE(out.find(" number of bins must be larger than 0.  Reset to 1. "), std::string::npos) << out;
  EXPECT_EQ(qvx::ixcryst.bin_count, 1);
  EXPECT_EQ(qvx_test::symbol_value("BIN_NUMBER"), 1.0);
  out = xray("BINS=1000 END");
  EXPECT_NE(out.find(" number of bins exceeds maximum.  Reset to maximum.  "), std::string::npos) << out;
  EXPECT_EQ(qvx::ixcryst.bin_count, 999);
  // The count stays at the 999 left by the clamp above, not at a default.
  out = xray("MBINs=x END");
  EXPECT_EQ(qvx::ixcryst.bin_count, 999) << "a malformed number changes nothing";

  // Without limits only the number changes; with limits the shells follow.
  xray("BIN=4 BINResolution 10 2 END");
  // Shells run from high to low resolution: index 0 holds 1/2^2 = 0.25 and the last index 1/10^2 =
  // 0.01. The widening of the limits shifts these by about 1e-10 at most, hence the tolerance of
  // 1e-9.
  EXPECT_NEAR(qvx::dxcryst.bin_shell[4], 0.01, 1e-9);
  xray("BIN=2 END");
  // The low-resolution end has moved from index 4 to index 2 although no limits were given again,
  // so the stored ones were reused.
  EXPECT_NEAR(qvx::dxcryst.bin_shell[2], 0.01, 1e-9);
  EXPECT_NEAR(qvx::dxcryst.bin_shell[0], 0.25, 1e-9);
}

TEST_F(Settings, ResolutionLimitsInEitherOrderAndTheirEdgeCases) {
  struct Case {
    const char* limits;
    R8 low, high;  // in 1/d, before the widening by 1e-10
    const char* low_symbol;
    const char* message;
  };
  // The word INFInity reads as -1e-10 and a number that overflows to infinity as 0, so after
  // widening the low limit is -2e-10 or -1e-10. In the last case 0.005 is raised to 0.01, giving
  // 1/d = 100 as the high limit.
  const Case cases[] = {
      {"INFInity 2.0", 0.0 - 1e-10, 0.5, "INFINITY", nullptr},
      {"2.0 INFInity", 0.0 - 1e-10, 0.5, "INFINITY", nullptr},
      {"inf 2.0", 0.0, 0.5, "INFINITY", nullptr},
      {"2.0 1e400", 0.0, 0.5, "INFINITY", nullptr},
      {"= 10 2", 0.1, 0.5, "10", nullptr},
      {"INFInity INFInity", -1e-10, 0.0, "INFINITY", "high resolution limit cant be infinity - set to 10000. "},
      {"0.005 10", 0.1, 100.0, "10", "resolution limit too small - set to 0.01. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    const std::string out = xray(std::string("BINResolution ") + c.limits + " END");
    // The tolerance is far below 1e-10, so a missing or doubled widening fails the check.
    EXPECT_NEAR(qvx::dxcryst.binres_low, c.low - 1e-10, 1e-15);
    // A high value of 0.0 in the table marks the case of two infinite limits, where 10000 is
    // stored as it is, without the widening.
    const R8 high = c.high == 0.0 ? 10000.0 : c.high + 1e-10;
    EXPECT_NEAR(qvx::dxcryst.binres_high, high, 1e-15);
    EXPECT_EQ(qvx_test::symbol_text("BIN_RESOLUTION_LOW"), c.low_symbol);
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_TRUE(qvx::lxcryst.binres_set);
  }
}

TEST_F(Settings, TheListingShowsEveryFiniteLimit) {
  std::string out = xray("BINResolution ? END");
  EXPECT_TRUE(qvx_test::has_line(out, " BINResolution is not set.")) << out;
  out = xray("BINs=13 BINResolution 10 2 BINResolution ? END");
  EXPECT_TRUE(qvx_test::has_line(out, " BINRESolution:   10.00 to    2.00")) << out;
  // 14 limits: twelve on the first line, from the low-resolution end.
  const std::size_t at = out.find(" BINRESolution:   10.00");
  // Twelve fields of six characters make the 72 taken here. The limits divide 1/d^3 evenly: from
  // 0.001 to 0.125 in 13 steps of about 0.00954, so the second is 0.01054, or d = 4.56.
  const std::string first = out.substr(out.find('\n', at) + 1, 72);
  EXPECT_EQ(first, " 10.00  4.56  3.68  3.23  2.94  2.74  2.58  2.45  2.35  2.26  2.18  2.11") << out;
  EXPECT_TRUE(qvx_test::has_line(out, "  2.05  2.00")) << out;

  out = xray("BINs=2 BINResolution INFInity 2 BINResolution ? END");
  EXPECT_TRUE(qvx_test::has_line(out, " BINRESolution range: INFInity to    2.00")) << out;
  // With the low end at 1/d^3 near 0 and the high end at 0.125, the middle limit is 0.0625, or d =
  // 2.52. Two bins have three limits, but just the two finite ones are printed.
  EXPECT_TRUE(qvx_test::has_line(out, "  2.52  2.00")) << "the infinite end is not listed\n" << out;
}

// A resolution limit is INFInity (any word beginning with INFI, in any case),
// a finite d-spacing, or a number that reads as +infinity (d infinite, 1/d
// 0); NaN and -infinity are read errors, and the 0 the reader leaves is the
// smallest limit.
TEST_F(Settings, ResolutionLimitsAreInfinityOrFiniteNumbers) {
  // The word gives this slightly negative 1/d, whereas a number read as infinite gives exactly 0,
  // so the two stay distinguishable. Three letters, as in inf, are too short for the word and are
  // read as a number.
  constexpr R8 infinite = -1e-10;
  const struct {
    const char* words;
    R8 s;
    bool read_error;
  } cases[] = {
      {"INFInity", infinite, false}, {"= INFI", infinite, false}, {"Infinity", infinite, false},
      {"infinite", infinite, false}, {"2.5", 0.4, false},         {"1e-400", 100.0, false},
      {"inf", 0.0, false},           {"= 1e400", 0.0, false},     {"+Inf", 0.0, false},
      {"NaN", 100.0, true},          {"-inf", 100.0, true},       {"-1e400", 100.0, true},
  };
  for (const auto& c : cases) {
    qvx_test::feed(std::string(c.words) + "\n");
    testing::internal::CaptureStdout();
    const R8 s = qvx::read_resolution_limit("P=", "R=");
    const std::string out = testing::internal::GetCapturedStdout();
    // The comparison is exact. 1e-400 underflows to 0 without a read error and ends at the
    // smallest limit, 0.01, hence 100; NaN reaches the same value but does report an error.
    EXPECT_EQ(s, c.s) << c.words;
    EXPECT_EQ(out.find(" %R=-ERR: real number expected:") != std::string::npos, c.read_error) << c.words << out;
  }
}

TEST_F(Settings, XfftClampsTheGridRefusesASmallPrimeAndKeepsMalformedValues) {
  struct Case {
    const char* block;
    R8 grid;
    I8 prime;
    I8 memory;
    const char* message;
  };
  // An out-of-range grid is clamped to the nearer bound, while a PRIMe below 2 leaves the old
  // value. Where a word appears twice, the first sets a valid value and the second is malformed,
  // so the result shows that the earlier setting survives rather than the default. MEMOry accepts
  // exponent notation: 2.5e5 becomes 250000.
  const Case cases[] = {
      {"GRID=0.6", 0.5, 5, 500000, " %XFFT-ERR: grid should be <0.5 and >0.0"},
      {"GRID=-0.1", 0.0, 5, 500000, " %XFFT-ERR: grid should be <0.5 and >0.0"},
      {"GRID=0.25 MEMOry=2.5e5", 0.25, 5, 250000, nullptr},
      {"PRIMe=1", 1.0 / 3.0, 5, 500000, "PRIMe must be at least 2."},
      {"PRIMe=7 PRIMe=x MEMOry=y", 1.0 / 3.0, 7, 500000, "integer number expected"},
      {"GRID=0.25 GRID=NaN MEMOry=1e400", 0.25, 5, 500000, " %GRIDsize=-ERR: real number expected:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    // Restores the defaults, a grid of 1/3, prime 5 and memory 500000, which the cases expect for
    // words they do not set; without it one case would inherit from the one before.
    qvx::xfftin();
    const std::string out = xray(std::string("FFT ") + c.block + " END END");
    EXPECT_EQ(qvx::coxfft.grid, c.grid);
    EXPECT_EQ(qvx::ioxfft.prime, c.prime);
    EXPECT_EQ(qvx::ioxfft.memory, c.memory);
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
  // A grid of 0 is refused when a grid is chosen.
  xray("FFT GRID=-0.1 END END");
  qvx::FftGrid g;
  const R8 cell[3] = {20, 20, 20};
  testing::internal::CaptureStdout();
  // The block stores the clamped 0 and carries on, so the refusal has to come from here, as a
  // false return with a message.
  EXPECT_FALSE(qvx::xfgrid(g, cell, 2.0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("FFT GRID must be above zero."), std::string::npos);
}

TEST_F(Settings, EveryGridWordDropsTheMaps) {
  // A map of eight points is set up by hand in the first slot, with the counts that normally
  // accompany it, so that the FFT block has something to drop.
  qvx::ixcryst.brick_points = 8;
  I8 nimag = 0;
  testing::internal::CaptureStdout();
  qvx::xmapal(qvx::ixcryst.map_real_heap[0], qvx::ixcryst.map_imag_heap[0], true, 8, nimag);
  testing::internal::GetCapturedStdout();
  qvx::ixcryst.map_imag_points = nimag;
  qvx::ixcryst.map_count = 1;
  // Cleared beforehand so that the flag found set at the end must come from the GRID word.
  qvx::lxcryst.asu_stale = 0;
  xray("FFT GRID=0.25 END END");
  EXPECT_EQ(qvx::ixcryst.map_real_heap[0], 0);
  EXPECT_TRUE(qvx::lxcryst.asu_stale);
}

}  // namespace
