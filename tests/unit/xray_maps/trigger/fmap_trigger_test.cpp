// A P1 crystal expanded, then a flag-map two-fold: the saved asymmetric unit
// is the whole cell, so the two-fold joins points that the unit keeps apart.
// The build must end with its consistency report instead of looping.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"

TEST(FlagMapTrigger, TwoFoldOverAWholeCellUnitIsReported) {
  qvx_test::feed(
      "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 EXPAnd\n"
      "FMAP SYMMetry=(-X,Y,-Z) USESymmetry=TRUE ACTIon=BUILd END END\n");
  qvx::stop_by_exception(true);
  testing::internal::CaptureStdout();
  int status = 0;
  try {
    qvx::xray();
  } catch (const qvx::EngineStop& e) {
    status = e.status;
  }
  qvx::stop_by_exception(false);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(qvx_test::has_line(out, " %FMAP error encountered: RHOMASK not consistent with local FMAP symmetry."))
      << out;
}
