// The start-up self-test: a correct layer passes with its one log line and
// leaves the heap and the message level as they were; broken transforms,
// handed in, give the failure lines and stop the run with status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft_selftest.hpp"
#include "fft_test_env.hpp"

namespace qvx {
namespace {

const char* const FAQ = "Check the FAQ in the online documentation to see how to fix this problem\n";
const char* const STOP = " Program will stop immediately.\n";

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Vfyfft, CorrectLayerPassesWithOneLogLine) {
  const I8 level = timer.wrnlev;
  const I8 heap_before = heap_counter(2);
  testing::internal::CaptureStdout();
  vfyfft();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " FFT3C: Using FFTPACK4.1\n");
  EXPECT_EQ(timer.wrnlev, level);
  EXPECT_EQ(heap_counter(2), heap_before);
}

TEST(Vfyfft, HighMessageLevelAddsTheOneDimensionalLines) {
  const I8 level = timer.wrnlev;
  timer.wrnlev = 15;
  testing::internal::CaptureStdout();
  vfyfft();
  const std::string out = testing::internal::GetCapturedStdout();
  timer.wrnlev = level;
  EXPECT_EQ(count_of(out, " FFT3C: Using FFTPACK4.1\n"), 2);
  // 52 lengths, each a transform call and a freeing call per routine.
  EXPECT_EQ(count_of(out, " SFFT1C: Using FFTPACK4.1\n"), 104);
  EXPECT_EQ(count_of(out, " SFFT1CR: Using FFTPACK4.1\n"), 104);
}

// Broken transforms.
void fft3c_normalising(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data, I8& ierr) {
  fft3c(ld1, ld2, n1, n2, n3, data, ierr);
  for (I8 e = 0; e < ld1 * ld2 * n3; ++e) data[e] /= static_cast<R8>(n1 * n2 * n3);
}
void fft3c_second_call_fails(I8 ld1, I8 ld2, I8 n1, I8 n2, I8 n3, C8* data, I8& ierr) {
  static int calls = 0;
  fft3c(ld1, ld2, n1, n2, n3, data, ierr);
  if (++calls == 2) ierr = 1;
}
void sfft1cr_wrong_at_12_and_250(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr) {
  sfft1cr(n, data, ierr, wsize, wptr);
  if (n == 12 || n == 250) data[0] += 7.0f * static_cast<R4>(n);
}
void sfft1c_refused(I8 n, R4* data, I8& ierr, I8& wsize, I8& wptr) {
  sfft1c(n, data, ierr, wsize, wptr);
  if (n == 5) ierr = 1;
}

// The death test's output file, read and removed.
std::string taken_output(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  return s.str();
}

// Runs the self-test with the given transforms in a child process, standard
// output going to a file, and returns that output after checking that the
// run stopped with status 1.
std::string failing_run(const FftOps& ops) {
  const std::string path = testing::TempDir() + "vfyfft_failure_" + std::to_string(::getpid()) + ".out";
  std::remove(path.c_str());
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        vfyfft_with(ops);
        std::fputs("vfyfft returned\n", stdout);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "");
  return taken_output(path);
}

// The test's own lines: everything before the fatal stop's statistics.
std::string lines_before_stop(const std::string& out) {
  const std::size_t p = out.find(STOP);
  return p == std::string::npos ? out : out.substr(0, p + std::string(STOP).size());
}

TEST(VfyfftDeathTest, NormalisingTransformFailsTheBoxTestAndStopsAfterTheOneDimensionalTests) {
  const std::string out = failing_run({fft3c_normalising, sfft1c, sfft1cr});
  EXPECT_EQ(lines_before_stop(out),
            std::string(" FFT3C: Using FFTPACK4.1\n Fatal Error: Test of FFT3C failed.\n") + FAQ + STOP);
}

TEST(VfyfftDeathTest, EveryFailingLengthIsReportedThenTheRunStops) {
  const std::string out = failing_run({fft3c, sfft1c, sfft1cr_wrong_at_12_and_250});
  EXPECT_EQ(lines_before_stop(out),
            std::string(" FFT3C: Using FFTPACK4.1\n"
                        " Fatal Error: Test of SFFT1C & SFFT1CR failed for N =  12\n"
                        " Fatal Error: Test of SFFT1C & SFFT1CR failed for N = 250\n") +
                FAQ + STOP);
}

TEST(VfyfftDeathTest, FailedCallsStopAtOnce) {
  struct Case {
    FftOps ops;
    const char* line;
  };
  const Case cases[] = {
      {{fft3c_second_call_fails, sfft1c, sfft1cr}, " Fatal Error: Call FFT3C 2 failed.\n"},
      {{fft3c, sfft1c_refused, sfft1cr}, " Fatal Error: CALL SFFT1C 1 failed.\n"},
  };
  for (const Case& c : cases) {
    const std::string out = failing_run(c.ops);
    EXPECT_EQ(lines_before_stop(out), std::string(" FFT3C: Using FFTPACK4.1\n") + c.line + FAQ + STOP);
  }
}

TEST(FaqdieDeathTest, PrintsTheAdviceWithoutLeadingBlankAndStops) {
  const std::string path = testing::TempDir() + "faqdie_" + std::to_string(::getpid()) + ".out";
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        faqdie();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(lines_before_stop(taken_output(path)), std::string(FAQ) + STOP);
}

}  // namespace
}  // namespace qvx
