// Runs a command file on a started engine, then prints the nonbonded energies
// of the last evaluation and the intra pair list of interaction-group pair 1
// in the engine's order, for an independent check.
//
// Usage: list_peer_driver COMMANDS. Output: the statements' log, the line
// "E vdw elec", the line "PAIRS n", then the n intra pairs "i j", one a line.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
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
  std::printf("E %.17g %.17g\n", dener.ETERM[VDW], dener.ETERM[ELEC]);
  if (ibnd.INTRACNT[1].pointer == 0) return 0;
  resnb(ibnd.INTRA[1]);
  std::vector<I8> part;
  std::string out;  // millions of lines: one write
  for (I8 a = 1; a <= imtf.NATOM; ++a) {
    const I8 n = hp<I8>(ibnd.INTRACNT[1].pointer)[a - 1];
    if (n <= 0) continue;
    part.resize(n);
    if (!getnb(n, part.data(), ibnd.INTRA[1])) return 1;
    for (I8 j : part) out += std::to_string(a) + " " + std::to_string(j) + "\n";
  }
  std::printf("PAIRS %lld\n", static_cast<long long>(ibnd.NINTRA[1]));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
