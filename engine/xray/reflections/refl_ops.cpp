#include "engine/xray/reflections/refl_ops.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// The terms h f_b0 + k f_b1 of 1/d's three components, which every l of the
// row (h, k) shares.
void row_terms(I8 h, I8 k, R8 hk[3]) {
  const R8* f = dxcryst.xrtr;
  for (int b = 0; b < 3; ++b) hk[b] = static_cast<R8>(h) * f[3 * b] + static_cast<R8>(k) * f[3 * b + 1];
}

R8 inverse_d_in_row(const R8 hk[3], I8 l) {
  const R8* f = dxcryst.xrtr;
  R8 s2 = 0.0;
  for (int b = 0; b < 3; ++b) {
    const R8 s = hk[b] + static_cast<R8>(l) * f[3 * b + 2];
    s2 += s * s;
  }
  return s2 > 1e-10 ? std::sqrt(s2) : 0.0;
}

R8 inverse_d(I8 h, I8 k, I8 l) {
  R8 hk[3];
  row_terms(h, k, hk);
  return inverse_d_in_row(hk, l);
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

// The point (h, k, l) of the scan, within the limits: its representative
// appended unless it is present or absent, and entered in the table when
// enter is set. False after the fatal report of a representative outside the
// box, which ends the scan.
bool visit(MillerTable& table, I8 h, I8 k, I8 l, bool enter) {
  const AsymImage r = xrasym(h, k, l);
  if (!table.box().inside(r.h, r.k, r.l)) {
    wrndie(-5, "XGENE2", "fatal coding error 2");
    return false;
  }
  if (table.get(r.h, r.k, r.l) != 0 || xrsysab(r.h, r.k, r.l)) return true;
  const I8 m = append_reflection(r.h, r.k, r.l);
  column(ixcryst.refl_mult_heap)[m] = 1;
  column(ixcryst.refl_centric_heap)[m] = 1;
  if (enter) table.set(r.h, r.k, r.l, m + 1);
  return true;
}

// Every point of the box visited; false when a visit failed.
bool every_point(MillerTable& table, R8 smax, R8 smin) {
  const MillerBox& box = table.box();
  for (I8 h = box.hmin; h <= box.hmax; ++h)
    for (I8 k = box.kmin; k <= box.kmax; ++k) {
      R8 hk[3];
      row_terms(h, k, hk);
      for (I8 l = box.lmin; l <= box.lmax; ++l) {
        const R8 s = inverse_d_in_row(hk, l);
        if (smin < s && s < smax && !visit(table, h, k, l, true)) return false;
      }
    }
  return true;
}

using Rotation = std::array<I8, 9>;

Rotation rotation(I8 n) {
  const I8(&m)[3][3] = ixcryst.sym_inverse_rot[n];
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

Rotation product(const Rotation& a, const Rotation& b) {
  Rotation p{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  return p;
}

// True when the product of any two of the reciprocal rotations is one of
// them, as in a space group: then the images of an index are those of each of
// its images, which all have the index's representative.
bool rotations_closed() {
  std::vector<Rotation> r;
  for (I8 n = 0; n < ixcryst.sym_count; ++n) r.push_back(rotation(n));
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  for (const Rotation& a : r)
    for (const Rotation& b : r)
      if (!std::binary_search(r.begin(), r.end(), product(a, b))) return false;
  return !r.empty();
}

// One bit per point of the box, in the order of the scan.
class BoxMarks {
 public:
  explicit BoxMarks(const MillerBox& b)
      : box_(b), nk_(b.kmax - b.kmin + 1), nl_(b.lmax - b.lmin + 1),
        bits_(static_cast<std::size_t>(((b.hmax - b.hmin + 1) * nk_ * nl_ + 63) / 64), 0) {}
  bool test(I8 at) const { return (bits_[static_cast<std::size_t>(at >> 6)] >> (at & 63) & 1) != 0; }
  // (h, k, l) marked where it lies in the box.
  void mark(I8 h, I8 k, I8 l) {
    if (!box_.inside(h, k, l)) return;
    const I8 at = ((h - box_.hmin) * nk_ + (k - box_.kmin)) * nl_ + (l - box_.lmin);
    bits_[static_cast<std::size_t>(at >> 6)] |= std::uint64_t{1} << (at & 63);
  }

 private:
  MillerBox box_;
  I8 nk_, nl_;
  std::vector<std::uint64_t> bits_;
};

// Boxes up to this many points take the walk by orbits: its marks, a bit per
// point, stay within 128 MB.
constexpr I8 ORBIT_WALK_POINTS = I8{1} << 30;

// The points that every_point visits, less those known to change nothing: a
// visited point's images (and their mates, with Friedel's law) share its
// representative, which is then present or absent. They are marked and
// passed by, so that a representative is reduced once per orbit rather than
// at each of its images; no later visit asks for it, and it is not entered.
bool by_orbits(MillerTable& table, R8 smax, R8 smin) {
  const MillerBox& box = table.box();
  const bool herm = lxcryst.hermitian != 0;
  BoxMarks seen(box);
  I8 at = 0;
  for (I8 h = box.hmin; h <= box.hmax; ++h)
    for (I8 k = box.kmin; k <= box.kmax; ++k) {
      R8 hk[3];
      row_terms(h, k, hk);
      for (I8 l = box.lmin; l <= box.lmax; ++l, ++at) {
        if (seen.test(at)) continue;
        const R8 s = inverse_d_in_row(hk, l);
        if (!(smin < s && s < smax)) continue;
        if (!visit(table, h, k, l, false)) return false;
        for (I8 j = 0; j < ixcryst.sym_count; ++j) {
          const Hkl v = xrimage({h, k, l}, j);
          seen.mark(v.h, v.k, v.l);
          if (herm) seen.mark(-v.h, -v.k, -v.l);
        }
      }
    }
  return true;
}

// Every missing, not absent representative of the box with smin < 1/d < smax
// appended, in the order the scan first meets it.
void xgene2(const MillerBox& box, I8 points, R8 smax, R8 smin, bool orbits) {
  MillerTable table(box);
  table.fill();
  const I8 n0 = ixcryst.refl_count;
  const bool walked = orbits && points <= ORBIT_WALK_POINTS && rotations_closed() ? by_orbits(table, smax, smin)
                                                                                   : every_point(table, smax, smin);
  if (walked) new_count("XGENE2", ixcryst.refl_count - n0);
}

bool generate(R8 smax, R8 smin, bool orbits) {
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
  xgene2(box, points, smax, smin, orbits);
  return true;
}

}  // namespace

bool xgener(R8 smax, R8 smin) { return generate(smax, smin, true); }

bool xgener_every_point(R8 smax, R8 smin) { return generate(smax, smin, false); }

}  // namespace qvx
