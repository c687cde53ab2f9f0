// The REFLection reader: which records update a reflection and which append
// one, the optional FOBS phase, storage made on the first value, RESEt, the
// reflection capacity, and the Miller-index table with its hashed form for
// large boxes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/core/heap.hpp"
#include "engine/core/sizes.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "tests/unit/support/command_stream.hpp"
#include "tests/unit/xray_reflections/object_value.hpp"
#include "tests/unit/xray_core/xray_block.hpp"

namespace {

using qvx::C8;
using qvx::I8;
using qvx::R8;

std::string xray(const std::string& block) { return qvx_test::xray_block(block); }

using xray_test::value;

struct Reader : qvx_test::XrayBlockTest {};

TEST_F(Reader, RecordsUpdateOnlyTheReflectionsPresentAtEntry) {
  xray("REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
       "INDE 1 1 1 FOBS 2 W 3 INDE 1 1 1 FOBS 4 90\n"
       "INDE 0 0 5 W 6 ENDS\nEND END");
  // The box of an empty set is 1, 1, 1: the second record appends again;
  // (0,0,5) lies outside any box and W alone is given.
  ASSERT_EQ(qvx::ixcryst.refl_count, 3);
  EXPECT_NEAR(std::abs(value<C8>("FOBS", 0) - C8(2.0, 0.0)), 0.0, 1e-12) << "FOBS phase left out: 0";
  EXPECT_EQ(value<R8>("W", 0), 3.0);
  EXPECT_NEAR(std::abs(value<C8>("FOBS", 1) - C8(0.0, 4.0)), 0.0, 1e-12);
  EXPECT_EQ(value<R8>("W", 1), 0.0);
  EXPECT_EQ(value<C8>("FOBS", 2), C8());
  EXPECT_EQ(qvx::hp<I8>(qvx::ixtarg.tsel_flag_heap)[2], 1);

  // After the reduction the set holds (1,1,1) once; a record for it updates it.
  const std::string out = xray("REFLection INDE 1 1 1 W 9 INDE 2 2 2 W 1 END END");
  EXPECT_TRUE(qvx_test::has_line(out, " REFLection: data will be merged with existing data.")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " XRRR2:        1 new h,k,l indices have been added.")) << out;
  ASSERT_EQ(qvx::ixcryst.refl_count, 3);
  EXPECT_EQ(value<R8>("W", 0), 9.0);
}

TEST_F(Reader, ResetScratchesTheDataAndAnUnknownNameIsReported) {
  xray("REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE 1 2 3 F 1 0 END END");
  const std::string out =
      xray("REFLection RESEt DECLare NAME=M DOMAin=REAL END INDE 3 2 1 NOSUCH F 5 0 END END");
  EXPECT_TRUE(qvx_test::has_line(out, " XRRR: all existing reciprocal data will be scratched.")) << out;
  EXPECT_TRUE(qvx_test::has_line(out, " %XRRR-err: unknown reciprocal space object: NOSUCH")) << out;
  EXPECT_NE(out.find("exceeded XRHOMX parameter"), std::string::npos) << "no maps inside REFLection\n" << out;
  EXPECT_EQ(qvx::ixcryst.map_count, 0);
  EXPECT_EQ(qvx::ixcryst.refl_capacity, 200);
  ASSERT_EQ(qvx::ixcryst.refl_count, 1);
  EXPECT_EQ(qvx::hp<I8>(qvx::ixcryst.refl_h_heap)[0], 3);
  EXPECT_NEAR(std::abs(value<C8>("F", 0) - C8(5.0, 0.0)), 0.0, 1e-12);
}

// A record is read whole before anything is stored: one whose index or value
// fails to read (malformed, not finite, beyond the integer range) neither
// appends a reflection nor updates the one it names, and is counted.
TEST_F(Reader, ARecordWithANumberThatFailsToReadIsLeftOut) {
  xray("REFLection DECLare NAME=FOBS DOMAin=RECI TYPE=COMP END DECLare NAME=W DOMAin=RECI TYPE=REAL END\n"
       "DECLare NAME=N DOMAin=RECI TYPE=INTE END INDE 1 2 3 FOBS 2 90 W 3 N 4 END END");
  for (const char* rec : {"1 2 3 W 5 FOBS nan", "1 2 3 FOBS 7 -1e400", "1 2 3 N 9 W -inf",
                          "1 2 3 FOBS 1 W 1D400", "1 2 3 N 99999999999999999999", "2 2 2 FOBS 1 W 1e400",
                          "100000000000000000000 2 3 W 1", "1 2 x W 1", "4 0 0 FOBS 1 1.2.3",
                          "9200000000000000000 0 0 W 1", "0 -2147483648 0 W 1"}) {
    const std::string out = xray(std::string("REFLection INDE ") + rec + " END END");
    EXPECT_TRUE(qvx_test::has_line(out, " XRRR2:        0 new h,k,l indices have been added.")) << rec << out;
    EXPECT_TRUE(qvx_test::has_line(out, " XRRR2:        1 records left out: a number in them failed to read."))
        << rec << out;
    ASSERT_EQ(qvx::ixcryst.refl_count, 1) << rec;
    EXPECT_NEAR(std::abs(value<C8>("FOBS", 0) - C8(0.0, 2.0)), 0.0, 1e-12) << rec;
    EXPECT_EQ(value<R8>("W", 0), 3.0) << rec;
    EXPECT_EQ(value<I8>("N", 0), 4) << rec;
  }
  // The records around a refused one are read; an underflow is 0.
  const std::string out = xray("REFLection INDE 1 2 3 W -1e-400 INDE 2 0 0 W nan INDE 3 0 0 W 1.5D3 END END");
  EXPECT_TRUE(qvx_test::has_line(out, " XRRR2:        1 new h,k,l indices have been added.")) << out;
  ASSERT_EQ(qvx::ixcryst.refl_count, 2);
  EXPECT_EQ(value<R8>("W", 0), 0.0);
  EXPECT_EQ(value<R8>("W", 1), 1500.0);
}

// The largest index a record may hold is the largest a grid axis can serve;
// a set holding it is reduced and expanded without overflow.
TEST_F(Reader, AnIndexAtTheRangeLimitIsKeptAndOneBeyondItIsLeftOut) {
  const std::string out = xray(
      "REFLection DECLare NAME=W DOMAin=RECI TYPE=REAL END INDE 2147483647 -2147483647 1 W 1 "
      "INDE 9223372036854775807 0 0 W 2 END END");
  EXPECT_TRUE(qvx_test::has_line(out, " %XRRR-ERR: index 9223372036854775807 is beyond +-2147483647; the record is "
                                      "left out."))
      << out;
  ASSERT_EQ(qvx::ixcryst.refl_count, 1);
  EXPECT_EQ(qvx::hp<I8>(qvx::ixcryst.refl_h_heap)[0], 2147483647);
  xray("EXPAnd UNEXpand END");
  EXPECT_EQ(qvx::ixcryst.refl_count, 1);
}

// NREFlections grows every reflection array at once. A capacity whose arrays
// fit one by one but not together (here beside a limit of 150 MB, each array
// 96 MB) stops with the heap's refusal of the whole growth: the six index
// arrays from the first case's 1000 reflections; the count keeps 7 columns,
// wider when it needs more digits.
TEST_F(Reader, TheReflectionCapacityAndItsArraysTogether) {
  const struct {
    const char* words;
    const char* line;
    bool refused;
  } cases[] = {
      {"NREFlections=1000", " XRAY: allocating space for    1000 reflections.", false},
      {"NREFlections=12000000", " XRAY: allocating space for 12000000 reflections.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string block = std::string(c.words) + " REFLection INDE 1 2 3 INDE 2 0 0 END END";
    if (!c.refused) {
      EXPECT_TRUE(qvx_test::has_line(xray(block), c.line));
      EXPECT_EQ(qvx::ixcryst.refl_capacity, 1000);
      EXPECT_EQ(qvx::ixcryst.refl_count, 2);
      continue;
    }
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          qvx::limit_heap_bytes(qvx::heap_held_bytes() + (I8{150} << 20));
          qvx_test::feed(block);
          qvx::xray();
        },
        ::testing::ExitedWithCode(1), std::string(c.line) + "\n ALLHP: request for   575952000 bytes\n");
  }
}

TEST_F(Reader, TheHashedTableAnswersLikeTheDenseOne) {
  xray("REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END\n"
       "INDE 1 2 3 F 1 0 INDE -4 0 7 F 1 0 INDE 2 -5 -1 F 1 0 END END");
  const qvx::MillerBox small = qvx::xrrr3();
  EXPECT_EQ(small.hmin, -4);
  EXPECT_EQ(small.lmax, 7);
  const qvx::MillerBox huge{-2000, -2000, -2000, 2000, 2000, 2000};
  // Indices near the integer limits: the box's linear extent does not fit an
  // integer, the table must still hold and find every entry.
  constexpr I8 far = I8{4} << 60;
  const qvx::MillerBox extreme{-far, -far, -far, far, far, far};
  for (const qvx::MillerBox& box : {small, huge, extreme}) {
    qvx::MillerTable t(box);
    EXPECT_EQ(t.get(1, 2, 3), 0) << "nothing entered yet";
    t.fill();
    EXPECT_EQ(t.get(1, 2, 3), 1);
    EXPECT_EQ(t.get(-4, 0, 7), 2);
    EXPECT_EQ(t.get(2, -5, -1), 3);
    EXPECT_EQ(t.get(0, 0, 0), 0);
    EXPECT_EQ(t.get(9, 9, 9), 0) << "outside the box";
    t.set(1, 2, 3, 7);
    EXPECT_EQ(t.get(1, 2, 3), 7) << "a later entry wins";
    if (box.hmax < far) continue;
    t.set(far, -far, far - 1, 8);
    t.set(-far, far, 1 - far, 9);
    EXPECT_EQ(t.get(far, -far, far - 1), 8);
    EXPECT_EQ(t.get(-far, far, 1 - far), 9);
    EXPECT_EQ(t.get(1, 2, 3), 7);
  }
}

TEST_F(Reader, FriedelAndSymmetryImagesInTheTable) {
  xray("SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n"
       "REFLection DECLare NAME=F DOMAin=RECI TYPE=COMP END INDE 1 2 3 F 1 0 INDE 2 0 1 F 1 0 END END");
  qvx::MillerTable t({-3, -3, -3, 3, 3, 3});
  t.fill_friedel(true);
  EXPECT_EQ(t.get(-1, -2, -3), 1);
  EXPECT_EQ(t.get(-2, 0, -1), 2);
  t.fill_symmetry();
  EXPECT_EQ(t.get(-1, 2, -3), 1) << "h R of the twofold";
  EXPECT_EQ(t.get(-1, -2, -3), 0) << "the symmetry table holds no Friedel mates";
  // An image outside the box is a coding error.
  qvx::MillerTable small({-1, -2, -1, 2, 2, 3});
  testing::internal::CaptureStdout();
  small.fill_symmetry();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("%XRFMXS error encountered: fatal coding error"),
            std::string::npos);
}

}  // namespace
