#pragma once
// A general quicksort over items 1..n that knows nothing of the data: the
// caller supplies ORDER(i, j) (are items i and j in order?) and EXCH(i, j).
// The pivot comes from the engine's random stream, so a sort advances the same
// sequence that other modules draw from; the interval stack lives on the
// engine heap for the duration of one sort.
#include <functional>

#include "engine/core/types.hpp"

namespace qvx {

using SortOrder = std::function<bool(I8, I8)>;
using SortExch = std::function<void(I8, I8)>;

// In place: ORDER and EXCH receive positions.
void sort(I8 n, const SortExch& exch, const SortOrder& order);
// perm[1..n] = 1..n, then sorted; ORDER receives item numbers, nothing is exchanged.
void sortp(I8 n, I8* perm, const SortOrder& order);
// sortp with order5 over nk key arrays: the same permutation and pivot draws
// (so the random stream moves on as with sortp), without a callback per
// comparison; where an item's keys and number fit in 128 bits they are
// compared as one packed word.
void sortp_keys(I8 n, I8* perm, I8* const* keys, I8 nk);
// The workers, with the interval stack (room for `cap` integers) passed in.
void sort2(I8 n, const SortExch& exch, const SortOrder& order, I8* stack, I8 cap);
void sortp2(I8 n, I8* perm, const SortOrder& order, I8* stack, I8 cap);

// Ready-made callbacks. Arrays are indexed from 1.
// order5/exch5: nk (1..7) key arrays compared lexicographically, ties by item number.
SortOrder order5(I8* const* keys, I8 nk);
SortExch exch5(I8* const* keys, I8 nk);
// order/exch: item i is the m entries t[(i-1)m+1 .. im] of an integer table.
SortOrder order(const I8* t, I8 m);
SortExch exch(I8* t, I8 m);
// orderr/exchr: the same for a real table; entries differ only when one is
// less than the other, so not-a-number entries count as equal.
SortOrder orderr(const R8* t, I8 m);
SortExch exchr(R8* t, I8 m);
// ordrrr: values closer than about 1e-6 keep item order, others sort by value (for sortp).
SortOrder ordrrr(const R8* v);

}  // namespace qvx
