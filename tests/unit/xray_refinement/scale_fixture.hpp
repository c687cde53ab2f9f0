#pragma once
// Small data sets for the scaling engine, held as an expression stack (one
// level per set, identity position map) on a cubic 10 A cell.
#include <cmath>
#include <complex>
#include <vector>

#include "engine/xray/refinement/scaling.hpp"

namespace qvx::test {

// Sets 1..nsets (set 1 the target) on a stack of nsets levels, n rows deep.
inline ScaleSets stack_sets(I8 nsets, I8 n, const C8* stk, const I8* map, const I8* h, const I8* k, const I8* l,
                            const R8* metric, bool aniso, C8* vals) {
  ScaleSets s;
  s.nsets = nsets;
  s.target = 1;
  s.stack = true;
  s.top = nsets;
  s.stk = stk;
  s.ld = n;
  s.map = map;
  s.h = h;
  s.k = k;
  s.l = l;
  s.metric = metric;
  s.aniso = aniso;
  s.nps = aniso ? 7 : 2;
  s.vals = vals;
  return s;
}

struct ScaleCase {
  std::vector<I8> h, k, l, sel, map, setno;
  std::vector<C8> stk, vals;
  std::vector<char> labels;
  R8 metric[9] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1};
  ScaleSets s;

  // nsets data sets over the reflections (h, k, l) = (i % 5, i / 5 % 4, i / 20 + 1)
  // for i < n; set j's values come from value(j, ssq, i).
  template <class F>
  ScaleCase(I8 nsets, I8 n, F value, bool aniso = false) {
    for (I8 i = 0; i < n; ++i) {
      h.push_back(i % 5);
      k.push_back(i / 5 % 4);
      l.push_back(i / 20 + 1);
      sel.push_back(i + 1);
      map.push_back(i + 1);
    }
    stk.resize(static_cast<std::size_t>(nsets * n));
    for (I8 j = 0; j < nsets; ++j)
      for (I8 i = 0; i < n; ++i) stk[i + j * n] = value(j, ssq(i), i);
    vals.resize(static_cast<std::size_t>(nsets));
    for (I8 j = 1; j <= nsets; ++j) setno.push_back(j);
    labels.assign(static_cast<std::size_t>(6 * nsets), ' ');
    s = stack_sets(nsets, n, stk.data(), map.data(), h.data(), k.data(), l.data(), metric, aniso, vals.data());
    s.set_number = setno.data();
    s.labels = labels.data();
    for (int i = 0; i < 3; ++i) s.rlen[i] = 0.1;
  }
  R8 ssq(I8 i) const {
    return 0.01 * static_cast<R8>(h[i] * h[i] + k[i] * k[i] + l[i] * l[i]);
  }
  I8 n() const { return static_cast<I8>(sel.size()); }
};

}  // namespace qvx::test
