// The angle database statement (ANGLedb): classes, their grids and phase
// corrections, and the entry table kept class by class.
#include "engine/nmr/angledb.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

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
#include "engine/nmr/assign.hpp"
#include "engine/nmr/missing.hpp"

namespace qvx {

// Holds the angle database's records and its statement parser: readangledb sets the module up on
// first use, then sends each keyword to a small handler that works on the current class. Entries
// of all classes share one table, twelve parallel heap arrays of atom numbers, where class c owns
// the positions after end of class c-1 up to its own end. Expected angles sit in a separate phi by
// psi grid per class, in radians. The sizes in the records are also the sizes passed when heap
// blocks are freed, so a handler frees or replaces a block before it changes the size.
Cangledb cangledb;
Iangledb1 iangledb1;
Iangledb2 iangledb2;
Langledb langledb;
Dangledb dangledb;

namespace {

constexpr std::string_view P = "ANGLE DATABASE>";
constexpr I8 SET_UP_SLOTS = 5000;
constexpr I8 SET_UP_STEPS = 36;

using Name = char[ANGLEDB_NAME];

void out(std::string_view line) { unitln(printunit(), line); }

std::string_view name_of(I8 c) { return {cangledb.name[c - 1], ANGLEDB_NAME}; }

// ---- heap arrays --------------------------------------------------------------------------

I8 grid_size(I8 c) { return iangledb1.n1[c - 1] * iangledb1.n2[c - 1]; }

// Frees the table with the size it was made with, then makes an empty one; stored entries are not
// carried over, which is why slots() copies them itself. An old_slots of 0 drops the pointers
// without freeing, so it fits only when no table is live. A new_slots of 0 leaves the pointers at
// 0, so a second release finds nothing to free.
void allocangledbs(I8 old_slots, I8 new_slots) {
  for (I8& a : iangledb2.atom) {
    if (old_slots != 0 && a != 0) frehp(a, integ4(old_slots));
    a = 0;
  }
  if (old_slots != 0 && iangledb1.analysis != 0) frehp(iangledb1.analysis, ireal8(ANGLEDB_ANALYSIS * old_slots));
  iangledb1.analysis = 0;
  if (new_slots == 0) return;
  for (I8& a : iangledb2.atom) a = allhp(integ4(new_slots));
  iangledb1.analysis = allhp(ireal8(ANGLEDB_ANALYSIS * new_slots));
}

// Replaces the grid of class c. old_size must be the point count it was allocated with, and 0
// means that there is nothing to free. The new grid starts as MISSING_VALUE throughout, so a point
// that EXPEcted has not set yields no energy.
void allocexpectedangledb(I8 c, I8 old_size, I8 new_size) {
  I8& grid = iangledb1.grid[c - 1];
  if (old_size != 0 && grid != 0) frehp(grid, ireal8(old_size));
  grid = 0;
  if (new_size == 0) return;
  grid = allhp(ireal8(new_size));
  std::fill_n(hp<R8>(grid), new_size, MISSING_VALUE);
}

// The class errors keep their values: set-up and RESEt never touch them.
void angledbdefaults() {
  for (I8 c = 1; c <= MAXANGLEDBCLASSES; ++c) {
    std::memset(cangledb.name[c - 1], ' ', ANGLEDB_NAME);
    std::memcpy(cangledb.name[c - 1], "DEFAULT", 7);
    iangledb1.type[c - 1] = 1;
    iangledb1.end[c - 1] = 0;
    dangledb.force[c - 1] = 1.0;
    std::fill_n(dangledb.phase[c - 1], 9, 0.0);
    langledb.derivatives[c - 1] = false;
    langledb.print[c - 1] = false;
    iangledb1.n1[c - 1] = iangledb1.n2[c - 1] = SET_UP_STEPS;
    // The pointer is cleared and an old size of 0 passed, so a live grid would be lost here;
    // release_all has to run first when the module is already set up. The new grid has 36 * 36 =
    // 1296 points.
    iangledb1.grid[c - 1] = 0;
    allocexpectedangledb(c, 0, SET_UP_STEPS * SET_UP_STEPS);
  }
  iangledb1.potential = 2;
  iangledb1.capacity = SET_UP_SLOTS;
  iangledb1.count = iangledb1.current = iangledb1.nclass = 0;
  iangledb1.flag = 1;
}

void set_up() {
  angledbdefaults();
  allocangledbs(0, iangledb1.capacity);
}

// Relies on n1, n2 and capacity still describing the live blocks, so it must run before set_up
// rewrites them. Those sizes and the entry count stay as they were; the pointers become 0.
void release_all() {
  for (I8 c = 1; c <= MAXANGLEDBCLASSES; ++c) allocexpectedangledb(c, grid_size(c), 0);
  allocangledbs(iangledb1.capacity, 0);
}

// ---- classes ------------------------------------------------------------------------------

I8 current_class() {
  need_class(angledb_classes());
  return iangledb1.current;
}

void classification() {
  Name name;
  // Names are compared over their full 20 characters and carry no terminator, so the buffer is
  // blank-filled first; leftover bytes after a short name would make equal names differ.
  std::memset(name, ' ', ANGLEDB_NAME);
  nextst("class name =", name, ANGLEDB_NAME);
  for (I8 c = 1; c <= iangledb1.nclass; ++c)
    if (std::memcmp(cangledb.name[c - 1], name, ANGLEDB_NAME) == 0) {
      iangledb1.current = c;
      iangledb1.flag = 2;
      return;
    }
  if (iangledb1.nclass == MAXANGLEDBCLASSES) {
    dsperr("ANGDB", "Too many classes.");
    dsperr("ANGDB", "Increase MAXANGLEDBCLASSES and recompile.");
    wrndie(-5, "READANGDB", "Too many ANGDB classes.");
    return;
  }
  // Just the name and the run's end are written; type, grid, force and phases are those already in
  // the slot. If the table holds 7 entries and the previous class ends at 7, the new class also
  // ends at 7, and its run 8..7 is empty.
  const I8 c = ++iangledb1.nclass;
  std::memcpy(cangledb.name[c - 1], name, ANGLEDB_NAME);
  iangledb1.end[c - 1] = iangledb1.count;  // starts empty at the table's end
  iangledb1.current = c;
  iangledb1.flag = 1;
}

// FORCe and ERROr read their value before a class is made current.
void class_value(R8* values, std::string_view prompt, std::string_view what) {
  // With no class yet, current is 0; the max turns that into slot 1, so the value offered as the
  // default comes from the first class instead of from before the array.
  R8 v = values[std::max<I8>(iangledb1.current, 1) - 1];
  nextf(prompt, v);
  const I8 c = current_class();
  values[c - 1] = v;
  out(ffmt("(3(A), F8.3)", {what, name_of(c), std::string_view(" to "), v}));
}

void derivatives() {
  const I8 c = current_class();
  Name4 w;
  nexta4("on or off", w);
  // An unrecognised word prints the message and still stores false, so a misspelt ON switches the
  // derivatives off.
  bool on = false;
  if (w.view().substr(0, 2) == "ON") on = true;
  else if (w.view().substr(0, 3) != "OFF") dsperr("ANGDB", "Must be on or off.");
  langledb.derivatives[c - 1] = on;
}

// The nine numbers are three triplets of cut, addend and offset: phi, psi, then the restrained
// torsion. An angle class has no restrained torsion, so it is asked for the first six and the last
// triplet is zeroed. Values are offered and read in degrees but kept in radians.
void phases() {
  const I8 c = current_class();
  const bool dihedral = iangledb1.type[c - 1] == 2;
  R8* p = dangledb.phase[c - 1];
  const int n = dihedral ? 9 : 6;
  for (int m = 0; m < n; ++m) {
    R8 deg = p[m] * RD2DEG;
    nextf("phase correction " + std::to_string(m + 1) + " (deg) =", deg);
    dg2rad(deg, p[m]);
  }
  if (!dihedral) std::fill_n(p + 6, 3, 0.0);
  out(ffmt("(3(A))", {std::string_view("Setting phase corrs for class "), name_of(c), std::string_view(" to (in radians)")}));
  for (int t = 0; t < n / 3; ++t) out(ffmt("(3(F8.3))", {p[3 * t], p[3 * t + 1], p[3 * t + 2]}));
}

void size() {
  const I8 c = current_class();
  Name4 w;
  nexta4("type of angle =", w);
  I8 type = 2;
  if (w.view() == "ANGL") type = 1;
  else if (w.view() != "DIHE") dsperr("ANGLE DATABASE", "Not understood.  Assuming dihedral.");
  // The new counts go into locals first, because the record must keep the old ones until the grid
  // has been freed, and a refused size must leave the class untouched.
  I8 n1 = iangledb1.n1[c - 1], n2 = iangledb1.n2[c - 1];
  nexti("phi step =", n1);
  nexti("psi step =", n2);
  // Every entry must find a grid point, and the grid's size in heap words must
  // be a number.
  if (n1 < 1 || n2 < 1 || n1 > std::numeric_limits<I8>::max() / 2 / n2) {
    dsperr("ANGLEDB", "step counts must be from 1 to a grid that fits; size kept.");
    return;
  }
  out(ffmt("(3(A), I6, A, I6)", {std::string_view("Setting size of two-D class "), name_of(c), std::string_view(" to "),
                                  n1, std::string_view(" by "), n2}));
  // Must precede the assignments to n1 and n2, since grid_size reads the old counts. Expected
  // angles already entered are discarded, even when the size is unchanged: 24 by 12 gives 288
  // missing points.
  allocexpectedangledb(c, grid_size(c), n1 * n2);
  // Entries already stored for the class stay in the table. Those read under the angle type have 0
  // as twelfth atom, which the energy loop tests for once the class is dihedral.
  iangledb1.type[c - 1] = type;
  iangledb1.n1[c - 1] = n1;
  iangledb1.n2[c - 1] = n2;
}

void potential() {
  Name4 w;
  nexta4("potential type =", w);
  if (w.view() == "HARM") {
    out("using harmonic potential.");
    iangledb1.potential = 2;
    return;
  }
  if (w.view() == "SQUA") out("using square well potential.");
  else dsperr("ANGLEDB", "unknown potential. Using square well.");
  iangledb1.potential = 1;
}

// A new table of n slots holding the stored entries.
void slots() {
  I8 n = iangledb1.capacity;
  nexti("number of slots =", n);
  // This also turns away negative numbers, as count is at least 0. Zero is accepted for an empty
  // table and leaves it without any blocks.
  if (n < iangledb1.count) {
    dsperr("ANGLEDB", "NREStraints below the number of stored restraints; table kept.");
    return;
  }
  // Bounds n so that the six analysis reals per slot, with a factor of two in reserve, still give
  // a representable size.
  if (n > std::numeric_limits<I8>::max() / (2 * ANGLEDB_ANALYSIS)) {
    dsperr("ANGLEDB", "NREStraints too large; table kept.");
    return;
  }
  I8 atoms[ANGLEDB_ATOMS] = {};
  I8 analysis = 0;
  if (n != 0) {
    // The thirteen blocks, twelve atom arrays and the analysis array, are put to grant_growth
    // together before the first is allocated. The old table stays alive meanwhile, since its
    // entries are copied from it.
    BlockGrowth blocks[ANGLEDB_ATOMS + 1];
    for (I8 a = 0; a < ANGLEDB_ATOMS; ++a) blocks[a].newn = integ4(n);
    blocks[ANGLEDB_ATOMS].newn = ireal8(ANGLEDB_ANALYSIS * n);
    grant_growth(blocks, "ALLHP");
    for (I8 a = 0; a < ANGLEDB_ATOMS; ++a) {
      atoms[a] = allhp(integ4(n));
      if (iangledb1.count > 0) std::copy_n(hp<I8>(iangledb2.atom[a]), iangledb1.count, hp<I8>(atoms[a]));
    }
    // Analysis records are not copied: the listing has them computed again before it reads them.
    analysis = allhp(ireal8(ANGLEDB_ANALYSIS * n));
  }
  // The order matters: the old blocks are freed with the old capacity, which also zeroes the
  // pointers, so the new pointers can be stored only afterwards and the capacity last.
  allocangledbs(iangledb1.capacity, 0);
  std::copy_n(atoms, ANGLEDB_ATOMS, iangledb2.atom);
  iangledb1.analysis = analysis;
  iangledb1.capacity = n;
}

void debug() {
  outln(ffmt("(A,I5)", {std::string_view("NANGLEDBS = "), iangledb1.count}));
  outln(ffmt("(A,I5)", {std::string_view("NANGLEDBCLASSES = "), iangledb1.nclass}));
  for (I8 c = 1; c <= iangledb1.nclass; ++c)
    outln(ffmt("(A,I5,I5)", {std::string_view("CLASS, NDX ="), c, iangledb1.end[c - 1]}));
}

// ---- entries and grid points --------------------------------------------------------------

constexpr char LETTERS[ANGLEDB_ATOMS + 1] = "HJKLMNPQrstu";

void readangledbassign(I8* work) {
  // Lack of room is noted here but acted on only after the selections have been read, so that if
  // wrndie returns, the rest of the entry is not left in the input to be taken for keywords.
  const bool room = iangledb1.count < iangledb1.capacity;
  if (!room) {
    dsperr("ANGLEDB", "Too many assignments.");
    dsperr("ANGLEDB", "Re-run with larger NREStraints.");
    wrndie(-5, "READANGDB", "Out of space");
  }
  const I8 c = current_class();
  // A dihedral class needs a fourth restrained atom; for an angle class the twelfth number stays 0
  // from the initialiser.
  const I8 n = iangledb1.type[c - 1] == 2 ? 12 : 11;
  I8 atoms[ANGLEDB_ATOMS] = {};
  bool found = true;
  for (I8 s = 0; s < n; ++s) {
    const std::string more = std::string("more than 1 atom in selection for atom ") + LETTERS[s] + ". Using first";
    atoms[s] = one_atom(work, "ANGLEDB", more);
    // An empty selection does not end the loop, so the remaining ones are still read before the
    // entry is dropped.
    found = found && atoms[s] != 0;
  }
  if (!found) {
    dsperr("ANGLEDB", "no atoms in one or more selections. Ignoring this entry.");
    return;
  }
  if (!room) return;
  const I8 pos = insert_position(angledb_classes(), iangledb1.count, 0);
  for (I8 a = 0; a < ANGLEDB_ATOMS; ++a) {
    I8* v = hp<I8>(iangledb2.atom[a]);
    // Opens a gap at pos by moving the later entries up one slot, from the back because source and
    // target overlap. With 5 entries and pos 4, v[3] and v[4] move to v[4] and v[5], and v[3]
    // takes the new atom. All twelve arrays must shift alike, so count grows only after the loop.
    std::copy_backward(v + pos - 1, v + iangledb1.count, v + iangledb1.count + 1);
    v[pos - 1] = atoms[a];
  }
  ++iangledb1.count;
}

// One grid point, set only when all its numbers were read; a position that
// did not read is not range-checked, as nothing is stored for it.
void readexpectedangledb() {
  const I8 c = current_class();
  I8 i = 1, j = 1;
  R8 deg = 0.0;
  EntryNumbers numbers;
  const bool read_i = numbers.integer("PHIposition =", i);
  const bool read_j = numbers.integer("PSIposition =", j);
  numbers.real("expected angle (degrees) =", deg);
  if (read_i && (i < 1 || i > iangledb1.n1[c - 1])) {
    dsperr("ANGLEDB", "phi not in range 1..PHISTEPS. Assuming posn 1.");
    i = 1;
  }
  if (read_j && (j < 1 || j > iangledb1.n2[c - 1])) {
    dsperr("ANGLEDB", "psi not in range 1..PSISTEPS. Assuming posn 1.");
    j = 1;
  }
  if (numbers.failed()) return;
  // Phi runs fastest in the grid, the same layout that the energy loop reads. With 36 phi steps,
  // point (3, 2) is element 2 + 1 * 36 = 38.
  dg2rad(deg, hp<R8>(iangledb1.grid[c - 1])[(i - 1) + (j - 1) * iangledb1.n1[c - 1]]);
}

// Puts the points back to missing, not to an expected angle of 0, so the class's entries give no
// energy until new values are read.
void zero() {
  const I8 c = current_class();
  std::fill_n(hp<R8>(iangledb1.grid[c - 1]), grid_size(c), MISSING_VALUE);
}

// ---- listing ------------------------------------------------------------------------------

bool select_classes() {
  Name4 w;
  nexta4("ALL, TYPE, or CLASs>", w);
  bool* print = langledb.print;
  if (w.view().substr(0, 3) == "ALL") {
    // Flags slots beyond nclass as well; the listing moves on only through classes that exist.
    std::fill_n(print, MAXANGLEDBCLASSES, true);
  } else if (w.view() == "CLAS") {
    Name name;
    std::memset(name, ' ', ANGLEDB_NAME);
    nextst("Class name>", name, ANGLEDB_NAME);
    bool any = false;
    // The flag is assigned inside the |=, which does not short-circuit, so each class's flag is
    // written even after a match.
    for (I8 c = 1; c <= iangledb1.nclass; ++c)
      any |= print[c - 1] = std::memcmp(cangledb.name[c - 1], name, ANGLEDB_NAME) == 0;
    if (!any) {
      dsperr("ANGLEDB", "unknown class. Using first.");
      print[0] = true;
    }
  } else if (w.view() == "TYPE") {
    nexta4("ANGLe or TORSion>", w);
    I8 type = 2;
    if (w.view() == "ANGL") type = 1;
    else if (w.view() != "TORS") dsperr("ANGLEDB", "unknown type.  Assuming torsion.");
    for (I8 c = 1; c <= MAXANGLEDBCLASSES; ++c) print[c - 1] = iangledb1.type[c - 1] == type;
  } else {
    not_expected("ANGLEDB", "Expected ALL or CLASs.");
    return false;
  }
  return true;
}

void print() {
  // The selection by class name writes flags only up to nclass, so those left from an earlier
  // listing are cleared first.
  std::fill_n(langledb.print, MAXANGLEDBCLASSES, false);
  R8 threshold = 0.0;
  if (read_threshold("ANGLEDB", threshold) && select_classes()) printangledbs(threshold);
}

}  // namespace

ClassRuns angledb_classes() {
  // The names are 20 characters: the runs' bookkeeping only.
  return {nullptr, iangledb1.end, MAXANGLEDBCLASSES, iangledb1.nclass, iangledb1.current, iangledb1.flag};
}

bool angledb_allocated() { return !langledb.unset; }

// Has to run before the first statement: the flag is false by default, which reads as already set
// up, and readangledb would then skip the allocation.
void angledbinit() { langledb.unset = true; }

void readangledb() {
  if (langledb.unset) {
    langledb.unset = false;
    set_up();
  }
  AtomWork work;
  // A handler's return leads to true, meaning the word was taken; false hands an unknown word back
  // to run_block. RESEt must release before it sets up, because set_up treats the pointers as
  // empty.
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-angledatabase");
    else if (wd4("CLAS")) classification();
    else if (wd4("FORC")) class_value(dangledb.force, "force constant =", "Setting frce const for class ");
    else if (wd4("DERI")) derivatives();
    else if (wd4("PHAS")) phases();
    else if (wd4("SIZE")) size();
    else if (wd4("ERRO")) class_value(dangledb.error, "error =", "Setting error for class ");
    else if (wd4("RESE")) release_all(), set_up();
    else if (wd4("POTE")) potential();
    else if (wd4("NRES")) slots();
    else if (wd4("DEBU")) debug();
    else if (wd4("ASSI")) readangledbassign(work.data());
    else if (wd4("EXPE")) readexpectedangledb();
    else if (wd4("ZERO")) zero();
    else if (wd4("PRIN")) print();
    else return false;
    return true;
  });
}

void angledbfree() {
  if (angledb_allocated()) release_all();
}

void scrangdb() {
  if (!angledb_allocated()) return;
  release_all();
  // Marks the module as not set up, so the next ANGLedb statement allocates afresh with the
  // default classes.
  langledb.unset = true;
}

// Does not free heap blocks itself, so live ones have to be released before the records that hold
// their pointers are reset.
void angledb_reset() {
  clear_record(cangledb);
  clear_record(iangledb1);
  clear_record(iangledb2);
  renew(langledb);
  clear_record(dangledb);
}

}  // namespace qvx
