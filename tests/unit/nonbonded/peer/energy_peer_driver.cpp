// Runs a command file on a started engine, then prints the nonbonded energies
// of the last evaluation and every atom's gradient at full precision, for an
// independent check.
//
// Usage: energy_peer_driver COMMANDS. Output: the statements' log, then the
// line "E vdw elec pvdw pele" and one line "G i dx dy dz" per atom.
#include <cstdio>

#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/structure/store.hpp"

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 2) return 2;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  engine_reset();
  vopen(30, argv[1], "FORMATTED", "READ", err);
  if (err != 0) return 2;
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  run_statements();
  const R8* e = dener.ETERM;
  std::printf("E %.17g %.17g %.17g %.17g\n", e[VDW], e[ELEC], e[PVDW], e[PELE]);
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    std::printf("G %lld %.17g %.17g %.17g\n", static_cast<long long>(i), deriv.DX[i], deriv.DY[i], deriv.DZ[i]);
  return 0;
}
