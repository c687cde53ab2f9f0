// The conformational database statement (RAMA, CONFormation): classes and
// their grids, phase corrections, the assignment table and its sort.
#include "engine/nmr/rama.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// lrama.unset tells whether the tables exist; the other records hold the class names, the integer
// settings with the heap handles, and the real parameters.
Lrama lrama;
Crama crama;
Irama irama;
Drama drama;

namespace {

constexpr std::string_view P = "RAMA>";
// Slots of a fresh table; NREStraints enlarges it.
constexpr I8 SET_UP_SLOTS = 2;

using Name = char[RAMA_NAME];

// Cuts or blank-pads to the full width, since names are compared over all RAMA_NAME characters.
void set_name(char* slot, std::string_view s) {
  const std::size_t n = std::min<std::size_t>(s.size(), RAMA_NAME);
  std::memcpy(slot, s.data(), n);
  std::memset(slot + n, ' ', RAMA_NAME - n);
}

void out(const std::string& line) { unitln(printunit(), line); }

// ---- heap arrays --------------------------------------------------------------------------

I8 table_words(I8 slots) { return integ4(RAMA_RECORD * slots); }
I8 analysis_words(I8 slots) { return ireal8(RAMA_ANALYSIS * slots); }

// Frees the old pair of arrays and takes a new one without carrying contents over. A count of 0 on
// either side skips that half, so (0, n) only allocates and (n, 0) only frees. old_slots must be
// the count the arrays were allocated with.
void allocramas(I8 old_slots, I8 new_slots) {
  if (old_slots != 0) {
    if (irama.table != 0) frehp(irama.table, table_words(old_slots));
    if (irama.analysis != 0) frehp(irama.analysis, analysis_words(old_slots));
  }
  irama.table = irama.analysis = 0;
  if (new_slots == 0) return;
  irama.table = allhp(table_words(new_slots));
  irama.analysis = allhp(analysis_words(new_slots));
}

// Replaces the grid of class c (counted from 1) by one whose points are all missing. old_size must
// be the size it was allocated with, so callers take it from rama_grid_size before they change the
// step counts.
void allocexpectedrama(I8 c, I8 old_size, I8 new_size) {
  I8& grid = irama.grid[c - 1];
  if (old_size != 0 && grid != 0) frehp(grid, ireal8(old_size));
  grid = 0;
  if (new_size == 0) return;
  grid = allhp(ireal8(new_size));
  std::fill_n(hp<R8>(grid), new_size, MISSING_VALUE);
}

// Gives every class slot, used or not, a one-point grid, so a class that has no SIZE yet still has
// a valid block. Handles are overwritten, not freed: existing tables must go through release_all
// first. drama.error is left alone.
void ramadefaults() {
  for (I8 c = 1; c <= MAXRAMACLASSES; ++c) {
    set_name(crama.name[c - 1], "DEFAULT");
    irama.dim[c - 1] = 1;
    drama.force[c - 1] = 1.0;
    // Three phases for each of up to four torsions.
    std::fill_n(drama.phase[c - 1], 12, 0.0);
    for (I8 m = 0; m < 4; ++m) irama.steps[m][c - 1] = 1;
    irama.grid[c - 1] = 0;
    allocexpectedrama(c, 0, 1);
  }
  // 2 is the harmonic potential and 1 the square well, as set in potential().
  irama.type = 2;
  drama.scale = 1.0;
  irama.capacity = SET_UP_SLOTS;
  irama.count = irama.current = irama.nclass = 0;
  irama.flag = 1;
}

// Relies on capacity and the step counts still describing the allocated blocks, so it has to run
// before ramadefaults resets them, as RESEt does.
void release_all() {
  allocramas(irama.capacity, 0);
  for (I8 c = 1; c <= MAXRAMACLASSES; ++c) allocexpectedrama(c, rama_grid_size(c), 0);
}

void set_up() {
  ramadefaults();
  allocramas(0, irama.capacity);
}

// ---- classes ------------------------------------------------------------------------------

// Class 1 becomes current when no class is.
I8 current_class() {
  // Taking class 1 into use also counts it, so a statement such as SIZE or ASSIgn works without a
  // CLASs before it, on the class named DEFAULT.
  if (irama.current == 0) {
    irama.current = 1;
    irama.nclass = std::max<I8>(irama.nclass, 1);
  }
  return irama.current;
}

// Makes a known name current or opens a new class. flag ends as 2 when the name was found and as 1
// otherwise, and the code below uses it to tell the two cases apart.
void classification() {
  Name name;
  std::memcpy(name, crama.name[std::max<I8>(irama.current, 1) - 1], RAMA_NAME);
  nextst("class name =", name, RAMA_NAME);
  irama.flag = 1;
  for (I8 c = 1; c <= irama.nclass; ++c) {
    if (std::memcmp(crama.name[c - 1], name, RAMA_NAME) != 0) continue;
    irama.current = c;
    irama.flag = 2;
  }
  if (irama.flag == 2) return;
  // When the table is full the earlier class stays current.
  if (irama.nclass == MAXRAMACLASSES) {
    dsperr("RAMA", "Too many classes.");
    dsperr("RAMA", "Increase MAXRAMACLASSES and recompile.");
    wrndie(-5, "READRAMA", "Too many torsion angle DB classes.");
    return;
  }
  // The slot keeps its set-up values and the error it last had.
  std::memcpy(crama.name[irama.nclass], name, RAMA_NAME);
  // nclass is both the index of the free slot and the count before the increment: with two classes
  // the name goes to index 2 and the new class is number 3.
  irama.current = ++irama.nclass;
}

// FORCe and ERROr read their value before a class is made current.
void class_value(R8* values, std::string_view prompt, std::string_view what) {
  // With no class current this looks at class 1, the one current_class() then selects, so the
  // value offered and the value replaced belong to the same class.
  R8 v = values[std::max<I8>(irama.current, 1) - 1];
  nextf(prompt, v);
  const I8 c = current_class();
  values[c - 1] = v;
  out(ffmt("(3(A), F8.3)", {what, std::string_view(rama_class_name(c)), std::string_view(" to "), v}));
}

// Reads three phases per torsion of the class, six for a 2D class, so SIZE must come first for
// more than one dimension. Torsion t owns entries 3t to 3t + 2.
void phases() {
  const I8 c = current_class();
  const I8 d = irama.dim[c - 1];
  R8* p = drama.phase[c - 1];
  for (I8 m = 0; m < 3 * d; ++m) {
    R8 deg = p[m] * RD2DEG;
    nextf("phase correction " + std::to_string(m + 1) + " (deg) =", deg);
    dg2rad(deg, p[m]);
  }
  const std::string head = "Setting phase corrs for " + std::to_string(d) + "D class ";
  out(ffmt("(3(A))", {std::string_view(head), std::string_view(rama_class_name(c)), std::string_view(" to (in radians)")}));
  for (I8 t = 0; t < d; ++t) out(ffmt("(3(F8.3))", {p[3 * t], p[3 * t + 1], p[3 * t + 2]}));
}

// Sets dimension and step counts of the current class. Nothing is stored until all checks have
// passed, so a refused size leaves the old grid with its values.
void size() {
  const I8 c = current_class();
  Name4 w;
  nexta4("dimensionality =", w);
  I8 d = 1;
  if (w.view() == "TWOD") d = 2;
  else if (w.view() == "THRE") d = 3;
  else if (w.view() == "FOUR") d = 4;
  else if (w.view() != "ONED") dsperr("RAMA", "Not understood. Assuming 1D");
  static constexpr std::string_view prompts[4] = {"phi step =", "psi step =", "chi step =", "theta step ="};
  // Unused torsions keep one step, which lets size and stride products always run over four
  // factors: 36 by 36 by 12 gives 36 * 36 * 12 * 1 = 15552 points.
  I8 n[4] = {1, 1, 1, 1};
  for (I8 m = 0; m < d; ++m) {
    n[m] = irama.steps[m][c - 1];
    nexti(prompts[m], n[m]);
  }
  // A grid needs at least one point per torsion, and its size in heap words
  // must be a number.
  if (*std::min_element(n, n + 4) < 1) {
    dsperr("RAMA", "step counts must be at least 1; size kept.");
    return;
  }
  I8 points = 1;
  for (I8 m = 0; m < 4; ++m)
    if (__builtin_mul_overflow(points, n[m], &points) || points > std::numeric_limits<I8>::max() / 2) {
      dsperr("RAMA", "grid too large; size kept.");
      return;
    }
  const std::string name = rama_class_name(c);
  const std::string_view nm(name), to(" to "), by(" by ");
  if (d == 1) out(ffmt("(3(A), I6)", {std::string_view("Setting size of one-D class "), nm, to, n[0]}));
  if (d == 2) out(ffmt("(3(A), I6, A, I6)", {std::string_view("Setting size of two-D class "), nm, to, n[0], by, n[1]}));
  if (d == 3) {
    out(ffmt("(3(A))", {std::string_view("Setting size of three-D class "), nm, to}));
    out(ffmt("(I6, A, I6, A, I6)", {n[0], by, n[1], by, n[2]}));
  }
  if (d == 4) {
    out(ffmt("(3(A))", {std::string_view("Setting size of four-D class "), nm, to}));
    out(ffmt("(I6, A, I6, A, I6, A, I6)", {n[0], by, n[1], by, n[2], by, n[3]}));
  }
  // Must precede the new step counts, because rama_grid_size still has to give the old block's
  // size. The new grid starts with all points missing, even when the size is unchanged.
  allocexpectedrama(c, rama_grid_size(c), points);
  irama.dim[c - 1] = d;
  for (I8 m = 0; m < 4; ++m) irama.steps[m][c - 1] = n[m];
}

// HARMonic returns early; the square well and an unknown word both reach the last line.
void potential() {
  Name4 w;
  nexta4("potential type =", w);
  if (w.view() == "SQUA") {
    out("using square well potential.");
  } else if (w.view() == "HARM") {
    out("using harmonic potential.");
    irama.type = 2;
    return;
  } else {
    dsperr("RAMA", "unknown potential. Using square well.");
  }
  irama.type = 1;
}

// A new table of n slots holding the stored assignments.
void slots() {
  I8 n = irama.capacity;
  nexti("number of slots =", n);
  // Also refuses a negative n, as count is at least 0.
  if (n < irama.count) {
    dsperr("RAMA", "NREStraints below the number of stored restraints; table kept.");
    return;
  }
  // Keeps the product RAMA_RECORD * n within range in the size calculations below.
  if (n > std::numeric_limits<I8>::max() / (2 * RAMA_RECORD)) {
    dsperr("RAMA", "NREStraints too large; table kept.");
    return;
  }
  I8 table = 0, analysis = 0;
  if (n != 0) {
    const BlockGrowth blocks[] = {{-1, table_words(n)}, {-1, analysis_words(n)}};
    grant_growth(blocks, "ALLHP");
    table = allhp(table_words(n));
    analysis = allhp(analysis_words(n));
    if (irama.count > 0)
      std::memcpy(hp<I8>(table), hp<I8>(irama.table), static_cast<std::size_t>(RAMA_RECORD * irama.count) * sizeof(I8));
  }
  // The old arrays are freed by the old capacity and only after the records were copied. Analysis
  // values are not carried over. allocramas zeroes both handles, so the new ones are set after it.
  allocramas(irama.capacity, 0);
  irama.table = table;
  irama.analysis = analysis;
  irama.capacity = n;
}

// ---- assignments --------------------------------------------------------------------------

void readramaassign(I8* work) {
  // A full table is remembered rather than left at once, so that the entry's selections are still
  // read and do not turn up as keywords.
  const bool room = irama.count < irama.capacity;
  if (!room) {
    dsperr("CRAMAS", "Too many assignments.");
    wrndie(-5, "READRAMA", "Too many assignments.");
  }
  const I8 c = current_class();
  const I8 d = irama.dim[c - 1];
  // Word 0 is the class and the atoms follow, four per torsion. A 2D class fills words 1 to 8 and
  // leaves the rest 0.
  I8 rec[RAMA_RECORD] = {c};
  bool found = true;
  for (I8 s = 0; s < 4 * d; ++s) {
    rec[1 + s] = one_atom(work, "RAMA", "more than 1 atom in selection. Using first");
    found = found && rec[1 + s] != 0;
  }
  if (!found) {
    dsperr("RAMA", "no atoms in one or more selections. Ignoring this entry.");
    return;
  }
  if (!room) return;
  // Records are appended in input order whatever their class; sortramas brings the classes
  // together.
  std::copy_n(rec, RAMA_RECORD, hp<I8>(irama.table) + RAMA_RECORD * irama.count);
  ++irama.count;
}

// Classes in ascending order: each class's assignments are exchanged in turn
// with the first unplaced position.
void sortramas() {
  // The exchange does not keep the order within a class: records of classes 2a, 2b, 1c become 1c,
  // 2b, 2a.
  I8* t = irama.count > 0 ? hp<I8>(irama.table) : nullptr;
  I8 placed = 0;
  for (I8 c = 1; c <= irama.nclass && placed < irama.count; ++c)
    for (I8 r = placed; r < irama.count; ++r) {
      if (t[RAMA_RECORD * r] != c) continue;
      std::swap_ranges(t + RAMA_RECORD * r, t + RAMA_RECORD * (r + 1), t + RAMA_RECORD * placed);
      ++placed;
    }
}

// ---- grid values --------------------------------------------------------------------------

I8 stride(I8 c, I8 m) {
  // Distance in the grid between neighbouring points of torsion m (from 0). The first torsion has
  // stride 1, so with 10 phi steps, phi 3 and psi 5 address element 2 + 4 * 10 = 42.
  I8 s = 1;
  for (I8 k = 0; k < m; ++k) s *= irama.steps[k][c - 1];
  return s;
}

// Whether the next word belongs to a list of numbers: a number, a word that
// starts like one (a malformed number, reported by the reader, which leaves
// its grid point as it was) or "?". Any other word ends the list and is left
// to the statement; an optional "=" before the value is passed over.
bool next_is_list_value(std::string_view prompt) {
  nextwd(prompt);
  if (wdis("=")) nextwd(prompt);
  bool number = false;
  decodf(curwd(), number);
  number = number || chknumn(curwd()) || wdis("?");
  savewd();  // still the current word, which the short list's report marks
  return number;
}

// Phi outermost, the class's last torsion fastest. A short list leaves the
// rest of the grid as it was and the word that ended it to the statement.
void compressed() {
  // Reading order and storage order differ, as phi varies fastest in the grid but slowest in the
  // list. For 2 by 3 steps the values go to elements 0, 2, 4, 1, 3, 5.
  const I8 c = current_class();
  const I8* n[4] = {&irama.steps[0][c - 1], &irama.steps[1][c - 1], &irama.steps[2][c - 1], &irama.steps[3][c - 1]};
  R8* grid = hp<R8>(irama.grid[c - 1]);
  I8 read = 0;
  for (I8 i1 = 0; i1 < *n[0]; ++i1)
    for (I8 i2 = 0; i2 < *n[1]; ++i2)
      for (I8 i3 = 0; i3 < *n[2]; ++i3)
        for (I8 i4 = 0; i4 < *n[3]; ++i4) {
          if (!next_is_list_value("expected value =")) {
            dsperr("RAMA", "COMPressed expects " + std::to_string(rama_grid_size(c)) + " values, " +
                               std::to_string(read) + " read; the rest of the grid is kept");
            return;
          }
          R8& v = grid[i1 + i2 * stride(c, 1) + i3 * stride(c, 2) + i4 * stride(c, 3)];
          // A fresh reader for each value keeps one malformed number from affecting the next. It
          // still counts as read.
          EntryNumbers().real("expected value =", v);
          ++read;
        }
}

// One grid point, set only when all its numbers were read; a position that
// did not read is not range-checked, as nothing is stored for it.
void expected() {
  static constexpr std::string_view prompts[4] = {"PHIposition =", "PSIposition =", "CHIposition =",
                                                  "THETAposition ="};
  static constexpr std::string_view ranges[4] = {
      "phi not in range 1..PHISTEPS. Assuming posn 1.", "psi not in range 1..PSISTEPS. Assuming posn 1.",
      "chi not in range 1..CHISTEPS. Assuming posn 1.", "theta not in range 1..THTSTEPS. Assuming posn 1."};
  const I8 c = current_class();
  EntryNumbers numbers;
  I8 element = 0;
  for (I8 m = 0; m < irama.dim[c - 1]; ++m) {
    I8 pos = 1;
    // Only a position that was read and lies outside the steps is reported; it is replaced by 1,
    // so the element stays inside the grid.
    if (numbers.integer(prompts[m], pos) && (pos < 1 || pos > irama.steps[m][c - 1])) {
      dsperr("RAMA", ranges[m]);
      pos = 1;
    }
    element += (pos - 1) * stride(c, m);
  }
  // v starts as a copy of the point, and the point itself changes only if no number of the entry
  // failed.
  R8& point = hp<R8>(irama.grid[c - 1])[element];
  R8 v = point;
  numbers.real("expected value =", v);
  if (!numbers.failed()) point = v;
}

// Marks the whole grid as missing but keeps its size.
void zero() {
  const I8 c = current_class();
  std::fill_n(hp<R8>(irama.grid[c - 1]), rama_grid_size(c), MISSING_VALUE);
}

// ---- listing and the rest -----------------------------------------------------------------

void print() {
  R8 threshold = 0.0;
  if (!read_threshold("RAMA", threshold)) return;
  Name4 w;
  nexta4("ALL or CLASs>", w);
  // Class 0 stands for ALL in the call to printramas.
  I8 cls = 0;
  if (w.view() == "CLAS") {
    Name name;
    std::memset(name, ' ', RAMA_NAME);
    nextst("Class name>", name, RAMA_NAME);
    // Runs downwards, so the lowest matching number would win; an unknown name falls back to class
    // 1.
    for (I8 c = irama.nclass; c >= 1; --c)
      if (std::memcmp(crama.name[c - 1], name, RAMA_NAME) == 0) cls = c;
    if (cls == 0) {
      dsperr("RAMA", "unknown class. Using first.");
      cls = 1;
    }
  } else if (w.view().substr(0, 3) != "ALL") {
    not_expected("RAMA", "Expected ALL or CLASs.");
    return;
  }
  printramas(threshold, cls);
}

void debug() {
  for (I8 c = 1; c <= irama.nclass; ++c)
    outln(ffmt("(A,I5,A)", {std::string_view("CLASS NUM"), c, std::string_view(rama_class_name(c))}));
}

}  // namespace

std::string rama_class_name(I8 c) {
  std::string_view s(crama.name[c - 1], RAMA_NAME);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Describes the allocated grid only as long as the step counts are those it was allocated with.
I8 rama_grid_size(I8 c) {
  return irama.steps[0][c - 1] * irama.steps[1][c - 1] * irama.steps[2][c - 1] * irama.steps[3][c - 1];
}

bool rama_allocated() { return !lrama.unset; }

// Allocates nothing; the first statement does that.
void ramainit() { lrama.unset = true; }

void readrama() {
  AtomWork work;
  // The first RAMA or CONFormation statement builds the tables, whatever it contains; later ones
  // find them as they were left.
  if (lrama.unset) {
    set_up();
    lrama.unset = false;
  }
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-conformation");
    else if (wd4("CLAS")) classification();
    else if (wd4("FORC")) class_value(drama.force, "force constant =", "Setting force const for class ");
    else if (wd4("SCAL")) nextf("overall force const scale factor =", drama.scale);
    else if (wd4("DEBU")) debug();
    else if (wd4("PHAS")) phases();
    else if (wd4("SIZE")) size();
    else if (wd4("ERRO")) class_value(drama.error, "error =", "Setting error for class ");
    else if (wd4("RESE")) release_all(), set_up();
    else if (wd4("POTE")) potential();
    else if (wd4("NRES")) slots();
    else if (wd4("ASSI")) readramaassign(work.data());
    else if (wd4("SORT")) sortramas();
    else if (wd4("COMP")) compressed();
    else if (wd4("EXPE")) expected();
    else if (wd4("ZERO")) zero();
    else if (wd4("PRIN")) print();
    else return false;
    return true;
  });
}

// Frees the tables but leaves the flag as it is, whereas scrrama raises it so that the next
// statement sets up again.
void ramahp() {
  if (rama_allocated()) release_all();
}

void scrrama() {
  if (!rama_allocated()) return;
  release_all();
  lrama.unset = true;
}

void rama_reset() {
  renew(lrama);
  clear_record(crama);
  clear_record(irama);
  clear_record(drama);
}

}  // namespace qvx
