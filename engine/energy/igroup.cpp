// Interaction groups: pairs of atom sets that restrict and weight the bonded
// and nonbonded terms, and the IGROup statement that defines them.
#include <algorithm>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Code of an atom in neither set of a pair.
constexpr I8 OUTSIDE = 9999;

// Pair 1 holds a code for each of MAXA atoms, 0 until IGROup sets them. Its
// array is not cleared when it is made or the pair is reset: the codes from
// pair1_cleared on are cleared when the pair is next used, up to the atoms
// there are then, so that a start-up or an erase costs nothing for atoms
// never made.
I8 pair1_cleared = 0;

// Heap words of the code array of pairs 2 and up (never an empty request).
I8 pair_words(I8 natom) { return integ4(std::max<I8>(natom, 1)); }

void default_weights(I8 pair, R8 first) {
  for (I8 k = 1; k <= NTERM; ++k) {
    pweight(pair, k) = first;
    pweight2(pair, k) = 0.0;
  }
}

// Frees pairs 2..PIGCNT and leaves pair 1 as all atoms against all atoms.
void reset_pairs() {
  for (I8 j = 2; j <= cnsti.PIGCNT; ++j) {
    if (cnsti.PIGPTR[j] != 0) frehp(cnsti.PIGPTR[j], pair_words(cnsti.PIGSIZ));
    default_weights(j, 0.0);
  }
  cnsti.PIGCNT = 1;
  pair1_cleared = 0;
  default_weights(1, 1.0);
}

const std::string closing_line = " " + std::string(79, '-');

void list_pairs() {
  outln(" INTE: " + fI(cnsti.PIGCNT, 3) + " active pairs of interacting groups");
  for (I8 j = 1; j <= cnsti.PIGCNT; ++j) {
    for (I8 k = 1; k <= NTERM; ++k) dener.EPAIR[k] = pweight(j, k);
    outln(" ---------- Interacting Groups: pair " + fI(j, 6) + " ------------------------------------");
    outln(" | WEIGhts :         " + std::string(58, ' ') + "|");
    print2(false, dener.EPAIR);
    outln(closing_line);
  }
}

// WEIGht ... END: each word names terms by wildcard and is followed by their weight.
void read_weights(R8* weights) {
  run_block("WEIGHT>", [&] {
    const std::string pattern(curwd().substr(0, 4));
    bool read = false;
    R8 w = 0.0;
    for (I8 k = 1; k <= NTERM; ++k) {
      if (!eqstwc(caenr.ANER[k].view(), pattern)) continue;
      if (!read) nextf("WEIGHT>", w);
      read = true;
      weights[k] = w;
    }
    return read;
  });
}

// One INTEraction entry; first tells whether it is the statement's first.
void interaction(I8* flags1, I8* flags2, bool first) {
  const I8 natom = imtf.NATOM;
  I8 pair = 1;
  bool store = true;
  if (first) {
    pigrset("RESE");
    cnstl.PIGDEF = 1;
  } else if (cnsti.PIGCNT + 1 > NPIGMAX) {
    wrndie(-5, "IGROup", "NPIGMAX (cnst) exceeded --> recompile program");
    store = false;  // the entry is read but no pair beyond the capacity is kept
  } else {
    pair = ++cnsti.PIGCNT;
    cnsti.PIGSIZ = natom;
    cnsti.PIGPTR[pair] = allhp(pair_words(natom));
  }
  I8 count = 0;
  std::fill_n(flags1, natom, I8{0});
  selcta(flags1, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  std::copy_n(flags1, natom, flags2);
  selcta(flags2, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);

  R8 weights[NTERM + 1];
  std::fill_n(weights, NTERM + 1, 1.0);
  nextwd("IGROup>");
  if (wd4("WEIG")) read_weights(weights);
  else savewd();
  if (!store) return;
  pigint(flags1, flags2, pigcodes(pair));
  default_weights(pair, 1.0);
  for (I8 k = 1; k <= NTERM; ++k) pweight(pair, k) = weights[k];
  nb_pair_defined(pair);
}

}  // namespace

I8* pigcodes(I8 pair) {
  I8* codes = hp<I8>(cnsti.PIGPTR[pair]);
  if (pair == 1 && cnsti.PIGPTR[1] != 0 && pair1_cleared < imtf.NATOM) {
    std::fill(codes + pair1_cleared, codes + imtf.NATOM, I8{0});
    pair1_cleared = imtf.NATOM;
  }
  return codes;
}

void pigint(const I8* flags1, const I8* flags2, I8* codes) {
  for (I8 i = 0; i < imtf.NATOM; ++i) {
    const I8 a = flags1[i], b = flags2[i];
    if (a < 0 || a > 1 || b < 0 || b > 1) continue;
    codes[i] = a == 1 ? (b == 1 ? 0 : 1) : (b == 1 ? -1 : OUTSIDE);
  }
}

void pigrset(std::string_view mode) {
  if (mode == "INIT") {
    cnsti.PIGCNT = 1;
    if (cnsti.PIGPTR[1] == 0) cnsti.PIGPTR[1] = allhp(integ4(MAXA));
    pair1_cleared = 0;
    default_weights(1, 1.0);
    std::fill(cnsti.PIGPTR + 2, cnsti.PIGPTR + NPIGMAX + 1, I8{0});
  } else if (mode == "RESE" || mode == "FREE") {
    reset_pairs();
    if (mode == "FREE") frehp(cnsti.PIGPTR[1], integ4(MAXA));
  }
  cnstl.PIGDEF = 0;
}

void pig2(I8* flags1, I8* flags2) {
  bool first = true;
  run_block("IGROup>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-igroup");
    } else if (curwd().substr(0, 1) == "?") {
      list_pairs();
    } else if (wd4("INTE")) {
      interaction(flags1, flags2, first);
      first = false;
    } else {
      return false;
    }
    return true;
  });
}

void pig() {
  const I8 words = pair_words(imtf.NATOM);
  I8 p1 = allhp(words);
  I8 p2 = allhp(words);
  pig2(hp<I8>(p1), hp<I8>(p2));
  frehp(p2, words);
  frehp(p1, words);
}

}  // namespace qvx
