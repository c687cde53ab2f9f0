#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "engine/core/defstore.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
namespace qvx {
// Fresh command-language state with an empty definition store; batch mode
// with ABORT=OFF so that fatal reports return; standard output captured.
class SymFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    iniprs();
    defcinit();
    timer = Timer{};
    timer.bomlev = -6;
    lcomnd.interactive = false;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override {
    std::fflush(stdout);
    std::string rest = ::testing::internal::GetCapturedStdout();
    // Failure messages went into the capture too: show them.
    if (HasFailure()) std::fprintf(stderr, "%s", (seen_ + rest).c_str());
  }
  // What was written since the last call.
  std::string out() {
    std::fflush(stdout);
    std::string s = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    seen_ += s;
    return s;
  }
  std::string seen_;
};
}  // namespace qvx
