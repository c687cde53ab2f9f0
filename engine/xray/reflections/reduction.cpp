/*
 * Brings the reflection list to a standard form under the crystal's symmetry, working in place on
 * the shared arrays. When the list is flagged, xreduc checks the operators and then xredu2 moves
 * each reflection to its representative, correcting phases on the way. Sorting makes duplicates
 * adjacent, so one pass can find them and drop systematic absences; values are merged before the
 * arrays are compacted. xredu4 comes last, because its multiplicities and mate codes refer to
 * final positions in the list.
 */
#include "engine/xray/reflections/reduction.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sort.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/groups.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/miller_table.hpp"

namespace qvx {

// Phase shift from the translation of operator n, counted from 0. Translations are integers in
// units of 1/SYMBASE, so the sum is exact before scaling: h = 1 with a translation of SYMBASE/2
// along the first axis gives half of XTWOPI.
R8 xrphase(const Hkl& v, I8 n) {
  const I8(&op)[3][4] = ixcryst.sym_op[n];
  return static_cast<R8>(v.h * op[0][3] + v.k * op[1][3] + v.l * op[2][3]) * (1.0 / SYMBASE) * XTWOPI;
}

namespace {

I8* refl(I8 p) { return hp<I8>(p); }

// (a, b) rotated by psi, then conjugated when sigma is -1.
void rotate(R8& a, R8& b, R8 c, R8 s, R8 sigma) {
  // Both results are formed before either is stored, since each needs the old a and b. A quarter
  // turn takes (1, 0) to (0, 1), or to (0, -1) when sigma is -1.
  const R8 x = a * c - b * s, y = sigma * (a * s + b * c);
  a = x;
  b = y;
}

}  // namespace

// Applies a phase change to element i, counted from 0, of the phase-dependent objects. Complex
// objects outside groups turn by psi; in a group of four or more the first pair turns by psi and
// the second by 2 psi.
void xrshift(I8 i, R8 psi, R8 sigma, const GroupList& groups) {
  const R8 c = std::cos(psi), s = std::sin(psi);
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    if (ixcryst.obj_heap[j] == 0 || ixcryst.obj_group[j] != 0 || !cxcryst.obj_type[j].is("COMP")) continue;
    C8& f = hp<C8>(ixcryst.obj_heap[j])[i];
    R8 a = f.real(), b = f.imag();
    rotate(a, b, c, s, sigma);
    f = C8(a, b);
  }
  for (I8 g = 1; g <= groups.count; ++g) {
    // groups.end holds running totals, so group g covers members end[g-1] up to but not including
    // end[g]; the members are object numbers from 1. A group with fewer than four members or one
    // without storage is left unchanged.
    const I8 first = groups.end[g - 1], n = groups.end[g] - first;
    bool complete = n >= 4;
    for (I8 m = 0; m < n && complete; ++m) complete = ixcryst.obj_heap[groups.members[first + m] - 1] != 0;
    if (!complete) continue;
    R8* v[4];
    for (int m = 0; m < 4; ++m) v[m] = &hp<R8>(ixcryst.obj_heap[groups.members[first + m] - 1])[i];
    rotate(*v[0], *v[1], c, s, sigma);
    rotate(*v[2], *v[3], std::cos(2.0 * psi), std::sin(2.0 * psi), sigma);
  }
}

namespace {

// Step 2: every reflection to its representative.
void move_to_asu(const GroupList& groups) {
  I8 *h = refl(ixcryst.refl_h_heap), *k = refl(ixcryst.refl_k_heap), *l = refl(ixcryst.refl_l_heap);
  bool told = false;
  for (I8 i = 0; i < ixcryst.refl_count; ++i) {
    const AsymImage a = xrasym(h[i], k[i], l[i]);
    h[i] = a.h, k[i] = a.k, l[i] = a.l;
    if (a.op == 1 && a.friedel == 1) continue;
    if (!told && wrn_above(4)) outln(" XREDUC: some reflection(s) converted to QVX standard asymm. unit.");
    told = true;
    // The phase comes from the final indices, so after a Friedel flip -s belongs to the image
    // before the flip. xrshift turns by that and then conjugates: a phase of 30 degrees with s =
    // 90 becomes -(30 - 90) = 60.
    const R8 s = xrphase({a.h, a.k, a.l}, a.op - 1);
    xrshift(i, a.friedel < 0 ? -s : s, a.friedel < 0 ? -1.0 : 1.0, groups);
  }
}

// The first nonzero value of a duplicate set stays with its representative.
void merge_into(I8 r, I8 m) {
  // Zero counts as missing, object by object: 0 merged with 5 gives 5, but 3 merged with 5 stays
  // 3. One merged reflection can therefore combine values from several duplicates.
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    const I8 p = ixcryst.obj_heap[j];
    if (p == 0) continue;
    switch (object_kind(cxcryst.obj_type[j].view())) {
      case ObjKind::complex:
        if (hp<C8>(p)[r] == C8()) hp<C8>(p)[r] = hp<C8>(p)[m];
        break;
      case ObjKind::real:
        if (hp<R8>(p)[r] == 0.0) hp<R8>(p)[r] = hp<R8>(p)[m];
        break;
      case ObjKind::integer:
        if (hp<I8>(p)[r] == 0) hp<I8>(p)[r] = hp<I8>(p)[m];
        break;
      case ObjKind::none: break;
    }
  }
}

}  // namespace

// Deletes and reorders in one step: kept lists old positions, counted from 1, in their new order,
// so {3, 1} leaves the third reflection followed by the first. Every per-reflection array needs
// the same selection, or its values would belong to other indices.
void xrcompact(std::vector<I8>& kept) {
  const I8 n = static_cast<I8>(kept.size());
  std::vector<I8> wi(static_cast<std::size_t>(n) + 1);
  for (I8 p : {ixcryst.refl_h_heap, ixcryst.refl_l_heap, ixcryst.refl_k_heap, ixcryst.refl_mult_heap,
               ixcryst.refl_centric_heap, ixtarg.tsel_flag_heap})
    if (p != 0) aindx4(kept.data(), refl(p), n, wi.data());
  std::vector<R8> wr;
  std::vector<C8> wc;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    const I8 p = ixcryst.obj_heap[j];
    if (p == 0) continue;
    switch (object_kind(cxcryst.obj_type[j].view())) {
      case ObjKind::complex:
        wc.resize(static_cast<std::size_t>(n) + 1);
        aindc8(kept.data(), hp<C8>(p), n, wc.data());
        break;
      case ObjKind::real:
        wr.resize(static_cast<std::size_t>(n) + 1);
        aindr8(kept.data(), hp<R8>(p), n, wr.data());
        break;
      case ObjKind::integer: aindx4(kept.data(), hp<I8>(p), n, wi.data()); break;
      case ObjKind::none: break;
    }
  }
  ixcryst.refl_count = n;
}

namespace {

void list_duplicates(const std::vector<I8>& perm, const std::vector<I8>& set, const Hkl* in) {
  I8 last = 0;
  // Slot 0 of perm is unused. Members of a set are adjacent in sorted order, so comparing with the
  // last set number is enough to start a new heading.
  for (std::size_t q = 1; q < perm.size(); ++q) {
    const I8 i = perm[q] - 1;
    if (set[i] == 0) continue;
    const Hkl& v = in[i];
    const std::string hkl = fI(v.h, 5) + fI(v.k, 5) + fI(v.l, 5);
    if (set[i] != last) {
      outln(" ========================================");
      outln(" XREDU2: multiple occurrence of : " + hkl);
      last = set[i];
    } else {
      outln(" XREDU2: multiple entry being merged: " + hkl);
    }
  }
}

void xredu2() {
  const I8 n = ixcryst.refl_count;
  const GroupList groups = xglist();
  std::vector<Hkl> in(static_cast<std::size_t>(n));
  I8 *h = refl(ixcryst.refl_h_heap), *k = refl(ixcryst.refl_k_heap), *l = refl(ixcryst.refl_l_heap);
  // The incoming indices are saved before the move overwrites them; they break ties in the sort
  // and appear in the duplicate listing.
  for (I8 i = 0; i < n; ++i) in[i] = {h[i], k[i], l[i]};
  move_to_asu(groups);

  // Sort by the new indices, then the incoming ones; equal keys keep storage order.
  std::vector<I8> keys[6];
  for (auto& v : keys) v.resize(static_cast<std::size_t>(n) + 1);
  for (I8 i = 0; i < n; ++i) {
    const I8 row[6] = {l[i], k[i], h[i], in[i].l, in[i].k, in[i].h};
    for (int c = 0; c < 6; ++c) keys[c][i + 1] = row[c];
  }
  I8* key_ptrs[6];
  for (int c = 0; c < 6; ++c) key_ptrs[c] = keys[c].data();
  std::vector<I8> perm(static_cast<std::size_t>(n) + 1);
  sortp_keys(n, perm.data(), key_ptrs, 6);

  if (wrn_above(9)) outln(" XREDU2: checking for multiple entries. Removing systematic absences.");
  std::vector<I8> set(static_cast<std::size_t>(n), 0), kept;
  I8 deleted = 0, sets = 0, previous = -1;
  for (I8 q = 1; q <= n; ++q) {
    const I8 i = perm[q] - 1;
    if (xrsysab(h[i], k[i], l[i])) {
      ++deleted;
      continue;
    }
    // Only the last kept reflection needs comparing. For sorted A, A, A, B the sets become 1, 1,
    // 1, 0, the first A and B are kept, and deleted is 2.
    if (previous >= 0 && h[i] == h[previous] && k[i] == k[previous] && l[i] == l[previous]) {
      ++deleted;
      if (set[previous] == 0) set[previous] = ++sets;
      set[i] = set[previous];
      continue;
    }
    kept.push_back(i + 1);
    previous = i;
  }
  // When nothing is deleted the arrays keep their storage order and the permutation goes unused.
  if (deleted > 0) {
    outln(" XREDU2: multiple instances found for some reflections.");
    outln(" XREDU2: deleting redundant reflections.");
    if (wrn_above(9)) list_duplicates(perm, set, in.data());
    // Merging uses positions in the old arrays, so it must precede compaction. The first member of
    // a set in sorted order is the one kept above, and it receives the values.
    I8 rep = -1;
    for (I8 q = 1; q <= n; ++q) {
      const I8 i = perm[q] - 1;
      if (set[i] == 0) continue;
      if (rep < 0 || set[rep] != set[i]) rep = i;
      else merge_into(rep, i);
    }
    xrcompact(kept);
    outln(" XREDU2: " + fI(deleted, 8) + " reflections have been deleted.");
    outln(" XREDU2: sorting all reflections.");
  }
  xredu4();
}

}  // namespace

// A reflection is absent when an operator maps it onto itself with a phase other than a whole
// number of turns, since its structure factor must then be zero. With a half translation along k,
// (0, 1, 0) shifts by half a turn and is absent, while (0, 2, 0) shifts by a full turn and stays.
// The tolerance absorbs rounding.
bool xrsysab(I8 h, I8 k, I8 l) {
  const Hkl v{h, k, l};
  for (I8 j = 0; j < ixcryst.sym_count; ++j) {
    if (!(xrimage(v, j) == v)) continue;
    const R8 phi = xrphase(v, j);
    if (std::abs(std::cos(phi) - 1.0) > 1e-4 || std::abs(std::sin(phi)) > 1e-4) return true;
  }
  return false;
}

AsymImage xrasym(I8 h, I8 k, I8 l) {
  AsymImage best{};
  for (I8 n = 0; n < ixcryst.sym_count; ++n) {
    Hkl c = xrimage({h, k, l}, n);
    I8 sign = 1;
    if (lxcryst.hermitian && rechem(c.h, c.k, c.l) < 0) {
      c = -c;
      sign = -1;
    }
    // On a tie the earlier operator stays. The operator is stored counted from 1, so callers
    // subtract 1 before indexing sym_op.
    if (n == 0 || cmphkl(best.h, best.k, best.l, c.h, c.k, c.l) == 1) best = {c.h, c.k, c.l, n + 1, sign};
  }
  return best;
}

void xredu4() {
  const I8 nsym = ixcryst.sym_count, n = ixcryst.refl_count;
  I8 centring = 0;
  for (I8 j = 0; j < nsym; ++j) {
    bool same = true;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) same = same && ixcryst.sym_op[j][r][c] == ixcryst.sym_op[0][r][c];
    // Counts the operators that share the first one's rotation and so differ from it at most in
    // translation; it includes the first itself.
    centring += same ? 1 : 0;
  }
  MillerTable table(xrrr3());
  table.fill();
  const I8 *h = refl(ixcryst.refl_h_heap), *k = refl(ixcryst.refl_k_heap), *l = refl(ixcryst.refl_l_heap);
  I8 *code = refl(ixcryst.refl_centric_heap), *mult = refl(ixcryst.refl_mult_heap);
  const bool herm = lxcryst.hermitian != 0;
  for (I8 i = 0; i < n; ++i) {
    const Hkl v{h[i], k[i], l[i]};
    // The sign of c records whether some operator sends the reflection to its negative; its
    // magnitude stays 1 until a Friedel mate is found in the list.
    I8 c = 1, counter = 0, invariant = 0;
    for (I8 op = 0; op < nsym; ++op) {
      const Hkl w = xrimage(v, op);
      if (w == v) ++counter, ++invariant;
      if (w == -v) {
        c = -std::abs(c);
        if (herm) ++counter;
      }
      const I8 j = std::abs(c) == 1 ? table.get(-w.h, -w.k, -w.l) : 0;
      // With 4 operators, mate 3 found by op 2 gives 3 * 4 + 2 + 1 = 15; subtracting 1 and
      // dividing by 4 returns 3, remainder 2. As j is at least 1 the magnitude exceeds 1, so the
      // first mate found is kept.
      if (j != 0) c = (c < 0 ? -1 : 1) * (j * nsym + op + 1);
    }
    mult[i] = centring * nsym * (herm ? 2 : 1) / counter;
    code[i] = c;
    // Cross-checks two routes to the same number. For (0, 0, l) under the four operators of 222
    // with Friedel symmetry, counter is 4, the multiplicity 8 / 4 = 2, and both epsilon and
    // expected are 2. A mismatch is only printed.
    const I8 epsilon = invariant / centring;
    const I8 expected = (c > 0 && herm ? 2 * nsym : nsym) / mult[i];
    if (epsilon != expected) {
      outln(" XREDU4: internal error no. 6." + fI(epsilon, 6) + fI(expected, 6));
      outln(fI(v.h, 6) + fI(v.k, 6) + fI(v.l, 6));
    }
  }
}

void xreduc() {
  if (!lxcryst.needs_reduction) return;
  // The flag is cleared before the checks, so a failed symmetry check or an empty list is not
  // tried again until the flag is set anew.
  lxcryst.needs_reduction = 0;
  I8 err = 0;
  xsymchk(ixcryst.sym_count, XRMSYM, SYMBASE, ixcryst.sym_op, err, &ixcryst.sym_product[0][0], ixcryst.sym_inverse);
  xsymcel(dxcryst.xrintr, ixcryst.sym_count, ixcryst.sym_op);
  if (ixcryst.refl_count < 1 || err != 0) return;
  xredu2();
}

}  // namespace qvx
