// Runs the statements on standard input up to STOP (the set-up of a
// structure and its energy), then the L-BFGS core on the free atoms with the
// callback of MINImize LBFGS, until the RMS gradient over the free
// coordinates reaches TARGET. Writes to OUTPUT one line per evaluation (its
// energy and RMS gradient) and then the best point, x y z per free atom.
//   usage: lbfgs_structure_driver TARGET OUTPUT < statements
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/minimize/lbfgs.hpp"
#include "engine/minimize/minimizers.hpp"

namespace {

using qvx::I8;
using qvx::R8;

struct Reached {};

struct Trace {
  R8 target;
  std::vector<R8> energies, rms;
};

void counted(I8 n, R8* x, R8& f, R8* g, I8 cycle, bool print, void* context) {
  qvx::enfunc(n, x, f, g, cycle, print, nullptr);
  if (print) return;
  auto& t = *static_cast<Trace*>(context);
  R8 g2 = 0;
  for (I8 i = 0; i < n; ++i) g2 += g[i] * g[i];
  t.energies.push_back(f);
  t.rms.push_back(std::sqrt(g2 / static_cast<R8>(n)));
  if (t.rms.back() <= t.target) throw Reached{};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Trace t{std::atof(argv[1]), {}, {}};
  qvx::engine_reset();
  qvx::run_statements();
  const I8 n = 3 * qvx::free_atoms();
  if (n < 1) return 2;
  std::vector<R8> x(n), g(n), diag(n), xbest(n), w(13 * n + 12);
  R8 f = 0;
  bool reached = false;
  try {
    qvx::zxlbfgs(counted, &t, n, 6, x.data(), g.data(), f, diag.data(), 0, 0.0, 1000000, w.data(), xbest.data(), 10);
  } catch (const Reached&) {
    reached = true;
    xbest = x;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 2;
  std::fprintf(out, "%s %zu\n", reached ? "reached" : "stopped", t.rms.size());
  for (std::size_t k = 0; k < t.rms.size(); ++k) std::fprintf(out, "%.12g %.12g\n", t.energies[k], t.rms[k]);
  for (R8 v : xbest) std::fprintf(out, "%.12g\n", v);
  std::fclose(out);
  return 0;
}
