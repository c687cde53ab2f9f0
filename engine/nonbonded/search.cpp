#include "engine/nonbonded/search.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/lanes.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/nonbonded/driver.hpp"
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

constexpr I8 MAXBOX = 2000;

// The grid of boxes of one search: boxes hold group centres; a group is
// tested only against the later groups of the boxes near its own.
struct Grid {
  bool use = false;
  I8 nbox = 0;
  std::vector<R8> bx, by, bz;     // box centres, 1..nbox
  std::vector<R8> ibx, iby, ibz;  // their images under the operator
  std::vector<R8> dx, dy, dz;     // box differences
  std::vector<I8> box;            // box of each group (0: takes no part)
  std::vector<I8> pointer;        // members of box b: member[pointer[b]-1 .. pointer[b+1]-2]
  std::vector<I8> member;
  std::vector<I8> near;           // groups of the boxes near the remembered box, in group order
};

// Everything one search works on; the arrays are indexed by atom or group
// number from 1, the candidate arrays from 0.
struct Search {
  I8 slot = 0;
  bool intra = false;
  Images images = Images::none;
  const I8* codes = nullptr;
  R8 cut2 = 0, wmin2 = 0, spec2 = 0;
  bool group = false;
  bool plain = false;  // the group test one candidate at a time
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
  std::vector<I8> cgroups;          // candidate groups of the group being searched (grid)
  std::vector<R8> cgx, cgy, cgz;    // their image centres
  std::vector<R8> cex, cey, cez;    // their extents
  std::vector<I8> ccode, ccount;    // their code sums and counts
  std::vector<I8> passing;          // the candidates that pass the group test, in order
  Grid grid;                        // in use only under the grid search
};

// A block of four lanes from the last group or candidate on reads three
// entries past it: every per-group and candidate array has them, and they
// take part in no result.
constexpr I8 PAST = 3;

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

// The candidate groups of gi side by side, in candidate order (candidate 0
// is gi): their image centres, or under crystal images the minimum-image
// differences of gi's centre from them; their extents, code sums and counts.
struct Columns {
  const R8 *x, *y, *z, *ex, *ey, *ez;
  const I8 *codesum, *count;
  I8 n;
};

// |v| of every lane, by clearing the sign bit as fabs does.
[[gnu::always_inline]] inline void magnitude(Lanes& v) {
  constexpr I8 MAGNITUDE = 0x7fffffffffffffff;
  v = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & MAGNITUDE);
}

// std::max(0.0, v) on every lane.
[[gnu::always_inline]] inline void at_least_zero(Lanes& v) {
  const Lanes zero = {0.0, 0.0, 0.0, 0.0};
  v = zero < v ? v : zero;
}

// The group test of gi against candidates 1..n-1, four at a time: centre or
// box distance below CUTNB and a pair of codes the slot covers. The passing
// candidates, gi itself first, in order into s.passing.
template <bool Differences>
LANE_CLONES void group_test(Search& s, I8 gi, const Columns& c) {
  const R8 cut = s.cut2, x = s.cx[gi], y = s.cy[gi], z = s.cz[gi], ex = s.ex[gi], ey = s.ey[gi], ez = s.ez[gi];
  const Lanes cut2 = {cut, cut, cut, cut}, xi = {x, x, x, x}, yi = {y, y, y, y}, zi = {z, z, z, z};
  const Lanes exi = {ex, ex, ex, ex}, eyi = {ey, ey, ey, ey}, ezi = {ez, ez, ez, ez};
  const I8 ci = s.codesum[gi], ni = s.count[gi];
  const LaneMask codei = {ci, ci, ci, ci}, counti = {ni, ni, ni, ni};
  const bool group = s.group;
  s.passing.assign(1, 0);
  for (I8 k = 1; k < c.n; k += 4) {
    Lanes dx = lanes(c.x + k), dy = lanes(c.y + k), dz = lanes(c.z + k);
    if constexpr (!Differences) {
      dx = xi - dx;
      dy = yi - dy;
      dz = zi - dz;
    }
    Lanes d2;
    if (group) {
      d2 = dx * dx + dy * dy + dz * dz;
    } else {
      magnitude(dx), magnitude(dy), magnitude(dz);
      Lanes bx = dx - lanes(c.ex + k) - exi, by = dy - lanes(c.ey + k) - eyi, bz = dz - lanes(c.ez + k) - ezi;
      at_least_zero(bx), at_least_zero(by), at_least_zero(bz);
      d2 = bx * bx + by * by + bz * bz;
    }
    LaneMask sum = codei + lanes(c.codesum + k);
    sum = sum < 0 ? -sum : sum;
    const LaneMask pass = (d2 < cut2) & (sum < counti + lanes(c.count + k));
    if ((pass[0] | pass[1] | pass[2] | pass[3]) == 0) continue;
    for (I8 l = 0; l < 4 && k + l < c.n; ++l)
      if (pass[l]) s.passing.push_back(k + l);
  }
}

// The same test one candidate at a time: the reference group_test equals.
template <bool Differences>
void group_test_plain(Search& s, I8 gi, const Columns& c) {
  s.passing.assign(1, 0);
  for (I8 k = 1; k < c.n; ++k) {
    if (std::abs(s.codesum[gi] + c.codesum[k]) >= s.count[gi] + c.count[k]) continue;
    const R8 dx = Differences ? c.x[k] : s.cx[gi] - c.x[k];
    const R8 dy = Differences ? c.y[k] : s.cy[gi] - c.y[k];
    const R8 dz = Differences ? c.z[k] : s.cz[gi] - c.z[k];
    R8 d2;
    if (s.group) {
      d2 = dx * dx + dy * dy + dz * dz;
    } else {
      const R8 bx = std::max(0.0, std::fabs(dx) - c.ex[k] - s.ex[gi]);
      const R8 by = std::max(0.0, std::fabs(dy) - c.ey[k] - s.ey[gi]);
      const R8 bz = std::max(0.0, std::fabs(dz) - c.ez[k] - s.ez[gi]);
      d2 = bx * bx + by * by + bz * bz;
    }
    if (d2 < s.cut2) s.passing.push_back(k);
  }
}

// The candidate atoms of group gi under operator k, from the candidate groups
// (gi first, then later groups in increasing order): those that pass the
// group test, in order.
void gather(Search& s, I8 gi) {
  const bool grid = s.grid.use;
  Columns c{};
  if (grid) {
    c = {s.cgx.data(),   s.cgy.data(),    s.cgz.data(), s.cex.data(), s.cey.data(), s.cez.data(),
         s.ccode.data(), s.ccount.data(), static_cast<I8>(s.cgroups.size())};
  } else {
    const I8 g = gi;  // the groups from gi on, read in place
    c = {s.gx.data() + g,      s.gy.data() + g,    s.gz.data() + g, s.ex.data() + g, s.ey.data() + g, s.ez.data() + g,
         s.codesum.data() + g, s.count.data() + g, imtf.NGRP - g + 1};
  }
  if (s.images == Images::crystal) {
    differences(s, s.cx[gi], s.cy[gi], s.cz[gi], 0, c.n - 1, c.x, c.y, c.z, false);
    c.x = s.dx.data(), c.y = s.dy.data(), c.z = s.dz.data();
    if (s.plain) group_test_plain<true>(s, gi, c);
    else group_test<true>(s, gi, c);
  } else {
    if (s.plain) group_test_plain<false>(s, gi, c);
    else group_test<false>(s, gi, c);
  }
  s.cand.clear();
  s.kx.clear();
  s.ky.clear();
  s.kz.clear();
  s.kcode.clear();
  for (const I8 p : s.passing) {
    const I8 gj = grid ? s.cgroups[p] : gi + p;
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


inline bool takes_part(const Search& s, I8 g) { return std::abs(s.codesum[g]) <= 9998; }

// Boxes of edge e around the centre c, nx by ny by nz, z outermost; every
// group that takes part assigned to one. False when a group falls outside.
bool fill_boxes(Search& s, R8 e, const R8 c[3], const I8 n[3]) {
  Grid& g = s.grid;
  const R8 o[3] = {c[0] - n[0] * e / 2, c[1] - n[1] * e / 2, c[2] - n[2] * e / 2};
  g.nbox = n[0] * n[1] * n[2];
  for (auto* v : {&g.bx, &g.by, &g.bz}) v->assign(g.nbox + 1, 0.0);
  std::vector<I8> filled(g.nbox + 1, 0);
  I8 b = 0;
  for (I8 iz = 1; iz <= n[2]; ++iz)
    for (I8 iy = 1; iy <= n[1]; ++iy)
      for (I8 ix = 1; ix <= n[0]; ++ix) {
        ++b;
        g.bx[b] = o[0] + (static_cast<R8>(ix) - 0.5) * e;
        g.by[b] = o[1] + (static_cast<R8>(iy) - 0.5) * e;
        g.bz[b] = o[2] + (static_cast<R8>(iz) - 0.5) * e;
      }
  const I8 ngrp = imtf.NGRP;
  g.box.assign(ngrp + 1, 0);
  for (I8 gi = 1; gi <= ngrp; ++gi) {
    if (!takes_part(s, gi)) continue;
    const R8 p[3] = {s.cx[gi], s.cy[gi], s.cz[gi]};
    I8 k[3];
    for (int a = 0; a < 3; ++a) {
      const R8 f = std::trunc((p[a] - o[a]) / e);
      if (!(f >= 0.0 && f <= static_cast<R8>(n[a] - 1))) return false;
      k[a] = static_cast<I8>(f);
    }
    g.box[gi] = (k[0] + 1) + k[1] * n[0] + k[2] * n[0] * n[1];
    ++filled[g.box[gi]];
  }
  // Empty boxes go; the others keep their order.
  std::vector<I8> renumber(g.nbox + 1, 0);
  I8 kept = 0;
  for (I8 k = 1; k <= g.nbox; ++k) {
    if (filled[k] == 0) continue;
    renumber[k] = ++kept;
    g.bx[kept] = g.bx[k];
    g.by[kept] = g.by[k];
    g.bz[kept] = g.bz[k];
  }
  g.nbox = kept;
  for (I8 gi = 1; gi <= ngrp; ++gi) g.box[gi] = renumber[g.box[gi]];
  return true;
}

I8 boxes_along(R8 range, R8 e) { return static_cast<I8>(std::min(range / e, 1e6)) + 1; }

// The grid for box circumradius r (enlarged and written back while the grid
// is too fine). The grid is dropped (use false) when it would not help: at
// most 27 boxes at the first edge, too few groups to fill boxes three on
// average, or more boxes than the grid holds; the lists are the same then.
void boxes(Search& s, R8& r) {
  Grid& g = s.grid;
  g.use = false;
  const I8 ngrp = imtf.NGRP;
  R8 lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (I8 gi = 1; gi <= ngrp; ++gi) {
    if (!takes_part(s, gi)) continue;
    const R8 p[3] = {s.cx[gi], s.cy[gi], s.cz[gi]};
    for (int a = 0; a < 3; ++a) {
      lo[a] = any ? std::min(lo[a], p[a]) : p[a];
      hi[a] = any ? std::max(hi[a], p[a]) : p[a];
    }
    any = true;
  }
  if (!any) return;
  const R8 root3 = std::sqrt(3.0), root2 = std::sqrt(2.0);
  const R8 c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  R8 range[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  auto edge = [&] { return 2.0 * r / root3; };
  auto count = [&](R8 e) {
    return static_cast<R8>(boxes_along(range[0], e)) * static_cast<R8>(boxes_along(range[1], e)) *
           static_cast<R8>(boxes_along(range[2], e));
  };
  // Enlarging r never raises the count, so a count of 27 ends without a grid.
  while (count(edge()) > static_cast<R8>(MAXBOX) || count(edge()) == 27.0) r *= root2;
  if (count(edge()) <= 27.0) return;
  // Fewer than three groups can never fill boxes three on average.
  if (ngrp < 3) return;
  I8 n[3] = {0, 0, 0};
  for (;;) {
    const R8 e = edge();
    I8 m[3];
    for (int a = 0; a < 3; ++a) m[a] = boxes_along(range[a], e);
    if (m[0] == n[0] && m[1] == n[1] && m[2] == n[2]) return;  // coarsening changes nothing any more
    std::copy_n(m, 3, n);
    while (!fill_boxes(s, e, c, n)) {
      if (timer.timer > 1) outln(std::string("BOX-BND-SIZ% ") + "There are groups outside the macro-box - RESIZING");
      for (int a = 0; a < 3; ++a) range[a] = static_cast<R8>(n[a]) * e;
      for (int a = 0; a < 3; ++a) n[a] = boxes_along(range[a], e);
      if (static_cast<R8>(n[0]) * static_cast<R8>(n[1]) * static_cast<R8>(n[2]) > static_cast<R8>(MAXBOX)) return;
    }
    if (ngrp / g.nbox >= 3) break;
    for (int a = 0; a < 3; ++a) range[a] = static_cast<R8>(n[a]) * e;
    r *= root2;
  }
  g.pointer.assign(g.nbox + 2, 0);
  g.member.clear();
  std::vector<I8> per(g.nbox + 2, 0);
  for (I8 gi = 1; gi <= ngrp; ++gi) ++per[g.box[gi]];
  g.pointer[1] = 1;
  for (I8 b = 1; b <= g.nbox; ++b) g.pointer[b + 1] = g.pointer[b] + per[b];
  g.member.assign(g.pointer[g.nbox + 1], 0);
  std::vector<I8> next(g.pointer.begin(), g.pointer.end());
  for (I8 gi = 1; gi <= ngrp; ++gi)
    if (g.box[gi] != 0) g.member[next[g.box[gi]]++ - 1] = gi;
  g.use = true;
  if (timer.timer > 1 && g.nbox > 1) {
    outln(" BOX: Macro box size " + fI(n[0], 3) + fI(n[1], 3) + fI(n[2], 3));
    outln(" BOX: Number of boxes filled " + fI(g.nbox, 3));
  }
}

// Box centres under operator k (the plain centres without images).
void image_boxes(Search& s, I8 k) {
  Grid& g = s.grid;
  const I8 nb = g.nbox;
  for (auto* v : {&g.ibx, &g.iby, &g.ibz, &g.dx, &g.dy, &g.dz}) v->assign(nb + 1, 0.0);
  if (s.images == Images::crystal) {
    xpsymo(nb, g.bx.data() + 1, g.by.data() + 1, g.bz.data() + 1, k, g.ibx.data() + 1, g.iby.data() + 1,
           g.ibz.data() + 1);
  } else if (s.images == Images::ncs) {
    ncsxyz(nb, g.bx.data(), g.by.data(), g.bz.data(), k, g.ibx.data(), g.iby.data(), g.ibz.data());
  } else {
    g.ibx = g.bx;
    g.iby = g.by;
    g.ibz = g.bz;
  }
}

// The groups of every box whose image lies within the limit of box b.
void mark_near(Search& s, I8 b, R8 limit2) {
  Grid& g = s.grid;
  const I8 nb = g.nbox;
  if (s.images == Images::crystal) {
    xpimag(g.bx[b], g.by[b], g.bz[b], 1, nb, g.ibx.data(), g.iby.data(), g.ibz.data(), g.dx.data(), g.dy.data(),
           g.dz.data(), false, nullptr);
  } else {
    for (I8 k = 1; k <= nb; ++k) {
      g.dx[k] = g.bx[b] - g.ibx[k];
      g.dy[k] = g.by[b] - g.iby[k];
      g.dz[k] = g.bz[b] - g.ibz[k];
    }
  }
  g.near.clear();
  for (I8 k = 1; k <= nb; ++k)
    if (g.dx[k] * g.dx[k] + g.dy[k] * g.dy[k] + g.dz[k] * g.dz[k] < limit2)
      g.near.insert(g.near.end(), g.member.begin() + g.pointer[k] - 1, g.member.begin() + g.pointer[k + 1] - 1);
  std::sort(g.near.begin(), g.near.end());
}

// The candidate groups of gi under the grid: gi itself, then the later
// groups near its box; their image centres, extents, code sums and counts in
// candidate order. (Without the grid they are gi and every later group, read
// in place.)
void candidates(Search& s, I8 gi, I8& remembered, R8 limit2) {
  s.cgroups.clear();
  s.cgroups.push_back(gi);
  const I8 b = s.grid.box[gi];
  if (b != remembered) mark_near(s, b, limit2);
  remembered = b;
  const auto& near = s.grid.near;
  s.cgroups.insert(s.cgroups.end(), std::upper_bound(near.begin(), near.end(), gi), near.end());
  const std::size_t nc = s.cgroups.size();
  for (auto* v : {&s.cgx, &s.cgy, &s.cgz, &s.cex, &s.cey, &s.cez}) v->resize(nc + PAST);
  for (auto* v : {&s.ccode, &s.ccount}) v->resize(nc + PAST);
  for (std::size_t c = 0; c < nc; ++c) {
    const I8 gj = s.cgroups[c];
    s.cgx[c] = s.gx[gj];
    s.cgy[c] = s.gy[gj];
    s.cgz[c] = s.gz[gj];
    s.cex[c] = s.ex[gj];
    s.cey[c] = s.ey[gj];
    s.cez[c] = s.ez[gj];
    s.ccode[c] = s.codesum[gj];
    s.ccount[c] = s.count[gj];
  }
}

void xpsea2(Search& s, I8 nops, bool grid) {
  const I8 natom = imtf.NATOM, ngrp = imtf.NGRP;
  const R8 cutnb = nbnd.CUTNB, wmin = nbnd.WMIN, spec = nbnd.SPECIAL;
  s.cut2 = cutnb * cutnb;
  s.wmin2 = wmin * wmin;
  s.spec2 = spec * spec;
  resnb(ibnd.INTRA[s.slot]);
  resnb(ibnd.IMAGE[s.slot]);
  for (auto* v : {&s.cx, &s.cy, &s.cz, &s.ex, &s.ey, &s.ez, &s.gx, &s.gy, &s.gz}) v->assign(ngrp + 2 + PAST, 0.0);
  s.codesum.assign(ngrp + 2 + PAST, 0);
  s.count.assign(ngrp + 2 + PAST, 0);
  for (auto* v : {&s.ix, &s.iy, &s.iz}) v->assign(natom + 1, 0.0);
  const I8 nd = std::max(natom, ngrp) + 2 + PAST;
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
  // Box circumradius from the largest group extent and the cut-off.
  R8 d = 0.5, r = 0.0;
  if (grid) {
    for (I8 g = 1; g <= ngrp; ++g)
      if (takes_part(s, g)) d = std::max({d, s.ex[g], s.ey[g], s.ez[g]});
    r = (2.0 * d + cutnb) * std::sqrt(3.0) / 2.0;
    boxes(s, r);
  }
  for (I8 k = 1; k <= nops; ++k) {
    if (s.images != Images::none) image_of(s, k);
    // Operator 1: a box and its 26 neighbours; others: the cut-off plus the
    // reach of a group centre in its box and of an atom from its centre.
    const R8 e = 2.0 * r / std::sqrt(3.0);
    const R8 limit = k == 1 ? 2.0 * e : 2.0 * r + 2.0 * std::sqrt(3.0) * d + cutnb;
    if (s.grid.use) image_boxes(s, k);
    I8 remembered = -9999;
    for (I8 gi = 1; gi <= ngrp; ++gi) {
      if (!takes_part(s, gi)) continue;  // its counts stay 0
      if (s.grid.use) candidates(s, gi, remembered, limit * limit);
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

namespace {

void search(I8 slot, I8 lastslot, bool grid, bool plain) {
  const I8 natom = imtf.NATOM;
  if (natom == 0) return;
  cpuline(" NBONDS: at entry");
  Search s;
  s.slot = slot;
  s.plain = plain;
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
  xpsea2(s, s.images == Images::none ? 1 : nops, grid);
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

}  // namespace

void xpsear(I8 slot, I8 lastslot) { search(slot, lastslot, false, false); }

void fxpsear(I8 slot, I8 lastslot) { search(slot, lastslot, true, false); }

void xpsear_plain(I8 slot, I8 lastslot) { search(slot, lastslot, false, true); }

}  // namespace qvx
