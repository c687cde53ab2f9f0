// Runs a command file on a started engine, then builds the exclusion lists of
// interaction-group pair 1 with the NBXMod given, for an independent check.
//
// Usage: exclusion_peer_driver COMMANDS NBXMOD. Output: the statements' log
// with the MAKINB report, then one line "X i j" per excluded pair and one
// line "P i j" per 1-4 pair, in the engine's order.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/nonbonded/exclusions.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 3) return 2;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  engine_reset();
  vopen(30, argv[1], "FORMATTED", "READ", err);
  if (err != 0) return 2;
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  run_statements();
  ibnd.NBXMOD = std::atoll(argv[2]);
  upinb(1);
  const I8 slot = 1;
  if (ibnd.EXCLPTR[slot].pointer != 0) {
    const I8* ptr = hp<I8>(ibnd.EXCLPTR[slot].pointer);
    for (I8 a = 1, e = 0; a <= imtf.NATOM; ++a)
      for (; e < ptr[a - 1]; ++e) std::printf("X %lld %lld\n", static_cast<long long>(a), static_cast<long long>(hp<I8>(ibnd.EXCLPART[slot].pointer)[e]));
  }
  if (ibnd.CNT14[slot].pointer != 0) {
    resnb(ibnd.LIST14[slot]);
    for (I8 a = 1; a <= imtf.NATOM; ++a)
      for (I8 k = 0; k < hp<I8>(ibnd.CNT14[slot].pointer)[a - 1]; ++k) {
        I8 j = 0;
        getnb(1, &j, ibnd.LIST14[slot]);
        std::printf("P %lld %lld\n", static_cast<long long>(a), static_cast<long long>(j));
      }
  }
  return 0;
}
