#pragma once
// Map-point selections: a logical expression of the x-ray expression language
// in parentheses (after SELEction and an optional "="), evaluated over every
// point of the map asymmetric unit, gives one flag per brick point (1
// selected, 0 not; points outside the unit are always 0) and the count.
// The compiled selection takes the shared selection slot.
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// Reads the selection from the command stream; the current word is
// "SELEction" or "(". Fills flags (brick_points entries) and count and
// declares $SELECT. A syntax or type error is reported and leaves flags and
// count as they were. The asymmetric unit must have been built.
void xmpsele(I8* flags, I8& count);

// Every asymmetric-unit point selected: the default before the user gives one.
void xmppck0(I8* flags, I8& count);

// Marks the n block points whose logical value at level sp is true.
void xmpdef(I8* flags, const L8* lg, I8 sp, I8 n, const I8* a, const I8* b, const I8* c, I8& count);

}  // namespace qvx
