#pragma once
// The pair-list search of one interaction-group pair slot: group by group
// (a cheap centre or box test selects candidate groups, whose atoms are then
// tested in packed arrays), skipping excluded pairs and pairs the slot does
// not cover, with the image partners under the crystal or strict-NCS
// operators when PVDW or PELE is on. Close contacts under WMIN are written to
// the print unit and counted into $VIOLATIONS.
#include "engine/core/types.hpp"

namespace qvx {

// Rebuilds the slot's intra and image lists (after releasing its storage and
// regenerating its exclusions when its full-rebuild flag is set). When slot
// equals lastslot the coordinates are saved for the displacement test.
void xpsear(I8 slot, I8 lastslot);
// The same search with candidate groups taken from a grid of boxes of group
// centres instead of every later group: the same lists, in the same order.
void fxpsear(I8 slot, I8 lastslot);
// xpsear with its group test one candidate group at a time instead of four
// side by side: the reference xpsear's lists equal, for tests.
void xpsear_plain(I8 slot, I8 lastslot);

// Group centres (mean of the set coordinates), extents per axis, code sums
// (9999 when no atom qualifies) and qualifying atom counts of every group,
// indexed by group number 1..NGRP. codes[a-1] is atom a's code.
void xpgrup(const R8* x, const R8* y, const R8* z, R8* cx, R8* cy, R8* cz, R8* ex, R8* ey, R8* ez, I8* codesum,
            I8* count, const I8* codes);

}  // namespace qvx
