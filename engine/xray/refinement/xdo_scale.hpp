#pragma once
// SCALE(X, Y) and SHAPE(X, Y) of the expression language: per resolution bin
// the scaling engine fits Y's amplitudes onto X's, SCALE with one constant K,
// SHAPE with K * exp(-B s^2 / 4); the fitted values are published as
// $K_BIN<b> and $B_BIN<b> ($XSCFFK with one bin) and every element takes the
// fitted function of its bin. X is level sp-1, Y level sp; the result
// replaces sp-1 and sp falls by one.
#include <string_view>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"

namespace qvx {

// Takes the work storage from the heap, runs xdoscale2, gives it back. word
// is "SCALE" or "SHAPE"; list holds the n reflection numbers (from 1).
void xdoscale(std::string_view word, I8& sp, I8 depth, C8* v, I8 n, const I8* list);

// The fit itself on the work storage: kb and bb hold NBIN values, bins and
// pos N, map one entry per reflection of the reflection list.
void xdoscale2(std::string_view word, I8& sp, I8 depth, C8* v, I8 n, const I8* list, R8* kb, R8* bb, I8* bins,
               I8* pos, I8* map);

// Lowers sp by one and writes (K_b exp(-B_b s2 / 4), 0) into the new top for
// every element of bin b > 0, 0 for bin 0; f is the fractionalisation matrix.
void xdosclup(I8& sp, I8 depth, C8* v, I8 n, const I8* list, const R8* f, const I8* h, const I8* k, const I8* l,
              const R8* kb, const R8* bb, const I8* bins);

}  // namespace qvx
