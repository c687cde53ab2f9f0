// Installs a crystal (cell constants and operators from a file), places the
// atoms of that file and runs a command file on the started engine, for an
// independent check of MINDistance.
//
// Usage: mind_peer_driver CRYSTAL COMMANDS. CRYSTAL: a b c alpha beta gamma,
// the operator count, 12 integers per operator (rotation rows, each followed
// by its translation in 1/24), the atom count and x y z per atom.
#include <cstdio>

#include "engine/app/main_program.hpp"
#include "engine/core/records.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"

namespace {
qvx::I8 nsym = 0;
qvx::I8 op[192][3][4];
qvx::R8 cell[9], xrtr[9], xrintr[9];
}  // namespace

int main(int argc, char** argv) {
  using namespace qvx;
  if (argc != 3) return 2;
  std::FILE* f = std::fopen(argv[1], "r");
  if (!f) return 2;
  for (int k = 0; k < 6; ++k)
    if (std::fscanf(f, "%lf", &cell[k]) != 1) return 2;
  long long v = 0;
  if (std::fscanf(f, "%lld", &v) != 1 || v < 1 || v > 192) return 2;
  nsym = v;
  for (I8 k = 0; k < nsym; ++k)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        if (std::fscanf(f, "%lld", &v) != 1) return 2;
        op[k][r][c] = v;
      }
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  engine_reset();
  R8 volume = 0.0;
  if (!xrfrac_calc(cell, xrtr, xrintr, volume)) return 2;
  install_crystal_view({&nsym, op, xrtr, xrintr});
  if (std::fscanf(f, "%lld", &v) != 1 || v < 1) return 2;
  mtfres();
  imtf.NATOM = v;
  atmini(1, v);
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (std::fscanf(f, "%lf %lf %lf", &coord.X[i], &coord.Y[i], &coord.Z[i]) != 3) return 2;
    cmtf.SEGID[i].set("S");
    cmtf.RESID[i].set("1");
    cmtf.NAME[i].set("C");
  }
  std::fclose(f);
  vopen(30, argv[2], "FORMATTED", "READ", err);
  if (err != 0) return 2;
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  run_statements();
  return 0;
}
