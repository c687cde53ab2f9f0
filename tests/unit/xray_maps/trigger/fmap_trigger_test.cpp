// The consistency stops of the flag-map build against the asymmetric unit
// that EXPAnd saved: each must end the run with its report.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"

// A P1 crystal expanded, then a flag-map two-fold: the saved asymmetric unit
// is the whole cell, so the two-fold joins points that the unit keeps apart.
// The build must end with its consistency report instead of looping.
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

// The class count of the flag-map build against the unit EXPAnd saved for a
// two-fold on a 10^3 grid (520 points): a flag-map symmetry without the
// two-fold leaves every point independent and ends the run with a line that
// says which unit it misses, whether or not the crystal had an ASYMmetric
// unit; the two-fold itself builds.
struct UnitCase {
  const char* name;
  const char* crystal;  // words before EXPAnd
  const char* fmap;     // the FMAP statement
  int status;
  const char* line;  // a whole line of the output
};
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class FlagMapUnit : public testing::TestWithParam<UnitCase> {};

TEST_P(FlagMapUnit, ClassCountAgainstTheSavedUnit) {
  const UnitCase& c = GetParam();
  qvx_test::feed(std::string("A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3 SYMMetry=(-X,Y,-Z) ") +
                 c.crystal + " EXPAnd\n" + c.fmap + " END\n");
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
  EXPECT_EQ(status, c.status) << out;
  EXPECT_TRUE(qvx_test::has_line(out, c.line)) << out;
  if (c.status != 0) {
    EXPECT_TRUE(qvx_test::has_line(out, " %FMAP error encountered: Fatal Coding Error.")) << out;
  }
}

constexpr const char* MISSES_TWO_FOLD =
    " %FMAP-ERR: the FMAP symmetry does not reproduce the asymmetric unit of the group saved by EXPAnd (1000 "
    "independent grid points, the unit has 520).";

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagMapUnit,
    testing::Values(UnitCase{"NoUnitIdentityOnly", "", "FMAP USESymmetry=TRUE ACTIon=BUILd END", 1, MISSES_TWO_FOLD},
                    UnitCase{"UnitGivenIdentityOnly", "ASYMmetric=(0<=X<=1/2 and 0<=Y<1 and 0<=Z<1)",
                             "FMAP USESymmetry=TRUE ACTIon=BUILd END", 1, MISSES_TWO_FOLD},
                    UnitCase{"NoUnitTwoFold", "", "FMAP SYMMetry=(-X,Y,-Z) USESymmetry=TRUE ACTIon=BUILd END", 0,
                             " FMAP: Independent grid points =       520"}),
    [](const testing::TestParamInfo<UnitCase>& i) { return std::string(i.param.name); });
