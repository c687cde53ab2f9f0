// The ExMap file: values of a map from outside, the first number of each
// record for the grid point of the same linear index. Nothing is rolled back
// on a failure: the values read so far stay, and the run ends.
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/maps/fmap_build.hpp"

namespace qvx {

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

[[noreturn]] void fatal(std::string_view text) {
  wrndie(-5, "FMAP", text);
  die();
}

}  // namespace

void readexmap(std::string_view file, I8 n, R4* map) {
  I8 unit = 0, error = 0;
  assfil(file, unit, "READ", "FORMATTED", error);
  if (error != 0) die();
  std::string line;
  for (I8 k = 0; k < n; ++k) {
    bool eof = false;
    // A free-form read passes over empty records to the next value.
    do {
      if (!uread_line(unit, line, eof)) {
        if (eof) fatal("Unexpected end-of-file reading ExMap.");
        fatal("Error reading ExMap.");
      }
    } while (blank(line));
    bool ok = false;
    const R8 v = readFree(line, ok);
    if (!ok) fatal("Error reading ExMap.");
    map[k] = static_cast<R4>(v);
  }
  vclose(unit, "KEEP", error);
  if (error != 0) die();
}

}  // namespace qvx
