// The COUPling statement: classes, Karplus coefficients, potentials, the
// restraint table on the heap and its ASSIgn entries.
#include "engine/nmr/coup.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/partition.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Ccoup ccoup;
Rcoup rcoup;
Icoup icoup;
Lcoup lcoup;

namespace {

constexpr std::string_view P = "COUPLINGS>";

// Heap arrays of the table with their words for a capacity, in one order.
struct Array {
  I8* ptr;
  I8 (*words)(I8 capacity);
  // Counts 8-byte values, not bytes; resize and open_slot scale their offsets with it.
  I8 per_entry;  // values per restraint
};
constexpr I8 ints(I8 n) { return integ4(n); }
constexpr I8 pairs(I8 n) { return ireal8(words_for(n, 2)); }
// release, allocate, resize and open_slot all walk this table, so a further heap array has to be
// entered here, with the array lengths here and in resize raised to match.
std::array<Array, 12> arrays() {
  Icoup& c = icoup;
  return {{{&c.atom[0], ints, 1},
           {&c.atom[1], ints, 1},
           {&c.atom[2], ints, 1},
           {&c.atom[3], ints, 1},
           {&c.atom[4], ints, 1},
           {&c.atom[5], ints, 1},
           {&c.atom[6], ints, 1},
           {&c.atom[7], ints, 1},
           {&c.obs, pairs, 2},
           {&c.err, pairs, 2},
           {&c.calc, pairs, 2},
           {&c.part, ints, 1}}};
}

// Frees with the current capacity, so it must run before capacity changes. The pointers keep their
// old values; resize and coupdefaults overwrite them afterwards.
void release() {
  for (const Array& a : arrays())
    if (*a.ptr != 0) frehp(*a.ptr, a.words(icoup.capacity));
}

void allocate() {
  // Does nothing when a table exists, which lets readcoup call it on every entry to the statement
  // without losing stored restraints.
  if (icoup.capacity <= 0 || coup_allocated()) return;
  for (const Array& a : arrays()) *a.ptr = allhp(a.words(icoup.capacity));
}

// A new table of n slots holding the stored restraints.
void resize(I8 n) {
  // Since count is never negative, this also turns away a negative n. A size of 0 passes only for
  // an empty table and leaves all pointers at 0, so the table then counts as not allocated.
  if (n < icoup.count) {
    dsperr("COUP", "NREStraints below the number of stored restraints; table kept.");
    return;
  }
  std::array<I8, 12> fresh{};
  const auto list = arrays();
  std::array<BlockGrowth, 12> blocks;
  for (std::size_t k = 0; k < list.size(); ++k) blocks[k].newn = list[k].words(n);
  if (n != 0) grant_growth(blocks, "ALLHP");
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (n == 0) continue;
    fresh[k] = allhp(list[k].words(n));
    // Only the filled part is copied. Real values are moved as I8 words too, which relies on R8
    // having the same width.
    if (*list[k].ptr != 0)
      std::memcpy(hp<I8>(fresh[k]), hp<I8>(*list[k].ptr),
                  static_cast<std::size_t>(icoup.count * list[k].per_entry) * sizeof(I8));
  }
  // The old arrays go only after their contents are copied, and before the pointers and capacity
  // that release reads are replaced.
  release();
  for (std::size_t k = 0; k < list.size(); ++k) *list[k].ptr = fresh[k];
  icoup.capacity = n;
}

// Moves entries pos..count (from 1) up by one place in every array.
void open_slot(I8 pos) {
  // The ranges overlap, so copying runs from the end backwards. It needs a free slot and the count
  // from before the insertion: with pos 3, count 5 and two values per entry, values 4 to 9 move to
  // 6 to 11. For pos = count + 1 nothing moves.
  for (const Array& a : arrays()) {
    I8* v = hp<I8>(*a.ptr);
    std::copy_backward(v + (pos - 1) * a.per_entry, v + icoup.count * a.per_entry,
                       v + (icoup.count + 1) * a.per_entry);
  }
}

std::string name_of(I8 k) { return std::string(class_name(coup_classes(), k)); }

void classification() {
  Name4 w;
  nexta4("class name =", w);
  // When the class table is full, the current class stays as it was.
  if (pick_class(coup_classes(), w.view(), icoup.count) != ClassPick::full) return;
  dsperr("COUP", "Too many classes.");
  dsperr("COUP", "Increase MAXCOUPCLASSES and recompile.");
  wrndie(-5, "READCOUP", "Too many J-coupling classes.");
}

void coefficients() {
  // Must come before the index is formed: with no class current it would be -1.
  need_class(coup_classes());
  const I8 k = icoup.current - 1;
  // The stored values serve as starting values for the prompts. The phase is converted to degrees
  // for reading and printing and goes back to radians when stored.
  R8 a = rcoup.a[k], b = rcoup.b[k], c = rcoup.c[k], deg = rcoup.phase[k] * RD2DEG;
  nextf("coefficient A =", a);
  nextf("coefficient B =", b);
  nextf("coefficient C =", c);
  nextf("phase =", deg);
  const std::string name = name_of(k + 1);
  unitln(printunit(), ffmt("(A, A, A, F8.3, F8.3, F8.3)",
                           {std::string_view("Setting Karplus coefficients for class "), std::string_view(name),
                            std::string_view(" to "), a, b, c}));
  unitln(printunit(), ffmt("(A, A, A, F8.3)", {std::string_view("And setting Karplus phase (degrees) for class "),
                                               std::string_view(name), std::string_view(" to "), deg}));
  rcoup.a[k] = a;
  rcoup.b[k] = b;
  rcoup.c[k] = c;
  dg2rad(deg, rcoup.phase[k]);
}

void force() {
  need_class(coup_classes());
  const I8 k = icoup.current - 1;
  // For potentials other than type 3 the second constant is not read but set to 1.0. FORCe given
  // before POTEntial MULTiple therefore replaces the default second constant of 10.0 by 1.0.
  R8 k1 = rcoup.force[k][0], k2 = 1.0;
  nextf("force constant =", k1);
  const std::string name = name_of(k + 1);
  if (icoup.type[k] == 3) {
    k2 = rcoup.force[k][1];
    nextf("second force constant =", k2);
    unitln(printunit(), ffmt("(A, A, A, F8.3, F8.3)", {std::string_view("Setting force consts for class "),
                                                       std::string_view(name), std::string_view(" to "), k1, k2}));
  } else {
    unitln(printunit(), ffmt("(A, A, A, F8.3)", {std::string_view("Setting force const for class "),
                                                 std::string_view(name), std::string_view(" to "), k1}));
  }
  rcoup.force[k][0] = k1;
  rcoup.force[k][1] = k2;
}

void potential() {
  need_class(coup_classes());
  Name4 w;
  nexta4("potential type =", w);
  // Bound by reference, so the assignments below change the class at once. The type decides how
  // many selections and numbers a later ASSIgn reads, so it has to be set before the entries of
  // the class.
  I8& type = icoup.type[icoup.current - 1];
  if (w.view() == "SQUA") {
    unitln(printunit(), "using square well potential in current class.");
    type = 1;
  } else if (w.view() == "HARM") {
    unitln(printunit(), "using harmonic potential in current class.");
    type = 2;
  } else if (w.view() == "MULT") {
    unitln(printunit(), "using MULTIPLE harmonic potential in current class.");
    type = 3;
  } else {
    dsperr("COUP", "unknown potential. Using square well for current class.");
    type = 1;
  }
}

void reset_table() {
  // The order matters: release needs the old pointers and capacity, coupdefaults then zeroes the
  // pointers, and allocate acts only once they are zero.
  release();
  coupdefaults();
  allocate();
}

void slots() {
  I8 n = icoup.capacity;
  nexti("number of slots =", n);
  resize(n);
}

constexpr const char* ATOM_TEXT[8] = {
    "more than 1 atom in selection for atom i. Using first", "more than 1 atom in selection for atom j. Using first",
    "more than 1 atom in selection for atom k. Using first", "more than 1 atom in selection for atom l. Using first",
    "more than 1 atom in selection for atom m. Using first", "more than 1 atom in selection for atom n. Using first",
    "more than 1 atom in selection for atom p. Using first", "more than 1 atom in selection for atom q. Using first"};

// One ASSIgn entry: read whole, then stored unless the table is full, a
// selection named no atom or a number failed to read.
void readcoup2(I8* work) {
  // Noted now but acted on only after the whole entry is read, so that the words of a rejected
  // entry are not taken for statements of the block.
  const bool room = icoup.count < icoup.capacity;
  if (!room) {
    dsperr("COUP", "Too many assignments.");
    dsperr("COUP", "Increase NREStraints and run again.");
    wrndie(-1, "COUP>", "exceeded allocation for J-restraints");
  }
  need_class(coup_classes());
  const bool multiple = icoup.type[icoup.current - 1] == 3;
  I8 atoms[8] = {};
  bool found = true;
  for (int s = 0; s < (multiple ? 8 : 4); ++s) {
    atoms[s] = one_atom(work, "COUP", ATOM_TEXT[s]);
    found = found && atoms[s] != 0;
  }
  // An ordinary entry repeats its four atoms in the second half, and its value and error below, so
  // the stored layout is the same for every potential.
  if (!multiple) std::copy(atoms, atoms + 4, atoms + 4);
  R8 o[2] = {0.0, 0.0}, s[2] = {0.0, 0.0};
  EntryNumbers numbers;
  numbers.real("observed J =", o[0]);
  numbers.real("error in J =", s[0]);
  if (multiple) {
    numbers.real("observed J =", o[1]);
    numbers.real("error in J =", s[1]);
  } else {
    o[1] = o[0];
    s[1] = s[0];
  }
  if (!found) dsperr("COUP", "no atoms in one or more selections. Ignoring this entry.");
  if (!room || !found || numbers.failed()) return;

  // Called only when the entry is certain to be stored, because it already moves the class end
  // indices. With ends 3 and 5 and class 1 opened again, it returns 3 and the ends become 4 and 6;
  // open_slot then shifts entries 3 to 5, and the new one lands before the former third.
  const I8 pos = insert_position(coup_classes(), icoup.count, 1);
  open_slot(pos);
  ++icoup.count;
  const I8 t = pos - 1;
  for (int a = 0; a < 8; ++a) hp<I8>(icoup.atom[a])[t] = atoms[a];
  for (int v = 0; v < 2; ++v) {
    hp<R8>(icoup.obs)[2 * t + v] = o[v];
    hp<R8>(icoup.err)[2 * t + v] = s[v];
    hp<R8>(icoup.calc)[2 * t + v] = 0.0;
  }
  // A new entry starts with a number that no positive test-set choice can match.
  hp<I8>(icoup.part)[t] = -1;
}

void print() {
  Name4 w;
  nexta4("PRINt>", w);
  if (w.view() != "THRE") {
    dsperr("COUPLINGS", "print expects THREshold parameter.");
    return;
  }
  R8 threshold = 0.0;
  nextf("THREshold =", threshold);
  if (threshold < 0.0) {
    dsperr("COUPLINGS", "cutoff must be positive.");
    threshold = -threshold;
  }
  // The class flags are set for the whole class table, and both listings below use the same choice
  // and threshold.
  read_listed_classes(ccoup.name, lcoup.listed, MAXCOUPCLASSES, "COUPLINGS");
  printcoups(threshold, 0);
  if (icoup.test > 0) printcoups(threshold, 1);
}

void partition() {
  I8 n = 0;
  nexti("number of PARTitions:", n);
  n = std::max<I8>(n, 0);
  // Each draw reports every set: more sets than slots could never all be
  // filled and would only print without end.
  if (n > icoup.capacity) {
    dsperr("COUPLINGS", "more PARTitions than slots (NREStraints); partitions kept.");
    return;
  }
  jcvs(icoup.count, icoup.part != 0 ? hp<I8>(icoup.part) : nullptr, n);
  // Without partitions a chosen test set would have no members, so the choice is dropped.
  if (n == 0) icoup.test = 0;
}

}  // namespace

// The count, current class and flag are references into icoup, so functions taking ClassRuns by
// value still update this module's records.
ClassRuns coup_classes() {
  return {ccoup.name, icoup.end, MAXCOUPCLASSES, icoup.nclass, icoup.current, icoup.flag};
}

void coupdefaults() {
  for (I8 k = 0; k < MAXCOUPCLASSES; ++k) {
    // Names read from input are four characters and four blanks, so none can equal this one; a
    // class made without CLASsification cannot be selected by name.
    std::memcpy(ccoup.name[k], "DEFAULT ", 8);
    rcoup.force[k][0] = 50.0;
    rcoup.force[k][1] = 10.0;
    // The coefficients are rounded to single precision before widening, so they differ slightly
    // from the same decimals written as doubles.
    rcoup.a[k] = static_cast<R8>(6.98f);
    rcoup.b[k] = static_cast<R8>(-1.38f);
    rcoup.c[k] = static_cast<R8>(1.72f);
    dg2rad(-60.0, rcoup.phase[k]);
    icoup.end[k] = 0;
    icoup.type[k] = 2;
    lcoup.listed[k] = false;
  }
  icoup.capacity = COUP_SLOTS;
  icoup.count = icoup.current = icoup.nclass = 0;
  // Pointers are cleared without freeing; callers holding a table must release it first.
  for (const Array& a : arrays()) *a.ptr = 0;
  icoup.flag = 1;
  icoup.test = 0;
}

void coupinit() { coupdefaults(); }

// The first atom array stands for all twelve, which are allocated and cleared together.
bool coup_allocated() { return icoup.atom[0] != 0; }

void readcoup() {
  AtomWork work;
  // The table must exist before the block is read, since ASSIgn writes straight into its arrays.
  allocate();
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-coupling");
    else if (wd4("CLAS")) classification();
    else if (wd4("COEF")) coefficients();
    else if (wd4("FORC")) force();
    else if (wd4("RESE")) reset_table();
    else if (wd4("POTE")) potential();
    else if (wd4("NRES")) slots();
    else if (wd4("ASSI")) readcoup2(work.data());
    else if (wd4("PRIN")) print();
    else if (wdn("CV", 2)) nexti("CV excluded partition number:", icoup.test);
    else if (wd4("PART")) partition();
    else return false;
    return true;
  });
}

void jcvs(I8 n, I8* part, I8 parts) {
  draw_partitions(n, part, parts,
                  {" J-coupling angle restraints.", "JCVS", "Unable to partition the J-coupling data within ten trials"});
}

void scrcupp() {
  if (!coup_allocated()) return;
  release();
  // Zeroes the freed pointers and restores the default capacity, so the next COUPling statement
  // allocates a new, empty table.
  coupdefaults();
}

void couphp() {
  if (coup_allocated()) release();
}

void coup_reset() {
  renew(ccoup);
  renew(rcoup);
  renew(icoup);
  renew(lcoup);
}

}  // namespace qvx
