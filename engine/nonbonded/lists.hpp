#pragma once
// Nonbonded pair lists: append-only sequences of atom numbers kept on the
// heap as chains of equal blocks (chunk entries, then the link to the next
// block, 0 in the last), and the slot allocator that owns every list and
// per-atom array of an interaction-group pair slot.
//
//   resnb(d);                 // rewind before writing anew or reading
//   putnb(v, n, d);           // append v[0..n-1], growing the chain
//   getnb(n, out, d);         // the next n entries
//   getnb_view(n, spare, d);  // the same entries, in place where they can be
//
// Rewriting a list after resnb reuses its blocks and only grows the chain; a
// descriptor has one position, shared by its reader and writer.
#include "engine/core/types.hpp"
#include "engine/nonbonded/records.hpp"

namespace qvx {

// Appends values[0..n-1] at the write position (n <= 0: nothing). A list
// without storage takes nothing: the coding-error report, and false.
bool putnb(const I8* values, I8 n, NbList& d);
// Copies the next n entries into values[0..n-1]. Asking for more than the
// chain holds is the fatal report; if the run goes on, the entries not read
// are 0 and the result is false: the caller reads no further.
bool getnb(I8 n, I8* values, NbList& d);
// The next n entries as getnb reads them, without the copy where they lie in
// one block: a pointer into that block, else to spare[0..n-1] filled by
// getnb; null where getnb fails.
const I8* getnb_view(I8 n, I8* spare, NbList& d);
// Rewinds: current block := head, position := 1.
void resnb(NbList& d);

// Sizes of the nine items of renbnd: 0 or more releases the item, above 0
// then allocates it anew with that size (a chunk for a list, a length for an
// array, for the saved coordinates the length of each of X, Y, Z); below 0
// (the default) leaves it untouched.
struct SlotSizes {
  I8 intra_counts = -1;
  I8 intra_list = -1;
  I8 image_counts = -1;
  I8 image_list = -1;
  I8 saved_coordinates = -1;
  I8 counts14 = -1;
  I8 list14 = -1;
  I8 exclusion_pointers = -1;
  I8 exclusion_partners = -1;
  static SlotSizes release_all() { return {0, 0, 0, 0, 0, 0, 0, 0, 0}; }
};
void renbnd(const SlotSizes& s, I8 slot);

// Blocks in a chain (for tests and the end-of-run accounting).
I8 nb_blocks(const NbList& d);

}  // namespace qvx
