// STAR reflection loops written by WRITe REFLection: the loop layout, the
// value texts of every kind of item, translation tables, line wrapping, and
// the items and statements that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx_test::xray_block;

struct Star : qvx_test::XrayBlockTest {
  // WRITe REFLection with these words into a fresh scratch file; its text.
  std::string write(const std::string& words) {
    out = xray_block("WRITe REFLection OUTPut=\"" + path() + "\" " + words + " END END");
    return qvx_test::slurp(path());
  }
  static std::string path() { return qvx_test::scratch_dir() + "/t.star"; }
  void SetUp() override {
    XrayBlockTest::SetUp();
    std::remove(path().c_str());
    // (1,0,0) 10/0, (0,2,0) 20/90, (0,0,3) 30/180, (0,0,4) 40/0; W and N
    // vary, G = W - 1.5i.
    xray_block(
        "A=10 B=10 C=10 REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END\n"
        "DECLare NAME=W DOMAin=RECI TYPE=REAL END DECLare NAME=N DOMAin=RECI TYPE=INTE END\n"
        "DECLare NAME=FCALC DOMAin=RECI TYPE=COMP END DECLare NAME=G DOMAin=RECI TYPE=COMP END\n"
        "INDE 1 0 0 FOBS 10 0 W 0 N 1 INDE 0 2 0 FOBS 20 90 W 0.05 N 0\n"
        "INDE 0 0 3 FOBS 30 180 W 1.5 N 7 INDE 0 0 4 FOBS 40 0 W -1234567 N 1 END\n"
        "DO (G = COMPLEX(W, -1.5)) (ALL) END");
  }
  std::string out;
};

std::string item(const std::string& label, const std::string& rest) {
  return "STAR LABEl=\"" + label + "\" " + rest + " END\n";
}

TEST_F(Star, IndicesAndAmplitudes) {
  EXPECT_EQ(write(item("_refln.index_h", "OBJEct=H") + item("_refln.index_k", "OBJEct=K") +
                  item("_refln.index_l", "OBJEct=L") + item("_refln.F_meas", "OBJEct=FOBS")),
            " loop_\n _refln.index_h\n _refln.index_k\n _refln.index_l\n _refln.F_meas\n"
            " 1 0 0 10.0000\n 0 2 0 20.0000\n 0 0 3 30.0000\n 0 0 4 40.0000\n");
}

// One column per case, the four reflections' texts on one line each.
TEST_F(Star, ValueTextsOfEveryKind) {
  const struct {
    std::string rest, values;
  } cases[] = {
      {"OBJEct=FOBS VALUe=AMPLitude", "10.0000 20.0000 30.0000 40.0000"},
      {"OBJEct=FOBS VALUe=PHASe", "0.999991E-10 1.57080 3.14159 0.999991E-10"},
      {"OBJEct=G VALUe=REAL", "0 0.500000E-01 1.50000 -0.123457E+07"},
      {"OBJEct=G VALUe=IMAG", "-1.50000 -1.50000 -1.50000 -1.50000"},
      {"OBJEct=W", "0 0.500000E-01 1.50000 -0.123457E+07"},
      {"OBJEct=N", "1 0 7 1"},
      {"OBJEct=N TRANslate 1 string=work 0 \"test\" 1 string=other END", "WORK test 7 WORK"},
      {"OBJEct=N TRANslate 7 = \"seven\" END TRANslate 0 zero END", "1 ZERO seven 1"},
  };
  for (const auto& c : cases) {
    const std::string text = write(item("x", c.rest));
    ASSERT_EQ(text.substr(0, 10), " loop_\n x\n") << c.rest << "\n" << out;
    std::string values;
    for (std::size_t p = 10; p < text.size(); p = text.find('\n', p) + 1)
      values += (values.empty() ? "" : " ") + text.substr(p + 1, text.find('\n', p) - p - 1);
    EXPECT_EQ(values, c.values) << c.rest << "\n" << out;
    EXPECT_EQ(out.find("ERR"), std::string::npos) << c.rest << "\n" << out;
  }
}

// Values wrap before a line passes 78 columns; no text is split.
TEST_F(Star, ManyItemsWrap) {
  std::string items;
  for (int i = 0; i < 7; ++i) items += item("w" + std::to_string(i), "OBJEct=W");
  const std::string text = write(items + "SELEction=(L=4)");
  const std::string line = " -0.123457E+07";
  ASSERT_NE(text.find(line), std::string::npos) << text << out;
  EXPECT_EQ(text.substr(text.find(line)), line + line + line + line + line + "\n" + line + line + "\n");
}

TEST_F(Star, RefusedItemsAndStatements) {
  const struct {
    std::string words, message;
    bool written;
  } cases[] = {
      {item("f", "OBJEct=FOBS") + "FOBS",
       " %XRWRIT error encountered: STAR and non-STAR output cannot be mixed.", false},
      {item("f", "") + item("g", "OBJEct=FOBS"), " %STAR error encountered: object not specified.", true},
      {"STAR OBJEct=FOBS END " + item("g", "OBJEct=FOBS"), " %STAR error encountered: label not specified.", true},
      {item("f", "OBJEct=FCALC") + item("g", "OBJEct=FOBS"), " %STAR error encountered: object not set.", true},
      {item("w", "OBJEct=W VALUe=PHAS"), " %STAR error encountered: value type specified for non-complex object.",
       true},
      {item("h", "OBJEct=H VALUe=PHAS"), " %STAR error encountered: value type specified for non-complex object.",
       true},
      {item("h", "OBJEct=H TRANslate 1 one END"),
       " %STAR error encountered: translate only possible for integer objects.", true},
      {item("f", "OBJEct=FOBS VALUe=PHI"), " %STAR-ERR: Unknown parameter.:", true},
      {item("n", "OBJEct=N TRANslate x 1 one END"), " %translate-ERR: integer number expected:", true},
  };
  for (const auto& c : cases) {
    const std::string text = write(c.words);
    EXPECT_TRUE(qvx_test::has_line(out, c.message)) << c.words << "\n" << out;
    EXPECT_EQ(text.starts_with(" loop_\n"), c.written) << c.words << "\n" << text;
  }
  // Dropped settings leave the item: h keeps its indices, n its table.
  EXPECT_EQ(write(item("h", "OBJEct=H TRANslate 1 one END") + item("n", "OBJEct=N TRANslate x 1 one END")),
            " loop_\n h\n n\n 1 ONE\n 0 0\n 0 7\n 0 ONE\n");
}

TEST_F(Star, EmptySubBlockAndEmptySelection) {
  // A sub-block with nothing set adds nothing and says nothing: the object
  // list then defaults as without STAR.
  const std::string text = write("STAR END");
  EXPECT_EQ(out.find("STAR error"), std::string::npos) << out;
  EXPECT_TRUE(text.starts_with(" NREFlection=         4\n")) << text;
  EXPECT_EQ(write(item("f", "OBJEct=FOBS") + "SELEction=(L=99)"), "");
}

}  // namespace
