// Feeds arbitrary bytes as a T1 data file to both conversions of XT1D: with
// K given, and calibrated on a small PDB file whose atoms the seeds name. A
// datum or an ATOM line with a field that does not read ends the run as an
// input/output error, a datum whose atoms the PDB file does not hold once
// each stops it; anything else must give the restraint files, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_support.hpp"

namespace {

constexpr std::string_view PDB =
    "REMARK  calibration atoms of the T1 seeds\n"
    "ATOM      1  N   ALA     1       0.000   0.000   0.000  1.00  0.00\n"
    "ATOM      2  HN  ALA     1      -0.900   0.400   0.000  1.00  0.00\n"
    "ATOM      3  HA  ALA     1       1.800  -1.000   0.300  1.00  0.00\n"
    "ATOM      4  HN  GLY     2       1.600   2.000   0.200  1.00  0.00\n"
    "ATOM      5  HA1 GLY     2       3.900   2.300  -0.300  1.00  0.00\n"
    "HETATM    6 ZN   ZN      3       5.000   5.000   5.000  1.00  0.00\n"
    "ATOM      7  ZN  ZN      4       5.000   5.000   5.000  1.00  0.00\n";

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string t1 =
      quoted(qvx_fuzz::scratch_file("t1.dat", std::string_view(reinterpret_cast<const char*>(data), size)));
  const std::string pdb = quoted(qvx_fuzz::scratch_file("t1.pdb", PDB));
  const std::string out = quoted(qvx_fuzz::scratch_file("t1.tbl", ""));
  qvx_fuzz::run_script("XT1D\n KINPut " + t1 + " 1000 " + out + "\n STRUcture " + pdb + " " + t1 + " " + out +
                       "\nEND\nSTOP\n");
  return 0;
}
