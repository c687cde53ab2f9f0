// The DELEte statement.
#include "engine/structure/deltic.hpp"

#include <algorithm>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/delete.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Removes the flagged atoms (flags[i] = 1) and renumbers the rest.
void delete_flagged(I8* flags, I8* old2new, I8* new2old, I8* group, I8* exclwork, I8* ptrwork) {
  // The old count is kept because the group fill still runs over the old numbering after NATOM
  // changes.
  const I8 n0 = imtf.NATOM;
  I8 n = 0;
  // Builds both maps in one pass: flags 0 1 0 give old2new 1, REMOVE_MARK, 2 and new2old 1, 3.
  // Survivors keep their relative order.
  for (I8 i = 1; i <= n0; ++i) {
    if (flags[i] == 1) {
      old2new[i] = REMOVE_MARK;
    } else {
      new2old[++n] = i;
      old2new[i] = n;
    }
  }
  imtf.NATOM = n;
  std::fill(group, group + n0 + 1, I8{0});  // atoms outside every group, if a file left any
  // Keys come from the old group bases, so this must run before mapic rebuilds GROUPBASE.
  for (I8 g = 1; g <= imtf.NGRP; ++g)
    std::fill(group + imtf.GROUPBASE[g] + 1, group + imtf.GROUPBASE[g + 1] + 1, g);
  mapic(old2new, new2old, group, exclwork, ptrwork, REMOVE_MARK);
}

}  // namespace

void delti2(I8* flags, I8* old2new, I8* new2old, I8* group, I8* exclwork, I8* ptrwork) {
  bool sort_lists = false;
  I8 count = 0;
  std::fill(flags, flags + imtf.NATOM + 1, I8{0});
  run_block("DELETE>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-delete");
    } else if (wd4("SORT")) {
      nextlo("SORT=", sort_lists);
    } else if (wd4("SELE")) {
      // The arrays are passed from element 1, so that the first element selcta sees is atom 1.
      selcta(flags + 1, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else {
      return false;
    }
    return true;
  });
  // Without selected atoms the store is left alone, and SORT has no effect either.
  if (count > 0) {
    delete_flagged(flags, old2new, new2old, group, exclwork, ptrwork);
    cmpric(REMOVE_MARK, sort_lists);
  }
  scratc();
  show();
}

// Slot 4 is exclwork, sized by the exclusion count; the other five are sized by atoms. The sizes
// are held in na and nb because deletion can shrink NATOM and NNB before the blocks are released,
// in reverse order.
void deltic() {
  // Sized at entry; one word more each, so that they index from 1.
  const I8 na = integ4(imtf.NATOM + 1), nb = integ4(imtf.NNB + 1);
  I8 p[6];
  for (int k = 0; k < 6; ++k) p[k] = allhp(k == 4 ? nb : na);
  delti2(hp<I8>(p[0]), hp<I8>(p[1]), hp<I8>(p[2]), hp<I8>(p[3]), hp<I8>(p[4]), hp<I8>(p[5]));
  for (int k = 5; k >= 0; --k) frehp(p[k], k == 4 ? nb : na);
}

}  // namespace qvx
