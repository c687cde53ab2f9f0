// qvx_fft_wisdom OUTPUT: writes the C++ source of the wisdom qvx starts with,
// the FFT planners' wisdom after the start-up self-test, which this program
// runs on the build's FFT library and processor. Searching FFTW's solvers for
// the self-test's 105 plans costs most of an empty job's time; with the
// wisdom, qvx's own self-test finds them. The self-test's log goes to
// standard output; a failed test stops here, as it would stop qvx.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft_selftest.hpp"

namespace {

// The text as a raw string literal; FFTW's wisdom holds no ")fftw\"".
std::string literal(std::string_view text) { return "R\"fftw(" + std::string(text) + ")fftw\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  qvx::inithp();
  qvx::vfyfft();
  const std::string out = argv[1], part = out + ".part";
  {
    std::ofstream f(part);
    f << "// Made by qvx_fft_wisdom (apps/fft_wisdom.cpp) when qvx was built.\n"
      << "#include \"engine/xray/core/fft.hpp\"\n\n"
      << "namespace qvx {\n"
      << "extern const FftWisdom startup_wisdom;\n"
      << "const FftWisdom startup_wisdom{\n"
      << literal(qvx::fft_wisdom(false)) << ",\n"
      << literal(qvx::fft_wisdom(true)) << "};\n"
      << "}  // namespace qvx\n";
    if (!f.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], part.c_str());
      return 1;
    }
  }
  if (std::rename(part.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot rename %s to %s\n", argv[0], part.c_str(), out.c_str());
    return 1;
  }
  return 0;
}
