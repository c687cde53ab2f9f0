// Feeds arbitrary bytes as a reflection file, the text between REFLection and
// END, on a monoclinic cell with two operators and four objects declared
// before it (more may be declared in the file). A second REFLection follows,
// so that the records read are reduced to the asymmetric unit and their
// duplicates merged before it reads nothing more. Every record, value and
// object word must end in the reader's own errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.hpp"

namespace {

constexpr const char* BEFORE =
    "SET ABORT=OFF END\n"
    "XRAY\n"
    " A=20 B=30 C=40 BETA=100\n"
    " SYMMetry=(X,Y,Z) SYMMetry=(-X,Y+1/2,-Z)\n"
    " DECLare NAME=FOBS DOMAin=RECIprocal TYPE=COMP END\n"
    " DECLare NAME=FCALC DOMAin=RECIprocal TYPE=COMP END\n"
    " DECLare NAME=W DOMAin=RECIprocal TYPE=REAL END\n"
    " DECLare NAME=TEST DOMAin=RECIprocal TYPE=INTE END\n"
    " REFLection\n";
constexpr const char* AFTER = "\n END\n REFLection END\nEND\nSTOP\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qvx_fuzz::run_script(BEFORE + std::string(reinterpret_cast<const char*>(data), size) + AFTER);
  return 0;
}
