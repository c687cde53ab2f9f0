// Reads point-set pairs from standard input, fits the second set of each onto
// the first with the engine's weighted least-squares fit, and writes the
// r.m.s. difference and the fitted positions, for an independent check.
//
// Input, repeated until end of file: N, then N lines "ax ay az bx by bz w".
// Output per case: "RMS r", then N lines with the fitted b. Any message of
// the fit itself (a warning, a refusal) appears in between and is reported by
// the checking script.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/superpose.hpp"

namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

int main() {
  using qvx::I8;
  using qvx::R8;
  I8 err = 0;
  qvx::vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  qvx::iniprs();
  long long n = 0;
  while (std::scanf("%lld", &n) == 1) {
    if (n < 1) return 2;
    const auto sz = static_cast<std::size_t>(n + 1);
    std::vector<R8> xa(sz), ya(sz), za(sz), xb(sz), yb(sz), zb(sz), w(sz - 1);
    std::vector<I8> pairs(2 * (sz - 1));
    for (I8 i = 1; i <= n; ++i) {
      if (std::scanf("%lf %lf %lf %lf %lf %lf %lf", &xa[i], &ya[i], &za[i], &xb[i], &yb[i], &zb[i], &w[i - 1]) != 7)
        return 2;
      pairs[2 * (i - 1)] = i;
      pairs[2 * (i - 1) + 1] = i;
    }
    qvx::rotls1(xa.data(), ya.data(), za.data(), n, xb.data(), yb.data(), zb.data(), n, pairs.data(), n, w.data(),
                false, false);
    std::string word = "$RMSD";
    bool found = false;
    char type[2];
    R8 rms = -1.0;
    qvx::C8 c{};
    qvx::wdsub(word, found, type, rms, c);
    qvx::outln("RMS " + num(rms));
    for (I8 i = 1; i <= n; ++i) qvx::outln(num(xb[i]) + " " + num(yb[i]) + " " + num(zb[i]));
  }
  return 0;
}
