#pragma once
// The XRAY statement run on a block of sub-statements, for the tests of the
// sub-statements whose end-of-block errors must report and return.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/records.hpp"
#include "engine/xray/core/xray.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

// The block after the word XRAY, with standard output returned.
inline std::string xray_block(const std::string& block) {
  feed(block);
  testing::internal::CaptureStdout();
  qvx::xray();
  return testing::internal::GetCapturedStdout();
}

// Level -5 reports return instead of stopping the run.
struct XrayBlockTest : testing::Test {
  void SetUp() override { qvx::timer.bomlev = -6; }
  void TearDown() override { qvx::timer.bomlev = 0; }
};

}  // namespace qvx_test
