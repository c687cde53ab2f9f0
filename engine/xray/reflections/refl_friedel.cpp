/*
 * Moves reflection data between Hermitian and anomalous form. One direction appends missing mates
 * as conjugated copies, using a Miller index table to see what is present; the other averages
 * mates in place, finding them through the pair codes in refl_centric_heap. Those codes hold
 * reflection numbers, so a reduction with the Hermitian flag clear has to come first, and the
 * reflections must keep their order in between.
 */
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops.hpp"
#include "engine/xray/reflections/refl_ops_shared.hpp"

namespace qvx {

namespace {

I8* column(I8 p) { return hp<I8>(p); }

// The first four members of group g (from 1) when every member has values.
bool complete_group(const GroupList& groups, I8 g, R8* (&v)[4]) {
  // Group g starts at end[g - 1] and stops before end[g], so end carries one entry ahead of the
  // first group.
  const I8 first = groups.end[g - 1], n = groups.end[g] - first;
  if (n < 4) return false;
  for (I8 m = 0; m < n; ++m)
    if (ixcryst.obj_heap[groups.members[first + m] - 1] == 0) return false;
  for (int m = 0; m < 4; ++m) v[m] = hp<R8>(ixcryst.obj_heap[groups.members[first + m] - 1]);
  return true;
}

// Reflections i and j (from 0) made consistent mates: each the mean of itself
// and the conjugated, phase-shifted other, all from the values before.
void average_pair(I8 i, I8 j, R8 phi, const GroupList& groups) {
  // The factor has modulus 1, so after averaging f[j] equals conj(f[i]) * shift exactly up to
  // rounding, and the same holds with i and j exchanged.
  const C8 shift(std::cos(phi), std::sin(phi));
  for (I8 o = 0; o < ixcryst.obj_count; ++o) {
    const I8 p = ixcryst.obj_heap[o];
    // Grouped objects wait for the second loop: their coefficients must be rotated by the phase
    // before they can be averaged.
    if (p == 0 || ixcryst.obj_group[o] != 0) continue;
    switch (object_kind(cxcryst.obj_type[o].view())) {
      case ObjKind::complex: {
        C8* f = hp<C8>(p);
        const C8 fi = f[i], fj = f[j];
        f[i] = (fi + std::conj(fj) * shift) * 0.5;
        f[j] = (fj + std::conj(fi) * shift) * 0.5;
        break;
      }
      case ObjKind::real: hp<R8>(p)[i] = hp<R8>(p)[j] = (hp<R8>(p)[i] + hp<R8>(p)[j]) * 0.5; break;
      // The division drops a half toward zero: 3 and 4 give 3, -3 and -4 give -3.
      case ObjKind::integer: hp<I8>(p)[i] = hp<I8>(p)[j] = (hp<I8>(p)[i] + hp<I8>(p)[j]) / 2; break;
      case ObjKind::none: break;
    }
  }
  for (I8 g = 1; g <= groups.count; ++g) {
    R8* v[4];
    if (!complete_group(groups, g, v)) continue;
    R8 ti[4] = {v[0][i], v[1][i], v[2][i], v[3][i]}, tj[4] = {v[0][j], v[1][j], v[2][j], v[3][j]};
    // The signs -1 and 1 give conj(F) e^(i phi), as in the complex case above.
    xmaphl(ti[0], ti[1], ti[2], ti[3], phi, -1.0, 1.0);
    xmaphl(tj[0], tj[1], tj[2], tj[3], phi, -1.0, 1.0);
    for (int m = 0; m < 4; ++m) {
      v[m][j] = (v[m][j] + ti[m]) * 0.5;
      v[m][i] = (v[m][i] + tj[m]) * 0.5;
    }
  }
}

// Reflection r (from 0) entered at every symmetry image of (h, k, l).
bool enter_images(MillerTable& table, I8 h, I8 k, I8 l, I8 r) {
  for (I8 j = 0; j < ixcryst.sym_count; ++j) {
    const I8(&m)[3][4] = ixcryst.sym_op[j];
    I8 w[3];
    // The index multiplies the matrix from the left; the fourth column, the translation, changes
    // only phases and is left out.
    for (int b = 0; b < 3; ++b) w[b] = h * m[0][b] + k * m[1][b] + l * m[2][b];
    if (!table.box().inside(w[0], w[1], w[2])) {
      wrndie(-5, "XEXPFR2", "fatal coding error");
      return false;
    }
    // Stored from 1, because 0 marks an empty point.
    table.set(w[0], w[1], w[2], r + 1);
  }
  return true;
}

}  // namespace

void xmaphl(R8& a, R8& b, R8& c, R8& d, R8 psi, R8 s1, R8 s2) {
  const R8 c1 = std::cos(psi), n1 = std::sin(psi), c2 = std::cos(2.0 * psi), n2 = std::sin(2.0 * psi);
  // The arguments are overwritten in turn, so the formulas read copies.
  const R8 a0 = a, b0 = b, c0 = c, d0 = d;
  a = a0 * c1 - s1 * b0 * n1;
  b = s2 * (a0 * n1 + s1 * b0 * c1);
  // c and d turn by twice the angle: a shift of 90 degrees takes (a, b) = (1, 0) to (0, 1), but
  // (c, d) = (1, 0) to (-1, 0).
  c = c0 * c2 - s1 * d0 * n2;
  d = s2 * (c0 * n2 + s1 * d0 * c2);
}

void xexpfried() {
  MillerBox box;
  if (ixcryst.refl_count < 1 || !current_box("XEXPFRIED", box)) return;
  MillerTable table(box);
  table.fill_symmetry();
  const GroupList groups = xglist();
  const I8 n0 = ixcryst.refl_count;
  for (I8 i = 0; i < n0; ++i) {
    // Looked up again on each pass, since append_copy may enlarge the storage.
    const I8 *h = column(ixcryst.refl_h_heap), *k = column(ixcryst.refl_k_heap), *l = column(ixcryst.refl_l_heap);
    const I8 mh = -h[i], mk = -k[i], ml = -l[i];
    if (table.get(mh, mk, ml) != 0) continue;
    const I8 m = append_copy(i, mh, mk, ml);
    xrshift(m, 0.0, -1.0, groups);
    // Entering the images keeps a later equivalent of reflection i from adding a second,
    // equivalent mate.
    if (!enter_images(table, mh, mk, ml, m)) return;
  }
  if (wrn_above(4)) outln(" XEXPFR2: " + fI(ixcryst.refl_count - n0, 8) + " new reflections have been generated.");
}

void xavefried() {
  if (lxcryst.hermitian || ixcryst.refl_count < 1) return;
  if (wrn_above(4)) {
    outln(" XAVEFRIED: Friedel mates of all recipr. space obj. will be averaged.");
    outln("    (also operates on phases and HL coefficients)");
  }
  const GroupList groups = xglist();
  const I8 n = ixcryst.refl_count, nsym = ixcryst.sym_count;
  std::vector<char> done(static_cast<std::size_t>(n), 0);
  for (I8 i = 0; i < n; ++i) {
    const I8 code = column(ixcryst.refl_centric_heap)[i];
    if (done[i] || code == 0 || code < -1) continue;
    const I8 *h = column(ixcryst.refl_h_heap), *k = column(ixcryst.refl_k_heap), *l = column(ixcryst.refl_l_heap);
    if (code == 1 || code == -1) {
      if (wrn_above(4))
        outln(" XAVEFRIED-warning: Bijvoet mate for reflection " + fI(h[i], 6) + fI(k[i], 6) + fI(l[i], 6) +
              " not found.");
      continue;
    }
    // The code is (j + 1) * nsym + op + 1: with nsym = 4, code 14 gives j = 2 and op = 1.
    const I8 j = (code - 1) / nsym - 1, op = (code - 1) % nsym;
    done[i] = done[j] = 1;
    average_pair(i, j, xrphase({h[j], k[j], l[j]}, op), groups);
  }
}

}  // namespace qvx
