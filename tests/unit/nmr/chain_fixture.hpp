#pragma once
// The test chain of the NMR term tests: residues of atoms H N CA HA, whose
// four atoms span an IUPAC dihedral of phi degrees about the N-CA bond on the
// x axis, residue r 10 A along x from residue r-1.
#include <cmath>
#include <string>

#include "engine/structure/store.hpp"

namespace qvx_test {

inline void place_residue(qvx::I8 r, qvx::R8 phi_deg) {
  constexpr qvx::R8 PI = 3.14159265358979323846;
  const qvx::I8 a = 4 * (r - 1) + 1;
  const qvx::R8 phi = phi_deg * PI / 180.0, ox = 10.0 * static_cast<qvx::R8>(r - 1);
  const qvx::R8 pos[4][3] = {
      {ox - 0.5, 1.0, 0.0}, {ox, 0.0, 0.0}, {ox + 1.5, 0.0, 0.0}, {ox + 2.0, std::cos(phi), std::sin(phi)}};
  for (qvx::I8 k = 0; k < 4; ++k) {
    qvx::coord.X[a + k] = pos[k][0];
    qvx::coord.Y[a + k] = pos[k][1];
    qvx::coord.Z[a + k] = pos[k][2];
  }
}

// A new structure of that many residues, every phi at 180, no gradient.
inline void build_chain(qvx::I8 residues) {
  using namespace qvx;
  mtfres();
  static const char* const names[] = {"H", "N", "CA", "HA"};
  const I8 n = 4 * residues;
  for (I8 i = 1; i <= n; ++i) {
    cmtf.SEGID[i].set("A");
    cmtf.RESID[i].set(std::to_string((i - 1) / 4 + 1));
    cmtf.RESNAME[i].set("TST");
    cmtf.NAME[i].set(names[(i - 1) % 4]);
  }
  imtf.NATOM = n;
  atmini(1, n);
  for (I8 r = 1; r <= residues; ++r) place_residue(r, 180.0);
  for (I8 i = 0; i <= n; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
}

}  // namespace qvx_test
