#pragma once
// The distance slots of the QIRO assignment analysis. A slot is one pair of
// group representatives (a from an alternative's first set, b from its second
// set); slots are numbered over all restraints, restraint by restraint,
// alternative by alternative, a then b in stored order. Every routine that
// reads the slot arrays walks them in this order.
#include <vector>

#include "engine/core/types.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"

namespace qvx {

// f(a, b) for each slot of restraint n, in slot order.
template <class F>
void for_each_slot(I8 n, const I8* equivalent, F&& f) {
  const NoeRange alts = noe_alternatives(n);
  for (I8 p = alts.first; p <= alts.last; ++p) {
    const auto first = noe_first_set(p), second = noe_second_set(p);
    for (const I8 a : first) {
      if (!frstel(a, equivalent)) continue;
      for (const I8 b : second)
        if (frstel(b, equivalent)) f(a, b);
    }
  }
}

// The members of the group of representative a: a, then the walk.
std::vector<I8> group_members(I8 a, const I8* equivalent);

// One pair of a restraint's partial assignment: its contribution, weight and
// atoms.
struct SlotPair {
  R8 c = 0.0, w = 1.0;
  I8 a = 0, b = 0;
};
// The distance of a contribution for the averaging exponent h.
R8 slot_distance(R8 c, R8 h);
// Sorts by falling w*c; equal values keep their order.
void sort_pairs(std::vector<SlotPair>& pairs);
// Pairs 1..k explain the restraint at qiro_assignment_level within
// qiro_distance_cutoff; 0 when none is near enough, -1 for a negative cutoff.
I8 partial_count(const std::vector<SlotPair>& pairs, R8 h);

// The list writer over one class (`amblis`).
struct ListRequest {
  const I8 *from, *to, *equivalent;
  I8 cls;
  Name4 disposition;
  R8 del1, del2;
  bool sort;
  Name4 mode;
};
void amblis(const ListRequest& r);

}  // namespace qvx
