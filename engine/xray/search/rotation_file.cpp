#include "engine/xray/search/rotation_file.hpp"

#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

// The axis names by angle convention, slowest first.
const char* axis_names(std::string_view mode) {
  if (mode == "LATT") return " var={ \"theta2\", \"theta-\", \"theta+\" };";
  if (mode == "EULE") return " var={ \"theta2\", \"theta3\", \"theta1\" };";
  if (mode == "SPHE") return " var={ \"phi\", \"kappa\", \"psi\" };";
  return nullptr;
}

std::string limits(const char* name, R8 t2, R8 t3, R8 t1) {
  return std::string(" ") + name + "={ " + fF(t2, 10, 5) + " , " + fF(t3, 10, 5) + " , " + fF(t1, 10, 5) + " };";
}

// One block of values, six to a line, a comma after every value but the last.
void block(std::string& out, const R8* rf, I8 from, I8 count) {
  for (I8 v = 0; v < count; ++v) {
    apF(out, -rf[from + v], 11, 4);
    if (v + 1 < count) out += ',';
    if (v % 6 == 5 || v + 1 == count) out += '\n';
  }
}

// The whole file as one text, so that it is handed over at once; written
// reports how many values the counts placed.
std::string file_text(const RotationPeaks& p, R8 mean, R8 sigma, R8 minimum, R8 maximum, std::string_view mode,
                      const RotationLimits& l, const GridSections& g, I8& written) {
  std::string t = " (* Rotation Function *)\n";
  t += "   rnumber=" + fI(p.npeak, 7) + ";\n";
  t += "   rave=" + fF(mean, 8, 4) + ";\n   rsigma=" + fF(sigma, 8, 4) + ";\n";
  t += "   rmax=" + fF(maximum, 8, 4) + ";\n   rmin=" + fF(minimum, 8, 4) + ";\n";
  if (const char* names = axis_names(mode)) t += std::string(names) + "\n";
  t += limits("min", l.t2min, l.t3min, l.t1min) + "\n" + limits("max", l.t2max, l.t3max, l.t1max) + "\n";
  t += " rf={\n";
  written = 0;
  for (I8 i = 0; i < g.n2; ++i) {
    t += " {\n";
    for (I8 j = 0; j < g.n3sec[i]; ++j) {
      t += " {\n";
      // Counts beyond the values stop the writing rather than read past them.
      const I8 count = std::min(g.n1sec[i], p.npeak - written);
      block(t, p.rf, written, count);
      written += count;
      t += j + 1 < g.n3sec[i] ? " },\n" : " }\n";
    }
    t += i + 1 < g.n2 ? " },\n" : " }\n";
  }
  t += " };\n";
  return t;
}

}  // namespace

void rfwrit(I8 unit, const RotationPeaks& peaks, R8 mean, R8 sigma, R8 minimum, R8 maximum, std::string_view mode,
            const RotationLimits& l, const GridSections& g) {
  mode = mode.substr(0, std::min<std::size_t>(4, mode.size()));
  if (unit > 0) {
    I8 written = 0;
    const std::string t = file_text(peaks, mean, sigma, minimum, maximum, mode, l, g, written);
    if (!uwrite_lines(unit, t)) wrndie(-5, "RFWRIT", "error writing the rotation-function file");
    I8 placed = 0;
    for (I8 i = 0; i < g.n2; ++i) placed += g.n1sec[i] * g.n3sec[i];
    if (placed != peaks.npeak) wrndie(-5, "RFWRIT", "Fatal Coding Error");
  }
  outln(" Summary of rotation search:");
  outln("   number of grid points=" + fI(peaks.npeak, 6));
  outln("   mean of R-function=" + fF(mean, 7, 3));
  outln("   sigma of R-function=" + fF(sigma, 7, 3));
  outln("   maximum of R-function=" + fF(maximum, 7, 3));
  outln("   minimum of R-function=" + fF(minimum, 7, 3));
}

}  // namespace qvx
