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

#include "engine/app/main_program.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/energy/energy.hpp"
#include "engine/core/units.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"

namespace {

bool save(const char* path, const std::vector<float>& m) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(m.data(), sizeof(float), m.size(), f) == m.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 5) return 2;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  engine_reset();
  vopen(30, argv[1], "FORMATTED", "READ", err);
  if (err != 0) return 2;
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  run_statements();
  const I8 n = imtf.NATOM;
  std::vector<float> m(static_cast<std::size_t>(n * n));
  const DgBounds b{m.data(), n};
  b.fresh();
  dgseten(b, 0.01, 2 * DG2RAD, 2 * DG2RAD, 2 * DG2RAD, "PARA");
  if (qterm(NOE)) dgsetno(b, dg_noe_database(), false);
  if (!save(argv[2], m)) return 3;
  dgsmoot(argv[4], b);
  return save(argv[3], m) ? 0 : 3;
}
