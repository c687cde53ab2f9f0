/*
 * Binds the store's global records to zero-filled storage during static initialisation and holds
 * the operations that act on the store as a whole. Emptying resets only the counts, so old array
 * contents stay behind them and new atoms depend on atmini for their starting values.
 */
#include "engine/structure/store.hpp"

#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/structure/atoms.hpp"

namespace qvx {

Imtf& imtf = zeroed_record<Imtf>();
Mtf& mtf = zeroed_record<Mtf>();
Cmtf& cmtf = zeroed_record<Cmtf>();
Qmtf& qmtf = zeroed_record<Qmtf>();
Coord& coord = zeroed_record<Coord>();
Coordc& coordc = zeroed_record<Coordc>();
Cnstd& cnstd = zeroed_record<Cnstd>();
Deriv& deriv = zeroed_record<Deriv>();
Scblck scblck;

void mtfres() {
  imtf.NATOM = 0;
  imtf.NBOND = 0;
  imtf.NTHETA = 0;
  imtf.NPHI = 0;
  imtf.NIMPHI = 0;
  imtf.NNB = 0;
  imtf.NGRP = 0;
}

void atmini(I8 first, I8 last) {
  // A caller that added no atoms passes NATOM + 1 .. NATOM, so first exceeds last and neither the
  // table nor the hook runs.
  first = std::max<I8>(first, 1);
  last = std::min<I8>(last, MAXA);
  if (first > last) return;
  for (const AtomArray& a : atom_arrays())
    if (a.reset) atom_init(a, first, last);
  new_atoms(first, last);
}

// Unlike atmini it does not clamp: the range must lie within the array.
void atmin2(I8* a, I8 first, I8 last) {
  if (first > last) return;
  std::fill(a + first, a + last + 1, I8{0});
}

void release_store_slots() {
  for (int k = 1; k <= 9; ++k) {
    // Pointer 0 marks an empty slot, so calling this twice frees nothing twice.
    if (scblck.ptr[k] == 0) continue;
    frehp(scblck.ptr[k], ireal8(scblck.len[k]));
    scblck.ptr[k] = 0;
    scblck.len[k] = 0;
  }
}

void show() {
  if (!wrn_above(4)) return;
  auto n = [](I8 v) { return fI(v, 10); };
  outln(" Status of internal molecular topology database:");
  outln(" -> NATOM= " + n(imtf.NATOM) + "(MAXA=  " + n(MAXA) + ")  NBOND= " + n(imtf.NBOND) + "(MAXB=  " +
        n(MAXB) + ")");
  outln(" -> NTHETA=" + n(imtf.NTHETA) + "(MAXT=  " + n(MAXT) + ")  NGRP=  " + n(imtf.NGRP) + "(MAXGRP=" +
        n(MAXGRP) + ")");
  outln(" -> NPHI=  " + n(imtf.NPHI) + "(MAXP=  " + n(MAXP) + ")  NIMPHI=" + n(imtf.NIMPHI) + "(MAXIMP=" +
        n(MAXIMP) + ")");
  outln(" -> NNB=   " + n(imtf.NNB) + "(MAXNB= " + n(MAXNB) + ") ");
}

}  // namespace qvx
