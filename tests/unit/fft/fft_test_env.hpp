#pragma once
// Shared set-up of the FFT tests: a fresh engine heap, and errors that return
// (abort level OFF) so that fatal reports can be observed.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"

namespace qvx::fft_test {

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override { inithp(); }
};

// Runs f with fatal reports returning instead of stopping, and gives back
// what it wrote to standard output.
template <class F>
std::string capture_returning(F&& f) {
  const Timer saved = timer;
  timer.bomlev = -6;
  ::testing::internal::CaptureStdout();
  f();
  std::string out = ::testing::internal::GetCapturedStdout();
  timer = saved;
  return out;
}

}  // namespace qvx::fft_test
