#pragma once
// The distance slots of the QIRO assignment analysis. A slot is one pair of
// group representatives (a from an alternative's first set, b from its second
// set); slots are numbered over all restraints, restraint by restraint,
// alternative by alternative, a then b in stored order. Every routine that
// reads the slot arrays walks them in this order.
#include <string_view>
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

// Counts the slots and makes both slot arrays, unless they exist.
void ensure_slots(const I8* equivalent);
// Adds the terms of the current main coordinates into the slots; false when
// unknown coordinates stopped it.
bool ambacc(const I8* equivalent, std::string_view mode);
// True when the slots were counted for the present restraints and groups;
// otherwise a fatal report: reading them would mix up two numberings.
bool slots_current(const I8* equivalent);

// One pair of a restraint's partial assignment: its contribution, weight and
// atoms.
struct SlotPair {
  R8 c = 0.0, w = 1.0;
  I8 a = 0, b = 0;
  I8 slot = 0;  // its number in the slot arrays
};
// Every slot of restraint n in slot order, contributions from
// qiro_distance_sum, pair flags ignored; slot counts on from the slot before
// the restraint. False when the slots run past qiro_distance_count.
bool restraint_pairs(I8 n, const I8* equivalent, I8& slot, std::vector<SlotPair>& pairs);
// The same pair of atoms, in either orientation.
inline bool same_pair(const SlotPair& p, const SlotPair& q) {
  return (p.a == q.a && p.b == q.b) || (p.a == q.b && p.b == q.a);
}
// The distance of a contribution for the averaging exponent h.
R8 slot_distance(R8 c, R8 h);
// Sorts by falling w*c; equal values keep their order.
void sort_pairs(std::vector<SlotPair>& pairs);
// Pairs 1..k explain the restraint at qiro_assignment_level within
// qiro_distance_cutoff; 0 when none is near enough, -1 for a negative cutoff.
I8 partial_count(const std::vector<SlotPair>& pairs, R8 h);

// The duplicate check over all restraints (`noechk`): of two restraints with
// the same partial assignment the one with the wider error range leaves the
// energy (partition 0).
void noechk(const I8* equivalent);
// Purge (`noeprg`) and transfer (`noetrf`): an unambiguous restraint of the
// source class closes its pair in the later restraints of the target class;
// the transfer re-opens their other pairs.
void noeprg(I8 source, I8 target, const I8* equivalent);
void noetrf(I8 source, I8 target, const I8* equivalent);
// Per-atom shares in the RMSD property of the restraints not excluded
// (`restat`) or excluded (`vistat`), and the fraction-weighted mean peak shift
// of every atom (`frqupd`).
void restat(const I8* equivalent);
void vistat(const I8* equivalent);
void frqupd(const I8* equivalent);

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
