// STATistics: the table file and the symbols per resolution bin, OVERall's
// single bin and the BINS bins restored after it, completeness, and the
// statements that compute nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx_test::symbol_value;
using qvx_test::xray_block;

struct Statistics : qvx_test::XrayBlockTest {
  // A fresh path in the scratch folder, quoted for OUTPut=.
  std::string file(const std::string& name) {
    path = qvx_test::scratch_dir() + "/" + name;
    std::remove(path.c_str());
    return "\"" + path + "\"";
  }
  std::string path;
};

// Four reflections in P1, a 10 A cube: d = 10, 5, 3.33 and 2.5 A.
const std::string R4 =
    "A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
    "INDE 1 0 0 FOBS 10 0 INDE 0 2 0 FOBS 20 90 INDE 0 0 3 FOBS 30 180 INDE 0 0 4 FOBS 40 0 END\n";

const std::string HEADER = " #bin | resolution range | #refl | \n";

// Whether the file is still open on one of the engine's units.
bool connected(std::string name) {
  qvx::I8 len = 0, unit = 0;
  bool opened = false, formatted = false, write = false;
  qvx::vinqre("FILE", name.data(), static_cast<qvx::I8>(name.size()), len, opened, formatted, write, unit);
  return unit > 0;
}

// The statement closes its table: complete on disk and no unit held.
TEST_F(Statistics, OverallTableSymbolsAndTheBinsRestored) {
  xray_block(R4 + "BINResolution 20 2 STATistics OVERall (AMPLITUDE(FOBS)) OUTPut=" + file("st.txt") + " END END");
  EXPECT_FALSE(connected(path));
  EXPECT_EQ(qvx_test::slurp(path), HEADER + "    1   2.00   20.00          4     25.0000\n");
  EXPECT_DOUBLE_EQ(symbol_value("EXPRESSION1"), 25.0);
  EXPECT_DOUBLE_EQ(symbol_value("REFLECTIONS"), 4.0);
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.NBINS"), 1.0);
  EXPECT_NEAR(symbol_value("STATISTICS.1.HIGH"), 2.0, 1e-6);
  EXPECT_NEAR(symbol_value("STATISTICS.1.LOW"), 20.0, 1e-5);
  // The eight shells of equal volume are back: the first inner bound lies an
  // eighth of the volume below the high limit.
  ASSERT_EQ(qvx::ixcryst.bin_count, 8);
  const double high = 0.5 + 1e-10, low = 0.05 - 1e-10;
  const double s1 = std::cbrt(high * high * high + (low * low * low - high * high * high) / 8.0);
  EXPECT_NEAR(qvx::dxcryst.bin_shell[1], s1 * s1, 1e-12);
  EXPECT_NEAR(qvx::dxcryst.bin_shell[8], low * low - 1e-10, 1e-12);
}

// Rows go from low to high resolution; symbol bin 1 is the highest.
TEST_F(Statistics, BinsListLowResolutionFirstAndSymbolsHighFirst) {
  xray_block(R4 + "BINResolution 20 2 BINs=2 STATistics (AMPLITUDE(FOBS)) (2) OUTPut=" + file("st2.txt") +
             " END END");
  EXPECT_EQ(qvx_test::slurp(path), HEADER +
                                       "    1   2.52   20.00          3     20.0000    2.0000\n"
                                       "    2   2.00    2.52          1     40.0000    2.0000\n");
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.1.NREF"), 1.0);
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.2.NREF"), 3.0);
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.1.VALUE"), 40.0);
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.2.VALUE"), 20.0);
  EXPECT_DOUBLE_EQ(symbol_value("EXPRESSION1"), 40.0);
  EXPECT_DOUBLE_EQ(symbol_value("EXPRESSION2"), 2.0);
  EXPECT_DOUBLE_EQ(symbol_value("REFLECTIONS"), 1.0);
}

// A selected reflection beyond the limits is counted in no bin.
TEST_F(Statistics, ReflectionsOutsideTheLimitsAreLeftOut) {
  const std::string out = xray_block(R4 + "BINResolution 20 3 STATistics OVERall (AMPLITUDE(FOBS)) END END");
  EXPECT_TRUE(qvx_test::has_line(
      out, " XSTATBIN-info: BINResolution range smaller than selection!  Elements outside range will be 0. "))
      << out;
  EXPECT_DOUBLE_EQ(symbol_value("REFLECTIONS"), 3.0);
  EXPECT_DOUBLE_EQ(symbol_value("EXPRESSION1"), 20.0);
}

TEST_F(Statistics, CompletenessOfAGeneratedSetAndAfterADeletion) {
  const std::string cell =
      "A=10 B=10 C=10 DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END GENErate INFInity 5 BINResolution INFInity 5\n";
  xray_block(cell + "STATistics OVERall (1) COMPleteness OUTPut=" + file("c.txt") + " END END");
  EXPECT_EQ(qvx_test::slurp(path), HEADER + "    1   5.00 infinity        17      1.0000    1.0000\n");
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.1.LOW"), 9999.9);
  xray_block("DELEte SELEction=(H=1 and K=0 and L=0) END STATistics OVERall (1) COMPleteness OUTPut=" +
             file("c2.txt") + " END END");
  EXPECT_EQ(qvx_test::slurp(path), HEADER + "    1   5.00 infinity        16      1.0000    0.9412\n");
  EXPECT_NEAR(symbol_value("EXPRESSION2"), 16.0 / 17.0, 1e-12);
  // Per bin: the lowest-resolution bin, which lost (1,0,0), holds 3 of (0,0,0)
  // and the three axial reflections; the others stay complete.
  xray_block("BINs=4 STATistics COMPleteness OUTPut=" + file("c3.txt") + " END END");
  EXPECT_EQ(qvx_test::slurp(path), HEADER +
                                       "    1   7.94 infinity         3      0.7500\n"
                                       "    2   6.30    7.94          6      1.0000\n"
                                       "    3   5.50    6.30          4      1.0000\n"
                                       "    4   5.00    5.50          3      1.0000\n");
}

// The completeness column visits every point of its index box, so a box that
// GENErate refuses is refused here too (100 A at 0.01 A: 64 TB of table; a
// cell of 1e38 A: a count beyond the integer range), with neither table nor
// symbols; the set's own cell at 2 A is still counted.
TEST_F(Statistics, CompletenessRefusesAnIndexBoxThatCannotBeHeld) {
  const struct {
    const char* words;
    const char* refusal;  // "" where the column is computed
  } cases[] = {
      {"A=100 B=100 C=100 BINResolution INFInity 0.01",
       " %PRRDAT-ERR: the unit cell and resolution give an index box of 8003600540027 reflections, more than can be "
       "held:"},
      {"A=1e38 BINResolution INFInity 0.01",
       " %PRRDAT-ERR: the unit cell and resolution give an index box of 8.02E+46 reflections, more than can be held:"},
      {"BINResolution INFInity 2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string out = xray_block(R4 + c.words + " STATistics OVERall COMPleteness OUTPut=" + file("big.txt") +
                                       " END END");
    if (*c.refusal == '\0') {
      EXPECT_EQ(out.find("-ERR"), std::string::npos) << out;
      EXPECT_GT(symbol_value("EXPRESSION1"), 0.0);
    } else {
      EXPECT_TRUE(qvx_test::has_line(out, c.refusal)) << out;
      EXPECT_EQ(qvx_test::slurp(path), "");
      EXPECT_TRUE(std::isnan(symbol_value("REFLECTIONS")));
    }
    xray_block("RESEt END");
  }
}

// Each refusal flags the statement: no table rows and no symbols.
TEST_F(Statistics, RefusedColumnsComputeNothing) {
  std::string many;
  for (int i = 0; i < 21; ++i) many += "(1) ";
  std::string items;  // more than 200 items in four columns
  std::string sum = "1";
  for (int i = 0; i < 30; ++i) sum += "+1";
  for (int i = 0; i < 4; ++i) items += "(" + sum + ") ";
  const struct {
    std::string columns, message;
  } cases[] = {
      {"(FOBS)", " %DO-ERR: Only type \"double precision\" allowed.:"},
      {"(FT(FOBS))", " %STATistics-ERR: No FT operations allowed for STATistics.:"},
      {"(1", " %DO-ERR: item cannot be interpreted or \")\" expected.:"},
      {many, " %XSTATS error encountered: Too many expressions specified."},
      {"COMPleteness " + many, " %XSTATS error encountered: Too many expressions specified."},
      {items, " %XSTATS error encountered: Too many expressions specified."},
  };
  for (const auto& c : cases) {
    const std::string out =
        xray_block(R4 + "BINResolution 20 2 STATistics " + c.columns + " OUTPut=" + file("r.txt") + " END END");
    EXPECT_TRUE(qvx_test::has_line(out, c.message)) << c.columns << "\n" << out;
    EXPECT_EQ(qvx_test::slurp(path), "") << c.columns;
    EXPECT_FALSE(connected(path)) << c.columns;
    EXPECT_TRUE(std::isnan(symbol_value("REFLECTIONS"))) << c.columns;
    xray_block("RESEt END");
  }
}

TEST_F(Statistics, NothingSelectedOrNoLimitsDeclareNothing) {
  xray_block(R4 + "BINResolution 20 2 STATistics SELEction=(L=99) (1) OUTPut=" + file("n.txt") + " END END");
  EXPECT_EQ(qvx_test::slurp(path), "");
  EXPECT_TRUE(std::isnan(symbol_value("REFLECTIONS")));
  xray_block("RESEt END");
  const std::string out = xray_block(R4 + "STATistics (1) OUTPut=" + file("n.txt") + " END END");
  EXPECT_TRUE(qvx_test::has_line(out, " %XSTATBIN error encountered:  Fatal error -- BINResolution not specified. "))
      << out;
  EXPECT_EQ(qvx_test::slurp(path), "");
  EXPECT_TRUE(std::isnan(symbol_value("REFLECTIONS")));
  // Without a column VALUE is 0; without OUTPut= only the symbols.
  xray_block("BINResolution 20 2 STATistics OVERall END END");
  EXPECT_DOUBLE_EQ(symbol_value("STATISTICS.1.VALUE"), 0.0);
  EXPECT_DOUBLE_EQ(symbol_value("REFLECTIONS"), 4.0);
}

}  // namespace
