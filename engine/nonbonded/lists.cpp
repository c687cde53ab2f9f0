/*
 * Each list is a chain of equal heap blocks, walked through one cursor: a current block and a
 * 1-based position in it. Appending fills the current block and follows or creates the link to the
 * next, while reading moves the same cursor, so a rewind has to come between writing and reading.
 * A cursor at chunk + 1 means the block is used up; the move to the next block waits until another
 * entry is wanted. Slot storage is released and allocated in one routine, and the recorded chunk
 * or length gives the size to free.
 */
#include "engine/nonbonded/lists.hpp"

#include <algorithm>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"

namespace qvx {

namespace {

I8 block_words(const NbList& d) { return integ4(d.chunk + 1); }
I8& link(const NbList& d, I8 block) { return hp<I8>(block)[d.chunk]; }

// The link sits inside the block, so it is read before the block is freed.
void release_chain(NbList& d) {
  for (I8 b = d.head; b != 0;) {
    I8 next = link(d, b);
    frehp(b, block_words(d));
    b = next;
  }
  d.head = d.current = d.position = 0;  // the chunk stays recorded
}

void allocate_chain(NbList& d, I8 chunk) {
  d.chunk = chunk;
  d.head = d.current = allhp(block_words(d));
  link(d, d.head) = 0;
  d.position = 1;
}

void release_array(SlotArray& a) {
  if (a.pointer != 0) frehp(a.pointer, integ4(a.length));
  a = SlotArray{};
}

void allocate_array(SlotArray& a, I8 length) {
  a.length = length;
  a.pointer = allhp(integ4(length));
}

void release_saved() {
  if (ibnd.SAVEX == 0) return;
  // SAVELEN gives the size of all three arrays, so it is cleared only after the loop.
  for (I8* p : {&ibnd.SAVEX, &ibnd.SAVEY, &ibnd.SAVEZ}) frehp(*p, ireal8(ibnd.SAVELEN));
  ibnd.SAVELEN = 0;
}

void allocate_saved(I8 length) {
  ibnd.SAVELEN = length;
  for (I8* p : {&ibnd.SAVEX, &ibnd.SAVEY, &ibnd.SAVEZ}) *p = allhp(ireal8(length));
}

// A full current block gives way to the next one, where the chain has one.
void step_past_full_block(NbList& d) {
  if (d.head == 0 || d.position <= d.chunk) return;
  const I8 next = link(d, d.current);
  // In the last block the position stays at chunk + 1, which getnb takes as the end of the chain.
  if (next == 0) return;
  d.current = next;
  d.position = 1;
}

}  // namespace

bool putnb(const I8* values, I8 n, NbList& d) {
  if (n <= 0) return true;
  if (d.head == 0) {
    wrndie(-5, "NBPUT", "fatal coding error");
    return false;
  }
  I8 k = 0;
  for (;;) {
    // With chunk 4, position 4 and n = 3, one value goes here and two into the next block, leaving
    // position 3. At position 5 fit is 0 and the loop just moves on.
    const I8 fit = std::min(n - k, d.chunk - d.position + 1);
    std::copy_n(values + k, fit, hp<I8>(d.current) + d.position - 1);
    d.position += fit;
    k += fit;
    if (k == n) return true;
    I8 next = link(d, d.current);
    if (next == 0) {  // the chain ends: it grows by one block
      next = allhp(block_words(d));
      link(d, next) = 0;
      link(d, d.current) = next;
    }
    d.current = next;
    d.position = 1;
  }
}

bool getnb(I8 n, I8* values, NbList& d) {
  I8 k = 0;
  while (k < n) {
    step_past_full_block(d);
    // The end is that of the last block, not of the last value written, so callers must keep their
    // own counts.
    if (d.head == 0 || d.position > d.chunk) {
      outln(" Fatal error: reading beyond end of nonbonded LIST");
      wrndie(-5, "NBGET", "fatal coding error");
      std::fill(values + k, values + n, I8{0});
      return false;
    }
    const I8 fit = std::min(n - k, d.chunk - d.position + 1);
    std::copy_n(hp<I8>(d.current) + d.position - 1, fit, values + k);
    d.position += fit;
    k += fit;
  }
  return true;
}

const I8* getnb_view(I8 n, I8* spare, NbList& d) {
  if (n > 0) step_past_full_block(d);
  // With chunk 10 and position 8, n = 3 is served in place, while n = 4 crosses the link and is
  // copied. For n <= 0 the result is spare, untouched.
  if (n > 0 && d.head != 0 && n <= d.chunk - d.position + 1) {
    const I8* in_place = hp<I8>(d.current) + d.position - 1;
    d.position += n;
    return in_place;
  }
  return getnb(n, spare, d) ? spare : nullptr;
}

void resnb(NbList& d) {
  d.current = d.head;
  d.position = 1;
}

I8 nb_blocks(const NbList& d) {
  I8 n = 0;
  for (I8 b = d.head; b != 0; b = link(d, b)) ++n;
  return n;
}

void renbnd(const SlotSizes& s, I8 slot) {
  if (s.intra_counts >= 0) release_array(ibnd.INTRACNT[slot]);
  if (s.intra_list >= 0) release_chain(ibnd.INTRA[slot]);
  if (s.image_counts >= 0) release_array(ibnd.IMAGECNT[slot]);
  if (s.image_list >= 0) release_chain(ibnd.IMAGE[slot]);
  if (s.saved_coordinates >= 0) release_saved();
  if (s.counts14 >= 0) release_array(ibnd.CNT14[slot]);
  if (s.list14 >= 0) release_chain(ibnd.LIST14[slot]);
  if (s.exclusion_pointers >= 0) release_array(ibnd.EXCLPTR[slot]);
  if (s.exclusion_partners >= 0) release_array(ibnd.EXCLPART[slot]);

  // A size above 0 has also passed the release above, so no old storage is still held when its
  // descriptor is overwritten here.
  if (s.exclusion_partners > 0) allocate_array(ibnd.EXCLPART[slot], s.exclusion_partners);
  if (s.exclusion_pointers > 0) allocate_array(ibnd.EXCLPTR[slot], s.exclusion_pointers);
  if (s.list14 > 0) allocate_chain(ibnd.LIST14[slot], s.list14);
  if (s.counts14 > 0) allocate_array(ibnd.CNT14[slot], s.counts14);
  if (s.saved_coordinates > 0) allocate_saved(s.saved_coordinates);
  if (s.image_list > 0) allocate_chain(ibnd.IMAGE[slot], s.image_list);
  if (s.image_counts > 0) allocate_array(ibnd.IMAGECNT[slot], s.image_counts);
  if (s.intra_list > 0) allocate_chain(ibnd.INTRA[slot], s.intra_list);
  if (s.intra_counts > 0) allocate_array(ibnd.INTRACNT[slot], s.intra_counts);
}

}  // namespace qvx
