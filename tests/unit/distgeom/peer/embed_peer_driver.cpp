// Runs a command file that keeps distance-geometry bounds in memory (MMDG
// STOREBounds), then metrizes M atoms of them (default 5), fills in the others, builds
// the metric matrix and embeds; writes the chosen distances, the metric
// matrix, the eigenvalues and the coordinates as float64, for numpy.
//
// Usage: embed_peer_driver COMMANDS PREFIX [M] (writes PREFIX.d, .g, .e, .x)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/peer/driver_start.hpp"

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 3 && argc != 4) return 2;
  if (!dg_peer::run_commands(argv[1])) return 2;
  const I8 n = imtf.NATOM;
  if (mmdgc.size != n * n || n < 4) return 4;
  const DgBounds b = dg_stored_bounds();
  std::vector<I8> index(static_cast<std::size_t>(n)), list;
  for (I8 k = 1; k <= n; ++k) index[k - 1] = k, list.push_back(k);
  DgChooser c;
  c.index = index.data();
  I8 number = argc == 4 ? std::atoll(argv[3]) : 5;
  dgmetri(true, c, list, number, b, nullptr);
  dgnomet(c, list, b, nullptr, "AUTO", false);
  std::vector<double> d(static_cast<std::size_t>(n * n), 0.0), g, centre, full(static_cast<std::size_t>(n * n));
  for (I8 i = 1; i <= n; ++i)
    for (I8 j = 1; j <= n; ++j) d[(i - 1) * n + j - 1] = i == j ? 0.0 : b.lower(i, j);
  const R8 radius = dgmmmm(b, g, centre);
  for (I8 j = 1; j <= n; ++j)
    for (I8 i = 1; i <= j; ++i) full[(i - 1) * n + j - 1] = full[(j - 1) * n + i - 1] = g[j * (j - 1) / 2 + i - 1];
  if (!dgembed(b, g, centre, index.data(), n, radius)) return 5;
  std::vector<double> x;
  for (I8 i = 1; i <= n; ++i) x.insert(x.end(), {coord.X[i], coord.Y[i], coord.Z[i]});
  const std::string p = argv[2];
  const bool ok = dg_peer::save(p + ".d", d) && dg_peer::save(p + ".g", full) && dg_peer::save(p + ".e", centre) &&
                  dg_peer::save(p + ".x", x);
  return ok ? 0 : 3;
}
