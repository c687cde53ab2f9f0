// The distance-geometry bounds store: its records, the allocator of the stored
// matrix and of the DG energy selection, the bounds file and the rigid groups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/units.hpp"
#include "engine/minimize/dg.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Keeps the distance-geometry bounds matrix on the program heap, moves it to and from a file as
// records, and collects rigid groups of atoms. dgresz owns the block recorded in mmdgc,
// dg_has_bounds tests for it and dg_stored_bounds gives access to it. The matrix lies column by
// column, upper bounds above the diagonal and lower bounds below it.
Mmdgc mmdgc;
Mmdgd mmdgd;

// Bounds can only narrow here: with 2 to 5 stored, u = 4 and l = 1 leave 2 to 4.
void DgBounds::tighten(I8 a, I8 b, R8 u, R8 l) const {
  if (a == b) return;
  const R8 cu = upper(a, b), cl = lower(a, b);
  set_upper(a, b, std::min(cu, u));
  set_lower(a, b, std::max(cl, l));
}

void DgBounds::fresh() const {
  // These start values give way in tighten to any smaller upper bound and any positive lower
  // bound.
  for (I8 c = 1; c <= n; ++c)
    for (I8 r = 1; r <= n; ++r) at(r, c) = r < c ? static_cast<R4>(DG_NO_UPPER) : 0.0f;
}

void dginit() {
  // The records are overwritten without freeing, so heap blocks still held must go through
  // dgresz(0) first.
  mmdgc = Mmdgc{};
  mmdgd = Mmdgd{};
}

// n counts matrix elements, not atoms. The old contents are lost on each call, and 0 releases the
// selection as well.
void dgresz(I8 n) {
  if (mmdgc.matrix != 0) frehp(mmdgc.matrix, ireal4(mmdgc.size));
  mmdgc.matrix = mmdgc.size = 0;
  if (n == 0) {
    if (mmdgc.sellength >= 1) frehp(mmdgc.selection, integ4(mmdgc.sellength));
    mmdgc.nselected = mmdgc.selection = mmdgc.sellength = 0;
  } else if (n >= 1) {
    mmdgc.matrix = allhp(ireal4(n));
    mmdgc.size = n;
  }
}

bool dg_has_bounds() { return mmdgc.matrix != 0; }

// The dimension is the current NATOM, not mmdgc.size, so the matrix must have been allocated for
// the present atom count.
DgBounds dg_stored_bounds() { return {hp<R4>(mmdgc.matrix), imtf.NATOM}; }

bool dgwrit(I8 unit, I8 n, const R4* matrix, I8 vdwstate) {
  std::vector<R4> row(static_cast<std::size_t>(n));
  for (I8 i = 1; i <= n; ++i) {
    // A stride of n picks a row out of column storage: for n = 3, row 2 is elements 1, 4 and 7,
    // counted from 0.
    for (I8 c = 1; c <= n; ++c) row[c - 1] = matrix[(i - 1) + (c - 1) * n];
    if (!uwrite_rec(unit, row.data(), row.size() * sizeof(R4))) return false;
  }
  return uwrite_rec(unit, &vdwstate, sizeof vdwstate);
}

bool dgread(I8 unit, I8 n, R4* matrix, I8& vdwstate) {
  std::vector<char> rec;
  bool eof = false;
  const std::size_t rowbytes = static_cast<std::size_t>(n) * sizeof(R4);
  for (I8 i = 1; i <= n; ++i) {
    // A matrix written for another n fails on the record length; rows read before a failure stay
    // in matrix.
    if (!uread_rec(unit, rec, eof) || rec.size() != rowbytes) return false;
    for (I8 c = 1; c <= n; ++c) std::memcpy(&matrix[(i - 1) + (c - 1) * n], rec.data() + (c - 1) * sizeof(R4), sizeof(R4));
  }
  if (!uread_rec(unit, rec, eof) || rec.size() != sizeof(I8)) return false;
  std::memcpy(&vdwstate, rec.data(), sizeof(I8));
  return true;
}

void dggroup(const I8* sel, I8 s, R8 a, I8 natom, DgGroups& g) {
  if (g.count == 0) g.ptr[1] = 1;
  if (s == 0) return;
  if (g.count >= natom) {
    wrndie(-5, "DGGROUP", "number of rigid groups exceeded.");
    return;
  }
  // Groups lie end to end in list, 1-based: groups of 3 and 2 atoms give ptr 1, 4, 6. count is
  // raised last, so a refused group is not counted.
  const I8 next = g.count + 1, start = g.ptr[next];
  if (start + s - 1 > static_cast<I8>(g.list.size())) {
    wrndie(-5, "DGGROUP", "total number of selectable atoms exceeded.");
    return;
  }
  std::copy(sel, sel + s, g.list.begin() + (start - 1));
  g.ptr[next + 1] = start + s;
  g.accuracy[next] = std::fabs(a);
  g.count = next;
}

std::string dg_atom_label(I8 atom) {
  std::string s = "\"";
  s.append(cmtf.SEGID[atom].view()).append("-").append(cmtf.RESID[atom].view()).append("-");
  s.append(cmtf.RESNAME[atom].view()).append("-").append(cmtf.NAME[atom].view()).append("\"");
  return s;
}

}  // namespace qvx
