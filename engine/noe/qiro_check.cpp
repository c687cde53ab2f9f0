// Pairwise edits of the restraint database from the partial assignments: the
// duplicate check (partitions), the purge and the transfer (pair flags).
// Each restraint's slots, sorted list and count are built once per call, not
// once per comparison.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro_slots.hpp"

namespace qvx {

namespace {

struct Entry {
  std::vector<SlotPair> slots;   // slot order
  std::vector<SlotPair> sorted;  // falling contribution
  I8 k = 0;                      // partial count, -1: no pair
  bool kept_nearest = false;     // a count of 0 that had to keep the nearest pair
};

// k of the partial assignment; 0 becomes 1 (the nearest pair is kept) unless
// a negative cut-off leaves no pair.
void count_of(Entry& e, I8 n) {
  e.sorted = e.slots;
  sort_pairs(e.sorted);
  e.k = partial_count(e.sorted, noe_class_avexponent(noe_class()[n - 1]));
  if (e.k == 0) {
    e.k = 1;
    e.kept_nearest = true;
  }
}

// Every restraint's entry; false after a fatal size report (`routine` names it).
bool build(const I8* eq, std::vector<Entry>& entries, std::string_view routine) {
  entries.assign(static_cast<std::size_t>(noe_count()), {});
  I8 slot = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    Entry& e = entries[static_cast<std::size_t>(n - 1)];
    if (!restraint_pairs(n, eq, slot, e.slots)) {
      wrndie(-5, routine, "programming error: MATDIM");
      return false;
    }
    if (static_cast<I8>(e.slots.size()) > inoe.qiro_max_selections) {
      wrndie(-5, routine, "programming error: MAXSEL");
      return false;
    }
    count_of(e, n);
  }
  return true;
}

// The report of a first restraint that kept its nearest pair.
void first_restraint(const Entry& e, I8 m) {
  if (e.kept_nearest) outln(" no distance < ambcut, one kept, at " + fI(m, 8) + fI(noe_peak()[m - 1], 8));
}

I8 partition(I8 n) { return noe_partition()[n - 1]; }

bool duplicates(const Entry& m, const Entry& n) {
  if (m.k <= 0 || n.k != m.k) return false;
  const std::size_t km = std::min(static_cast<std::size_t>(m.k), m.sorted.size());
  const std::size_t kn = std::min(static_cast<std::size_t>(n.k), n.sorted.size());
  I8 equal = 0;
  for (std::size_t i = 0; i < km; ++i)
    for (std::size_t j = 0; j < kn; ++j)
      if (same_pair(m.sorted[i], n.sorted[j])) ++equal;
  return equal >= m.k;
}

R8 range(I8 n) { return noe_lower_error()[n - 1] + noe_upper_error()[n - 1]; }

void exclude_one(I8 m, I8 n) {
  const std::string numbers = fI(m, 8) + fI(noe_peak()[m - 1], 8) + "  " + fI(n, 8) + fI(noe_peak()[n - 1], 8);
  if (range(m) > range(n)) {
    noe_partition()[m - 1] = 0;
    outln(" Duplicate restraint removed (1): " + numbers);
  } else {
    noe_partition()[n - 1] = 0;
    outln(" Duplicate restraint removed (2): " + numbers);
  }
}

// m is unambiguous in the source class, n a live restraint of the target
// class; a first restraint without any slot has no top pair to compare.
bool purge_pair(const std::vector<Entry>& es, I8 m, I8 n, I8 source, I8 target) {
  const Entry& e = es[static_cast<std::size_t>(m - 1)];
  return noe_class()[m - 1] == source && noe_class()[n - 1] == target && partition(m) > 0 && partition(n) > 0 &&
         e.k == 1 && !e.sorted.empty();
}

template <class Act>
void walk_pairs(I8 source, I8 target, const I8* eq, std::string_view routine, Act&& act) {
  if (noe_count() < 2) return;
  std::vector<Entry> es;
  if (!build(eq, es, routine)) return;
  for (I8 m = 1; m <= noe_count(); ++m) {
    first_restraint(es[static_cast<std::size_t>(m - 1)], m);
    for (I8 n = m + 1; n <= noe_count(); ++n)
      if (purge_pair(es, m, n, source, target))
        act(m, es[static_cast<std::size_t>(m - 1)].sorted.front(), n, es[static_cast<std::size_t>(n - 1)].slots);
  }
}

}  // namespace

void noechk(const I8* eq) {
  // The exclusions rewrite partitions; with a test set active the energy
  // would then drop or take in whole partitions without a word.
  if (noe_test_set() > 0) {
    outln(" %NOECHK-ERR: not possible while a cross-validation test set is active");
    return;
  }
  if (noe_count() < 2) return;
  std::vector<Entry> es;
  if (!build(eq, es, "NOECHK")) return;
  for (I8 m = 1; m <= noe_count(); ++m) {
    first_restraint(es[static_cast<std::size_t>(m - 1)], m);
    for (I8 n = m + 1; n <= noe_count() && partition(m) >= 1; ++n)
      if (partition(n) >= 1 && duplicates(es[static_cast<std::size_t>(m - 1)], es[static_cast<std::size_t>(n - 1)]))
        exclude_one(m, n);
  }
}

void noeprg(I8 source, I8 target, const I8* eq) {
  I8* flag = hp<I8>(inoe.qiro_distance_flag);
  walk_pairs(source, target, eq, "NOEPRG", [&](I8 m, const SlotPair& top, I8 n, const std::vector<SlotPair>& slots) {
    if (slots.size() < 2) return;
    for (const SlotPair& p : slots)
      if (same_pair(p, top)) {
        flag[p.slot - 1] = 0;
        outln(" NOEPRG: " + fI(m, 8) + fI(noe_peak()[m - 1], 8) + " FROM " + fI(n, 8) + fI(noe_peak()[n - 1], 8));
      }
  });
}

void noetrf(I8 source, I8 target, const I8* eq) {
  I8* flag = hp<I8>(inoe.qiro_distance_flag);
  walk_pairs(source, target, eq, "NOETRF", [&](I8, const SlotPair& top, I8, const std::vector<SlotPair>& slots) {
    if (std::none_of(slots.begin(), slots.end(), [&](const SlotPair& p) { return same_pair(p, top); })) return;
    for (const SlotPair& p : slots) flag[p.slot - 1] = same_pair(p, top) ? 0 : 1;
  });
}

}  // namespace qvx
