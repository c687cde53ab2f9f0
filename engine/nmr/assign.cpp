/*
 * Turns the next atom selection in the input into atom numbers for restraint statements, and
 * handles the shared parts of their listings. Each selection is written into the caller's work
 * array, packed there into an ascending list, and then taken whole or reduced to its first atom.
 */
#include "engine/nmr/assign.hpp"

#include <algorithm>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

I8 select_atoms(I8* work) {
  const I8 n = imtf.NATOM;
  // One element is cleared even with no atoms, so work must hold at least one integer.
  std::fill_n(work, std::max<I8>(n, 1), I8{0});
  I8 count = 0;
  selcta(work, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  makind(work, n, count);
  return count;
}

I8 one_atom(I8* work, std::string_view prompt, std::string_view more) {
  const I8 count = select_atoms(work);
  if (count > 1 && !more.empty()) dsperr(prompt, more);
  // work[0] is the lowest selected atom, since the list is ascending.
  return count >= 1 ? work[0] : 0;
}

void atom_words(I8 i, std::string_view (&words)[4]) {
  words[0] = cmtf.SEGID[i].view();
  words[1] = cmtf.RESID[i].view();
  words[2] = cmtf.RESNAME[i].view();
  words[3] = cmtf.NAME[i].view();
}

void not_expected(std::string_view prompt, std::string_view text) {
  dsperr(prompt, text);
  if (wd4("END")) savewd();
}

bool read_threshold(std::string_view prompt, R8& threshold) {
  Name4 w;
  nexta4("PRINt>", w);
  if (w.view() != "THRE") {
    not_expected(prompt, "print expects THREshold parameter.");
    return false;
  }
  threshold = 0.0;
  nextf("THREshold =", threshold);
  if (threshold < 0.0) {
    dsperr(prompt, "cutoff must be positive.");
    threshold = -threshold;
  }
  return true;
}

}  // namespace qvx
