#pragma once
// The bond chains as the scan of every bond against every other finds them,
// in the same order: the reference for the step built from adjacency lists
// (its test and its benchmark).
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"

namespace dg_test {

inline void scan_bond_chains(qvx::DgBounds b) {
  using namespace qvx;
  auto other = [](I8 k, I8 x) { return imtf.BOND1[k] == x ? imtf.BOND2[k] : imtf.BOND1[k]; };
  auto touches = [](I8 k, I8 x) { return imtf.BOND1[k] == x || imtf.BOND2[k] == x; };
  const I8 nb = imtf.NBOND;
  for (I8 m = 1; m <= nb; ++m)
    for (I8 b1 = 1; b1 <= nb; ++b1) {
      if (b1 == m || !touches(b1, imtf.BOND2[m])) continue;
      for (I8 b2 = 1; b2 <= nb; ++b2) {
        if (b2 == m || b2 == b1 || !touches(b2, imtf.BOND1[m])) continue;
        const I8 c = other(b1, imtf.BOND2[m]), d = other(b2, imtf.BOND1[m]);
        if (d == c) continue;
        const Dg14Range r = dg14cos(b, d, imtf.BOND1[m], imtf.BOND2[m], c, -1.0, 1.0);
        b.tighten(d, c, r.largest, r.smallest);
      }
    }
}

}  // namespace dg_test
