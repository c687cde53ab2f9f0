#pragma once
// An expression of the reflection language compiled from a command stream,
// for the tests of the evaluator and of the transforms.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/exrpn.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

// The program of text; a compile error fails the calling test.
inline qvx::RpnProgram xdo_compile(const std::string& text) {
  feed(text + "\nEND\n");
  qvx::RpnProgram prog;
  qvx::XdoVocab vocab(qvx::xdo_database_tables());
  bool error = false;
  testing::internal::CaptureStdout();
  qvx::exrpn("TEST>", prog, vocab, error);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(error) << text;
  return prog;
}

}  // namespace qvx_test
