// The main of every engine unit-test program: each test starts from an engine
// reset to its start-up state, so that no test depends on what an earlier one
// left behind and a program can run its tests any number of times
// (--gtest_repeat) with the same results.
#include <gtest/gtest.h>

#include "engine/app/main_program.hpp"

namespace {

class ResetEngine : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { qvx::engine_reset(); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ResetEngine);
  return RUN_ALL_TESTS();
}
