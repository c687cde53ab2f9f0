#include "engine/xray/reflections/refl_ops.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops_shared.hpp"
#include "engine/xray/reflections/refl_read.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

namespace {

I8* column(I8 p) { return hp<I8>(p); }

R8 inverse_d(I8 h, I8 k, I8 l) {
  const R8* f = dxcryst.xrtr;
  R8 s2 = 0.0;
  for (int b = 0; b < 3; ++b) {
    const R8 s = static_cast<R8>(h) * f[3 * b] + static_cast<R8>(k) * f[3 * b + 1] + static_cast<R8>(l) * f[3 * b + 2];
    s2 += s * s;
  }
  return s2 > 1e-10 ? std::sqrt(s2) : 0.0;
}

// The largest 1/d over the set.
R8 xexpa3() {
  const I8 *h = column(ixcryst.refl_h_heap), *k = column(ixcryst.refl_k_heap), *l = column(ixcryst.refl_l_heap);
  R8 smax = 0.0;
  for (I8 i = 0; i < ixcryst.refl_count; ++i) smax = std::max(smax, inverse_d(h[i], k[i], l[i]));
  return smax;
}

// Heap bytes per point of the index box GENErate and the completeness scan:
// the table of reflection numbers over the box has one 8-byte integer per
// point, and the scan visits every point.
constexpr I8 BOX_POINT_BYTES = 8;

// One axis of the index box: half-width x = trunc(n + 1e-4) + 1, and points
// multiplied by its 2x + 1 indices; false when either leaves the integer range.
bool box_axis(R8 n, I8& x, I8& points) {
  I8 t = 0, w = 0;
  return r8toi8(n + 1e-4, t) && checked_add(t, 1, x) && checked_mul(x, 2, w) && checked_add(w, 1, w) &&
         checked_mul(points, w, points);
}

void refuse_box(std::string_view routine, R8 points) {
  dsperr(routine, "the unit cell and resolution give an index box of " + count_text(points) +
                      " reflections, more than can be held");
}

// The box of extents n with its number of points; an input error when the
// points leave the integer range.
bool box_of(const R8 n[3], std::string_view routine, MillerBox& box, I8& points) {
  I8 x[3];
  points = 1;
  if (!box_axis(n[0], x[0], points) || !box_axis(n[1], x[1], points) || !box_axis(n[2], x[2], points)) {
    R8 estimate = 1.0;
    for (int c = 0; c < 3; ++c) estimate *= 2.0 * std::floor(n[c] + 1e-4) + 3.0;
    refuse_box(routine, estimate);
    return false;
  }
  box = {-x[0], -x[1], -x[2], x[0], x[1], x[2]};
  return true;
}

// The index box with its number of points; refused when a bound is below
// 1e-4 (fatal) or when the points leave the integer range (an input error).
bool index_box(R8 smax, std::string_view routine, MillerBox& box, I8& points) {
  R8 n[3];
  for (int c = 0; c < 3; ++c) {
    const R8* v = dxcryst.xrintr + 3 * c;
    n[c] = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * smax;
    if (n[c] < 1e-4) {
      wrndie(-5, routine, "high resolution limit too small or unit cell too large");
      return false;
    }
  }
  return box_of(n, routine, box, points);
}

bool box_held(std::string_view routine, I8 points) {
  if (heap_can_hold(points, BOX_POINT_BYTES)) return true;
  refuse_box(routine, static_cast<R8>(points));
  return false;
}

void new_count(std::string_view routine, I8 n) {
  if (wrn_above(4)) outln(" " + std::string(routine) + ": " + fI(n, 8) + " new reflections have been generated.");
}

}  // namespace

bool reflection_box(R8 smax, std::string_view routine, MillerBox& box) {
  I8 points = 0;
  return index_box(smax, routine, box, points);
}

bool current_box(std::string_view routine, MillerBox& box) { return reflection_box(xexpa3(), routine, box); }

bool scanned_box(const R8 n[3], std::string_view routine, MillerBox& box) {
  I8 points = 0;
  return box_of(n, routine, box, points) && box_held(routine, points);
}

I8 append_copy(I8 i, I8 h, I8 k, I8 l) {
  const I8 n = append_reflection(h, k, l);
  for (I8 p : {ixcryst.refl_mult_heap, ixcryst.refl_centric_heap, ixtarg.tsel_flag_heap})
    if (p != 0) column(p)[n] = column(p)[i];
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    const I8 p = ixcryst.obj_heap[j];
    if (p == 0) continue;
    switch (object_kind(cxcryst.obj_type[j].view())) {
      case ObjKind::complex: hp<C8>(p)[n] = hp<C8>(p)[i]; break;
      case ObjKind::real: hp<R8>(p)[n] = hp<R8>(p)[i]; break;
      case ObjKind::integer: hp<I8>(p)[n] = hp<I8>(p)[i]; break;
      case ObjKind::none: break;
    }
  }
  return n;
}

void xrefdel() {
  std::vector<I8> flags(static_cast<std::size_t>(std::max<I8>(ixcryst.refl_count, 1)), 0);
  bool selected = false;
  pusend("DELEte>");
  while (!lcomnd.done) {
    nextwd("DELEte>");
    bool used = false;
    miscom("DELEte>", used);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-xray-delete");
    else if (wd4("SELE")) selected = true, xfsele(flags.data());
    else chkend("DELEte>", lcomnd.done);
  }
  lcomnd.done = false;
  const I8 n = ixcryst.refl_count;
  if (!selected || n < 1) return;
  std::vector<I8> kept;
  for (I8 i = 0; i < n; ++i)
    if (flags[i] == 0) kept.push_back(i + 1);
  xrcompact(kept);
  outln(" XREFDE2: " + fI(n - ixcryst.refl_count, 8) + " reflections have been deleted.");
}

void xexpan() {
  MillerBox box;
  if (ixcryst.refl_count < 1 || !current_box("XEXPAN", box)) return;
  MillerTable table(box);
  const bool herm = lxcryst.hermitian != 0;
  table.fill_friedel(herm);
  const GroupList groups = xglist();
  const I8 n0 = ixcryst.refl_count;
  for (I8 j = 0; j < ixcryst.sym_count; ++j) {
    for (I8 i = 0; i < n0; ++i) {
      const I8 *h = column(ixcryst.refl_h_heap), *k = column(ixcryst.refl_k_heap), *l = column(ixcryst.refl_l_heap);
      const Hkl v = xrimage({h[i], k[i], l[i]}, j);
      if (!box.inside(v.h, v.k, v.l)) return wrndie(-5, "XEXPA2", "fatal coding error");
      if (table.get(v.h, v.k, v.l) != 0) continue;
      const I8 m = append_copy(i, v.h, v.k, v.l);
      xrshift(m, xrphase(v, j), 1.0, groups);
      table.set(v.h, v.k, v.l, m + 1);
      if (herm) table.set(-v.h, -v.k, -v.l, m + 1);
    }
  }
  new_count("XEXPA2", ixcryst.refl_count - n0);
}

namespace {

// Every missing, not absent representative of the box with smin < 1/d < smax
// appended, in the order the scan first meets it.
void xgene2(const MillerBox& box, R8 smax, R8 smin) {
  MillerTable table(box);
  table.fill();
  const I8 n0 = ixcryst.refl_count;
  for (I8 h = box.hmin; h <= box.hmax; ++h)
    for (I8 k = box.kmin; k <= box.kmax; ++k)
      for (I8 l = box.lmin; l <= box.lmax; ++l) {
        const R8 s = inverse_d(h, k, l);
        if (!(smin < s && s < smax)) continue;
        const AsymImage r = xrasym(h, k, l);
        if (!box.inside(r.h, r.k, r.l)) return wrndie(-5, "XGENE2", "fatal coding error 2");
        if (table.get(r.h, r.k, r.l) != 0 || xrsysab(r.h, r.k, r.l)) continue;
        const I8 m = append_reflection(r.h, r.k, r.l);
        column(ixcryst.refl_mult_heap)[m] = 1;
        column(ixcryst.refl_centric_heap)[m] = 1;
        table.set(r.h, r.k, r.l, m + 1);
      }
  new_count("XGENE2", ixcryst.refl_count - n0);
}

}  // namespace

bool xgener(R8 smax, R8 smin) {
  if (ixcryst.refl_count < 1) {
    outln(" XGENER: generating reflections to produce a full set");
    outln("         for the specified resolution range.");
  } else {
    outln(" XGENER: existing reflections will be conserved");
    outln("         appending new reflections to produce");
    outln("         a full set for the specified resolution range");
  }
  MillerBox box;
  I8 points = 0;
  if (!index_box(smax, "XGENER", box, points) || !box_held("XGENER", points)) return false;
  xgene2(box, smax, smin);
  return true;
}

}  // namespace qvx
