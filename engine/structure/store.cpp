#include "engine/structure/store.hpp"

#include <algorithm>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/energy/records.hpp"

namespace qvx {

Imtf& imtf = zeroed_record<Imtf>();
Mtf& mtf = zeroed_record<Mtf>();
Cmtf& cmtf = zeroed_record<Cmtf>();
Qmtf& qmtf = zeroed_record<Qmtf>();
Coord& coord = zeroed_record<Coord>();
Coordc& coordc = zeroed_record<Coordc>();

void mtfres() {
  imtf.NATOM = 0;
  imtf.NBOND = 0;
  imtf.NTHETA = 0;
  imtf.NPHI = 0;
  imtf.NIMPHI = 0;
  imtf.NNB = 0;
  imtf.NGRP = 0;
}

namespace {
void fill(R8* a, I8 first, I8 last, R8 v) { std::fill(a + first, a + last + 1, v); }
void fill(I8* a, I8 first, I8 last, I8 v) { std::fill(a + first, a + last + 1, v); }
}  // namespace

void atmini(I8 first, I8 last) {
  first = std::max<I8>(first, 1);
  last = std::min<I8>(last, MAXA);
  if (first > last) return;
  fill(coord.X, first, last, UNSET_COORD);
  fill(coord.Y, first, last, UNSET_COORD);
  fill(coord.Z, first, last, UNSET_COORD);
  fill(coord.B, first, last, 0.0);
  fill(coord.Q, first, last, 1.0);
  fill(coordc.XCOMP, first, last, UNSET_COORD);
  fill(coordc.YCOMP, first, last, UNSET_COORD);
  fill(coordc.ZCOMP, first, last, UNSET_COORD);
  fill(coordc.BCOMP, first, last, 0.0);
  fill(coordc.QCOMP, first, last, 1.0);
  fill(cnstd.HARMONIC, first, last, 0.0);
  fill(cnstd.ZHARMONIC, first, last, 0.0);
  fill(cnstd.REFX, first, last, UNSET_COORD);
  fill(cnstd.REFY, first, last, UNSET_COORD);
  fill(cnstd.REFZ, first, last, UNSET_COORD);
  fill(cnstd.FBETA, first, last, 0.0);
  fill(cnstd.RMSD, first, last, 0.0);
  fill(deriv.DX, first, last, 0.0);
  fill(deriv.DY, first, last, 0.0);
  fill(deriv.DZ, first, last, 0.0);
  fill(deriv.VX, first, last, 0.0);
  fill(deriv.VY, first, last, 0.0);
  fill(deriv.VZ, first, last, 0.0);
  fill(imtf.FIXED, first, last, 0);
  // A new atom must not inherit the alternate id of an atom that once held
  // its slot.
  std::fill(cmtf.ALTID + first, cmtf.ALTID + last + 1, ' ');
  if (cnsti.PIGPTR[1] != 0) {
    I8* codes = hp<I8>(cnsti.PIGPTR[1]);  // MAXA entries, codes[i-1] is atom i
    std::fill(codes + first - 1, codes + last, I8{0});
  }
}

void atmin2(I8* a, I8 first, I8 last) {
  if (first > last) return;
  std::fill(a + first, a + last + 1, I8{0});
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
