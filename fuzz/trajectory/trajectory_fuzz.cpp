// Feeds arbitrary bytes to the trajectory reader as a binary or an ASCII
// trajectory file: a damaged header or frame must end the reading with its
// error, never index past the reader's arrays or the caller's frame.
//
// Byte 0: bit 0 the ASCII form, bits 1-3 the atom count less one; byte 1:
// BEGIn, byte 2: SKIP (both small, so that the step grid is exercised); the
// rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "fuzz/support/fuzz_support.hpp"

using namespace qvx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  qvx_fuzz::engine_once();
  qvx_fuzz::open_stream("STOP\n");
  const bool ascii = (data[0] & 1) != 0;
  const I8 natom = 1 + ((data[0] >> 1) & 7);
  const std::string path =
      qvx_fuzz::scratch_file("trajectory", std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3));

  TrajectoryFiles files;
  files.begin = data[1];
  files.skip = data[2] % 8;
  files.stop = 1000;
  files.qform = ascii;
  I8 unit = 0, error = 0;
  assfil(path, unit, "READ", ascii ? "FORMATTED" : "UNFORMATTED", error);
  if (error == 0) {
    files.flist[files.nunit++] = unit;
    files.flist[files.nunit++] = unit;  // the same file again: the continuity checks
    std::vector<R8> x(natom + 1), y(natom + 1), z(natom + 1);
    TrajectoryReading r;
    bool err = false;
    for (int calls = 0; calls < 2000 && !r.done; ++calls)
      readdc(natom, x.data(), y.data(), z.data(), r, err, files);
    reader_release();
  }
  qvx_fuzz::close_stream();
  return 0;
}
