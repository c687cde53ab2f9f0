// Runs a command file on a started engine, sets distance-geometry bounds up
// from the switched-on bonded terms and NOE restraints of the structure it
// built (BACCuracy 0.01 A, the angle accuracies 2 degrees), writes them,
// smooths them with the named kernel and writes the result: raw float32
// matrices by columns.
//
// Usage: bounds_peer_driver COMMANDS RAW SMOOTHED AUTO|SPAR|FULL
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/noe/energy.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/distgeom/peer/driver_start.hpp"

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 5) return 2;
  if (!dg_peer::run_commands(argv[1])) return 2;
  const I8 n = imtf.NATOM;
  std::vector<float> m(static_cast<std::size_t>(n * n));
  const DgBounds b{m.data(), n};
  b.fresh();
  dgseten(b, 0.01, 2 * DG2RAD, 2 * DG2RAD, 2 * DG2RAD, "PARA");
  if (qterm(NOE)) dgsetno(b, dg_noe_database(), false);
  if (!dg_peer::save(argv[2], m)) return 3;
  dgsmoot(argv[4], b);
  return dg_peer::save(argv[3], m) ? 0 : 3;
}
