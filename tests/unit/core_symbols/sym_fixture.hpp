#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include "engine/core/defstore.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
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
    I8 err = 0;
    if (unit_ != 0) vclose(unit_, "DELETE", err);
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
  // Makes text the only command stream (level 1), so that its end is the end
  // of the input rather than a wait on standard input.
  void feed(const std::string& text) {
    static int serial = 0;
    std::string path = ::testing::TempDir() + "core_symbols_" + std::to_string(::getpid()) + "_" +
                       std::to_string(++serial) + ".inp";
    std::ofstream(path) << text;
    I8 err = 0;
    if (unit_ != 0) vclose(unit_, "DELETE", err);
    assfil(path, unit_, "READ", "FORMATTED", err);
    ASSERT_EQ(err, 0);
    urewind(unit_);
    comand.nstrm = 0;
    instrm(unit_);
    lcomnd.echo = false;
    out();  // the file's opening report
  }
  std::string seen_;
  I8 unit_ = 0;
};
}  // namespace qvx
