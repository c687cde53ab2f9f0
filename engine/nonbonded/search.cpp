#include "engine/nonbonded/search.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/nonbonded/exclusions.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/images.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr I8 CODE_NONE = 9999;

inline bool set(R8 x, R8 y, R8 z) { return x < 9998.9 && y < 9998.9 && z < 9998.9; }

void cpuline(std::string_view label) {
  if (timer.timer > 1) dspcpu(label);
}

enum class Images { none, crystal, ncs };

// Everything one search works on; the arrays are indexed by atom or group
// number from 1, the candidate arrays from 0.
struct Search {
  I8 slot = 0;
  bool intra = false;
  Images images = Images::none;
  const I8* codes = nullptr;
  R8 cut2 = 0, wmin2 = 0, spec2 = 0;
  bool group = false;
  I8* intracnt = nullptr;
  I8* imagecnt = nullptr;
  const I8* exclptr = nullptr;
  const I8* exclpart = nullptr;
  I8 nintra = 0, nimage = 0, nviol = 0;

  std::vector<R8> cx, cy, cz, ex, ey, ez;  // group centres and extents
  std::vector<I8> codesum, count;
  std::vector<R8> ix, iy, iz;     // image of every atom under the operator
  std::vector<R8> gx, gy, gz;     // image of every group centre
  std::vector<R8> dx, dy, dz;     // group or candidate differences
  std::vector<I8> shifted;
  std::vector<I8> cand;           // candidate atoms
  std::vector<R8> kx, ky, kz;     // their image coordinates
  std::vector<I8> kcode;
  std::vector<I8> intra_part, image_part;
};

std::string atom_id(I8 a) {
  return std::string(cmtf.SEGID[a].view()) + "-" + std::string(cmtf.RESID[a].view()) + "-" +
         std::string(cmtf.RESNAME[a].view()) + "-" + std::string(cmtf.NAME[a].view());
}

void violation(Search& s, I8 i, I8 j, R8 d2, I8 op) {
  ++s.nviol;
  std::string line = " %atoms \"" + atom_id(i) + "\" and \"" + atom_id(j);
  if (op == 0) line += "\" only ";
  else line += (s.images == Images::crystal ? "\"(XSYM#" : "\"(NCS#") + fI(op, 3) + ") only ";
  unitln(printunit(), line + fF(std::sqrt(d2), 5, 2) + " A apart");
}

// Image coordinates of all atoms and group centres under operator k.
void image_of(Search& s, I8 k) {
  const I8 natom = imtf.NATOM, ngrp = imtf.NGRP;
  if (s.images == Images::crystal) {
    xpsymo(natom, coord.X + 1, coord.Y + 1, coord.Z + 1, k, s.ix.data() + 1, s.iy.data() + 1, s.iz.data() + 1);
    xpsymo(ngrp, s.cx.data() + 1, s.cy.data() + 1, s.cz.data() + 1, k, s.gx.data() + 1, s.gy.data() + 1,
           s.gz.data() + 1);
  } else {
    ncsxyz(natom, coord.X, coord.Y, coord.Z, k, s.ix.data(), s.iy.data(), s.iz.data());
    ncsxyz(ngrp, s.cx.data(), s.cy.data(), s.cz.data(), k, s.gx.data(), s.gy.data(), s.gz.data());
  }
}

// Differences point minus images first..last (into s.dx.. at the same indices).
void differences(Search& s, R8 x, R8 y, R8 z, I8 first, I8 last, const R8* fx, const R8* fy, const R8* fz,
                 bool record) {
  if (s.images == Images::crystal) {
    xpimag(x, y, z, first, last, fx, fy, fz, s.dx.data(), s.dy.data(), s.dz.data(), record, s.shifted.data());
    return;
  }
  for (I8 j = first; j <= last; ++j) {
    s.dx[j] = x - fx[j];
    s.dy[j] = y - fy[j];
    s.dz[j] = z - fz[j];
  }
}

// The candidate atoms of group I under operator k.
void gather(Search& s, I8 gi) {
  const I8 ngrp = imtf.NGRP;
  differences(s, s.cx[gi], s.cy[gi], s.cz[gi], gi, ngrp, s.gx.data(), s.gy.data(), s.gz.data(), false);
  s.cand.clear();
  s.kx.clear();
  s.ky.clear();
  s.kz.clear();
  s.kcode.clear();
  for (I8 gj = gi; gj <= ngrp; ++gj) {
    if (gj != gi) {
      if (std::abs(s.codesum[gi] + s.codesum[gj]) >= s.count[gi] + s.count[gj]) continue;
      R8 d2;
      if (s.group) {
        d2 = s.dx[gj] * s.dx[gj] + s.dy[gj] * s.dy[gj] + s.dz[gj] * s.dz[gj];
      } else {
        const R8 bx = std::max(0.0, std::fabs(s.dx[gj]) - s.ex[gj] - s.ex[gi]);
        const R8 by = std::max(0.0, std::fabs(s.dy[gj]) - s.ey[gj] - s.ey[gi]);
        const R8 bz = std::max(0.0, std::fabs(s.dz[gj]) - s.ez[gj] - s.ez[gi]);
        d2 = bx * bx + by * by + bz * bz;
      }
      if (!(d2 < s.cut2)) continue;
    }
    for (I8 a = imtf.GROUPBASE[gj] + 1; a <= imtf.GROUPBASE[gj + 1]; ++a) {
      s.cand.push_back(a);
      s.kx.push_back(s.ix[a]);
      s.ky.push_back(s.iy[a]);
      s.kz.push_back(s.iz[a]);
      s.kcode.push_back(s.codes[a - 1]);
    }
  }
}

// Atom i's partners among the candidates from its own place c0 on.
void partners(Search& s, I8 i, I8 c0, I8 k) {
  const I8 nc = static_cast<I8>(s.cand.size());
  const bool record = s.images == Images::crystal && k == 1;
  differences(s, coord.X[i], coord.Y[i], coord.Z[i], c0, nc - 1, s.kx.data(), s.ky.data(), s.kz.data(), record);
  s.intra_part.clear();
  s.image_part.clear();
  const I8 ci = s.codes[i - 1];
  I8 e = (i > 1 && s.exclptr) ? s.exclptr[i - 2] : 0;
  const I8 eend = s.exclptr ? s.exclptr[i - 1] : 0;
  for (I8 c = c0; c < nc; ++c) {
    const I8 j = s.cand[c];
    const R8 d2 = s.dx[c] * s.dx[c] + s.dy[c] * s.dy[c] + s.dz[c] * s.dz[c];
    if (std::abs(ci + s.kcode[c]) > 1) continue;
    if (!s.group && !(d2 < s.cut2)) continue;
    bool image_side = true;
    if (k == 1) image_side = s.images == Images::crystal && s.shifted[c] != 0;
    else if (j == i && s.spec2 > 0.0 && d2 < s.spec2) continue;  // a special position
    if (!image_side) {
      if (!s.intra || j == i) continue;
      while (e < eend && s.exclpart[e] < j) ++e;
      if (e < eend && s.exclpart[e] == j) continue;
      ++s.nintra;
      s.intra_part.push_back(j);
      if (d2 < s.wmin2) violation(s, i, j, d2, 0);
    } else {
      if (s.images == Images::none) continue;
      ++s.nimage;
      s.image_part.push_back(j);
      if (d2 < s.wmin2) violation(s, i, j, d2, k);
    }
  }
  const I8 natom = imtf.NATOM;
  if (k == 1 && s.intra) {
    putnb(s.intra_part.data(), static_cast<I8>(s.intra_part.size()), ibnd.INTRA[s.slot]);
    s.intracnt[i - 1] = static_cast<I8>(s.intra_part.size());
  }
  if (s.images != Images::none) {
    putnb(s.image_part.data(), static_cast<I8>(s.image_part.size()), ibnd.IMAGE[s.slot]);
    s.imagecnt[(k - 1) * natom + i - 1] = static_cast<I8>(s.image_part.size());
  }
}

void xpsea2(Search& s, I8 nops) {
  const I8 natom = imtf.NATOM, ngrp = imtf.NGRP;
  const R8 cutnb = nbnd.CUTNB, wmin = nbnd.WMIN, spec = nbnd.SPECIAL;
  s.cut2 = cutnb * cutnb;
  s.wmin2 = wmin * wmin;
  s.spec2 = spec * spec;
  resnb(ibnd.INTRA[s.slot]);
  resnb(ibnd.IMAGE[s.slot]);
  for (auto* v : {&s.cx, &s.cy, &s.cz, &s.ex, &s.ey, &s.ez, &s.gx, &s.gy, &s.gz}) v->assign(ngrp + 2, 0.0);
  s.codesum.assign(ngrp + 2, 0);
  s.count.assign(ngrp + 2, 0);
  for (auto* v : {&s.ix, &s.iy, &s.iz}) v->assign(natom + 1, 0.0);
  const I8 nd = std::max(natom, ngrp) + 2;
  for (auto* v : {&s.dx, &s.dy, &s.dz}) v->assign(nd, 0.0);
  s.shifted.assign(nd, 0);
  s.cand.reserve(natom);
  xpgrup(coord.X, coord.Y, coord.Z, s.cx.data(), s.cy.data(), s.cz.data(), s.ex.data(), s.ey.data(), s.ez.data(),
         s.codesum.data(), s.count.data(), s.codes);
  if (s.images == Images::none) {  // operator 1 alone: the plain coordinates
    std::copy_n(coord.X, natom + 1, s.ix.data());
    std::copy_n(coord.Y, natom + 1, s.iy.data());
    std::copy_n(coord.Z, natom + 1, s.iz.data());
    s.gx = s.cx;
    s.gy = s.cy;
    s.gz = s.cz;
  }
  for (I8 k = 1; k <= nops; ++k) {
    if (s.images != Images::none) image_of(s, k);
    for (I8 gi = 1; gi <= ngrp; ++gi) {
      if (std::abs(s.codesum[gi]) > 9998) continue;  // its counts stay 0
      gather(s, gi);
      const I8 first = imtf.GROUPBASE[gi] + 1;
      for (I8 i = first; i <= imtf.GROUPBASE[gi + 1]; ++i) partners(s, i, i - first, k);
    }
  }
}

void summary(const Search& s) {
  const I8 u = printunit();
  if (s.intra) unitln(u, " NBONDS: found " + fI(s.nintra, 8) + " intra-atom interactions");
  if (s.images == Images::crystal) unitln(u, " NBONDS: found " + fI(s.nimage, 8) + " symmetry-atom interactions");
  if (s.images == Images::ncs) unitln(u, " NBONDS: found " + fI(s.nimage, 8) + " NCS-atom interactions");
  if (!s.intra && s.images == Images::none) return;
  if (s.nviol > 0) unitln(u, " NBONDS: found " + fI(s.nviol, 8) + " nonbonded violations");
  declar_dp("VIOLATIONS", static_cast<R8>(s.nviol));
}

}  // namespace

void xpgrup(const R8* x, const R8* y, const R8* z, R8* cx, R8* cy, R8* cz, R8* ex, R8* ey, R8* ez, I8* codesum,
            I8* count, const I8* codes) {
  for (I8 g = 1; g <= imtf.NGRP; ++g) {
    const I8 a0 = imtf.GROUPBASE[g] + 1, a1 = imtf.GROUPBASE[g + 1];
    R8 sx = 0, sy = 0, sz = 0;
    I8 nset = 0, n = 0, sum = 0;
    R8 lo[3] = {x[a0], y[a0], z[a0]}, hi[3] = {x[a0], y[a0], z[a0]};
    for (I8 a = a0; a <= a1; ++a) {
      if (!set(x[a], y[a], z[a])) continue;
      sx += x[a];
      sy += y[a];
      sz += z[a];
      ++nset;
      lo[0] = std::min(lo[0], x[a]), hi[0] = std::max(hi[0], x[a]);
      lo[1] = std::min(lo[1], y[a]), hi[1] = std::max(hi[1], y[a]);
      lo[2] = std::min(lo[2], z[a]), hi[2] = std::max(hi[2], z[a]);
      if (codes[a - 1] <= 9998) {
        sum += codes[a - 1];
        ++n;
      }
    }
    const R8 inv = nset > 0 ? 1.0 / static_cast<R8>(nset) : 0.0;
    cx[g] = sx * inv;
    cy[g] = sy * inv;
    cz[g] = sz * inv;
    ex[g] = std::max(hi[0] - cx[g], cx[g] - lo[0]);
    ey[g] = std::max(hi[1] - cy[g], cy[g] - lo[1]);
    ez[g] = std::max(hi[2] - cz[g], cz[g] - lo[2]);
    codesum[g] = n > 0 ? sum : CODE_NONE;
    count[g] = n;
  }
}

void xpsear(I8 slot, I8 lastslot) {
  const I8 natom = imtf.NATOM;
  if (natom == 0) return;
  cpuline(" NBONDS: at entry");
  Search s;
  s.slot = slot;
  s.intra = qterm(VDW) || qterm(ELEC);
  const bool images = qterm(PVDW) || qterm(PELE);
  if (images) s.images = ncs3.NCSSTRICT ? Images::ncs : Images::crystal;
  const I8 nops = s.images == Images::crystal ? xtal_nsym() : s.images == Images::ncs ? ncs2.NCSNREL : 1;
  const I8 imagesize = s.images == Images::none ? 0 : natom * nops;
  if (lbnd.UPFULL[slot]) {
    renbnd(SlotSizes::release_all(), slot);
    if (s.intra) {
      outln(" NBONDS: generating intra-molecular exclusion list with mode=" + fI(ibnd.NBXMOD, 2));
      upinb(slot);
      cpuline(" NBONDS: after excl. ");
    }
  }
  renbnd({.intra_counts = s.intra ? natom : 0,
          .intra_list = natom,
          .image_counts = imagesize,
          .image_list = natom,
          .saved_coordinates = slot == lastslot ? natom : -1},
         slot);
  s.codes = pigcodes(slot);
  s.group = lbnd.GROUP != 0;
  if (s.intra) s.intracnt = hp<I8>(ibnd.INTRACNT[slot].pointer);
  if (imagesize > 0) s.imagecnt = hp<I8>(ibnd.IMAGECNT[slot].pointer);
  if (s.intracnt) std::fill_n(s.intracnt, natom, I8{0});
  if (s.imagecnt) std::fill_n(s.imagecnt, imagesize, I8{0});
  if (ibnd.EXCLPTR[slot].pointer != 0) s.exclptr = hp<I8>(ibnd.EXCLPTR[slot].pointer);
  if (ibnd.EXCLPART[slot].pointer != 0) s.exclpart = hp<I8>(ibnd.EXCLPART[slot].pointer);
  if (!s.exclpart) s.exclptr = nullptr;
  xpsea2(s, s.images == Images::none ? 1 : nops);
  ibnd.NINTRA[slot] = s.nintra;
  ibnd.NIMAGE[slot] = s.nimage;
  summary(s);
  cpuline(" NBONDS: at exit");
  if (slot == lastslot) {
    std::copy_n(coord.X + 1, natom, hp<R8>(ibnd.SAVEX));
    std::copy_n(coord.Y + 1, natom, hp<R8>(ibnd.SAVEY));
    std::copy_n(coord.Z + 1, natom, hp<R8>(ibnd.SAVEZ));
  }
}

}  // namespace qvx
