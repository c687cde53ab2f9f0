#include "engine/app/main_program.hpp"
#include "engine/xray/core/fft.hpp"

namespace qvx {
// The planners' wisdom after the start-up self-test, made when qvx is built.
extern const FftWisdom startup_wisdom;
}  // namespace qvx

int main(int argc, char** argv) {
  qvx::import_fft_wisdom(qvx::startup_wisdom);
  return qvx::qvx_main(argc, argv);
}
