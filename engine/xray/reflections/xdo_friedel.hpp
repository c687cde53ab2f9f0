#pragma once
// Friedel mates and centric phases of the reflection list: FRIEDEL (the value
// at the mate), FRIEDEL_PAIR (keep a reflection only with its mate) and
// CENTRIC_PHASE, and the renumbering of the mates in the type codes after
// the list was reordered. A type code t packs the mate m and the operator k
// relating the two as abs(t) - 1 = nsym * m + (k - 1); abs(t) = 1 records no
// mate; t < 0 marks a centric reflection. Stacks as in xdo_attr.hpp.
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// The inputs of the three functions: indices and type codes by reflection
// (from 1), the operators with translations in 1/24, and the capacity.
struct FriedelFrame {
  const I8 *h, *k, *l, *type;
  I8 capacity;
  bool hermitian;
  I8 nsym;
  const I8 (*op)[3][4];
};

// The frame of the crystal database.
FriedelFrame xdo_friedel_frame();

// mode 1 FRIEDEL (complex: a complex item, with the phase shift of a
// non-identity operator), mode 2 FRIEDEL_PAIR; the top level is replaced.
void xdofried(const FriedelFrame& fr, int mode, bool complex, I8 sp, I8 depth, C8* v, L8* lg, I8 n,
              const I8* list);
// Pushes the restricted phase (degrees) of centric reflections, 0 elsewhere.
void xdocphas(const FriedelFrame& fr, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
// Position i now holds the reflection that had number new_order[i - 1]; the
// mate parts of the n type codes move from old numbers to new positions.
void xtypmap(const I8* new_order, I8* type, I8 n, I8 nsym);

}  // namespace qvx
