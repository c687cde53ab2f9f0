// The CARBon statement: classes, the restraint table, the tables of expected
// secondary shifts over (phi, psi) and the random-coil values per atom.
#include "engine/nmr/cshift.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/missing.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Reads carbon shift restraints and their tables into heap arrays, with these records holding the
// sizes, counts and heap pointers. readcshift builds the defaults on first use and then sends each
// statement word to its handler. Restraints lie in nine parallel arrays ordered by class, expected
// shifts and errors in four grids over phi and psi, and random-coil shifts in two arrays per atom.
// Blocks are freed by sizes recomputed from the records, so a capacity, step count or atom number
// may change only after the blocks sized by it are released.
Ccshif ccshif;
Dcshif dcshif;
Icshif1 icshif1;
Icshif2 icshif2;
Lcshif lcshif;

namespace {

constexpr std::string_view P = "CSHIFTS>";
// Default sizes: room for 500 restraints, and 180 steps per torsion, which makes a grid spacing of
// 2 degrees.
constexpr I8 SET_UP_SLOTS = 500;
constexpr I8 SET_UP_STEPS = 180;

void out(std::string_view line) { unitln(printunit(), line); }

// ---- heap arrays --------------------------------------------------------------------------

// The restraint arrays, one value per slot each, atoms first.
std::array<I8*, 9> restraint_arrays() {
  Icshif2& h = icshif2;
  return {&h.atom[0], &h.atom[1], &h.atom[2], &h.atom[3], &h.atom[4], &h.obs_ca, &h.obs_cb, &h.calc_ca, &h.calc_cb};
}
I8 restraint_words(std::size_t k, I8 slots) { return k < 5 ? integ4(slots) : ireal8(slots); }

std::array<I8*, 4> grid_arrays() { return {&icshif2.exp_ca, &icshif2.exp_cb, &icshif2.err_ca, &icshif2.err_cb}; }
// Computed from the current step counts, so it describes the allocated grids only while those
// counts stay as they were at allocation.
I8 grid_points() { return icshif1.phisteps * icshif1.psisteps; }

std::array<I8*, 2> coil_arrays() { return {&icshif2.rc_ca, &icshif2.rc_cb}; }
// Uses the atom number recorded at allocation, not the structure's present one, so the freed size
// matches the allocated size. At least one slot is taken, even with no atoms.
I8 coil_words() { return ireal8(std::max<I8>(icshif1.natom, 1)); }

// Frees the old blocks and takes new ones without copying any restraint; slots() does its own
// copying first. An old size of 0 frees nothing, and a new size of 0 leaves the pointers at 0.
void allocshifts(I8 old_slots, I8 new_slots) {
  const auto list = restraint_arrays();
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (old_slots != 0 && *list[k] != 0) frehp(*list[k], restraint_words(k, old_slots));
    *list[k] = 0;
    if (new_slots != 0) *list[k] = allhp(restraint_words(k, new_slots));
  }
}

void release_grids() {
  for (I8* g : grid_arrays()) {
    if (*g != 0) frehp(*g, ireal8(grid_points()));
    *g = 0;
  }
}

// The new grids start out missing at each point, so a point never given by EXPEctation adds no
// energy. The room for all four is requested together before the first one is taken.
void allocexpected() {
  release_grids();
  std::array<BlockGrowth, 4> blocks;
  for (BlockGrowth& b : blocks) b.newn = ireal8(grid_points());
  grant_growth(blocks, "ALLHP");
  for (I8* g : grid_arrays()) {
    *g = allhp(ireal8(grid_points()));
    std::fill_n(hp<R8>(*g), grid_points(), MISSING_VALUE);
  }
}

void release_all() {
  allocshifts(icshif1.capacity, 0);
  release_grids();
  for (I8* a : coil_arrays()) {
    if (*a != 0) frehp(*a, coil_words());
    *a = 0;
  }
}

// Capacity, step counts and natom are set before the allocations that take their sizes from them.
// On a reset the old blocks must be gone by then, since their sizes would be lost here.
void set_up() {
  for (I8 k = 0; k < MAXSHIFTCLASSES; ++k) {
    std::memcpy(ccshif.name[k], "DEFAULT ", 8);
    dcshif.force[k] = 50.0;
    icshif1.end[k] = 0;
  }
  icshif1.type = 2;
  icshif1.capacity = SET_UP_SLOTS;
  icshif1.count = icshif1.current = icshif1.nclass = 0;
  icshif1.phisteps = icshif1.psisteps = SET_UP_STEPS;
  icshif1.flag = 1;
  allocshifts(0, icshif1.capacity);
  // Gives scripts a symbol for the missing marker, so input can name it without knowing the
  // number.
  declar_dp("NOEXPECTATION", MISSING_VALUE);
  allocexpected();
  // An atom never given a random-coil value holds the missing marker, so its
  // restraint adds nothing and lists as missing.
  icshif1.natom = imtf.NATOM;
  for (I8* a : coil_arrays()) {
    *a = allhp(coil_words());
    std::fill_n(hp<R8>(*a), std::max<I8>(icshif1.natom, 1), MISSING_VALUE);
  }
  lcshif.set_up = true;
}

// ---- classes ------------------------------------------------------------------------------

std::string_view name_of(I8 k) { return class_name(cshift_classes(), k); }

void classification() {
  Name4 w;
  nexta4("class name =", w);
  const ClassPick pick = pick_class(cshift_classes(), w.view(), icshif1.count);
  // A class's end is the number of the last restraint in its run. A class created after 12
  // restraints gets end 12 and so holds none yet.
  if (pick == ClassPick::created) icshif1.end[icshif1.current - 1] = icshif1.count;  // starts empty
  if (pick != ClassPick::full) return;
  dsperr("CHEMSHIFTS", "Too many classes.");
  dsperr("CHEMSHIFTS", "Increase MAXSHIFTCLASSES and recompile.");
  wrndie(-5, "READCHEM", "Too many chem shift classes.");
}

void force() {
  // current is 0 after set-up, which would index before the array, so the class check has to come
  // first.
  need_class(cshift_classes());
  // k refers to the stored constant, so the number read replaces it in place and the message shows
  // the value now in force.
  R8& k = dcshif.force[icshif1.current - 1];
  nextf("force constant =", k);
  out(ffmt("(3(A), F8.3)", {std::string_view("Setting frce const for class "), name_of(icshif1.current),
                            std::string_view(" to "), k}));
}

// One potential serves all classes. A word that is neither HARM nor SQUA is reported and selects
// the square well.
void potential() {
  Name4 w;
  nexta4("potential type =", w);
  if (w.view() == "HARM") {
    out("using harmonic potential.");
    icshif1.type = 2;
    return;
  }
  if (w.view() == "SQUA") out("using square well potential.");
  else dsperr("CSHIFTS", "unknown potential. Using square well.");
  icshif1.type = 1;
}

// A new table of n slots holding the stored restraints.
void slots() {
  I8 n = icshif1.capacity;
  nexti("number of slots =", n);
  // As count is never negative, this also turns away negative sizes. A size of 0 passes only when
  // nothing is stored.
  if (n < icshif1.count) {
    dsperr("CSHIFTS", "NREStraints below the number of stored restraints; table kept.");
    return;
  }
  if (n > std::numeric_limits<I8>::max() / 2) {
    dsperr("CSHIFTS", "NREStraints too large; table kept.");
    return;
  }
  const auto list = restraint_arrays();
  std::array<I8, 9> fresh{};
  std::array<BlockGrowth, 9> blocks;
  for (std::size_t k = 0; k < list.size(); ++k) blocks[k].newn = restraint_words(k, n);
  if (n != 0) grant_growth(blocks, "ALLHP");
  for (std::size_t k = 0; k < list.size() && n != 0; ++k) {
    fresh[k] = allhp(restraint_words(k, n));
    // Old and new blocks exist side by side until the copy is done; only then does allocshifts
    // free the old ones by the old capacity. Reals are moved as 8-byte words, which keeps their
    // bits.
    if (icshif1.count > 0) std::copy_n(hp<I8>(*list[k]), icshif1.count, hp<I8>(fresh[k]));
  }
  allocshifts(icshif1.capacity, 0);
  for (std::size_t k = 0; k < list.size(); ++k) *list[k] = fresh[k];
  icshif1.capacity = n;
}

// PHIStep and PSIStep: a new grid of missing values.
void steps(I8& n, std::string_view prompt) {
  I8 v = n;
  nexti(prompt, v);
  // n is a reference to one of the two record fields, so its address tells which torsion is being
  // changed.
  const I8 other = &n == &icshif1.phisteps ? icshif1.psisteps : icshif1.phisteps;
  // Every restraint must find a grid point, and the grid's size in heap words
  // must be a number.
  if (v < 1 || v > std::numeric_limits<I8>::max() / 2 / other) {
    dsperr("CSHIFTS", "step count must be from 1 to a grid that fits; steps kept.");
    return;
  }
  // The grids are freed while n still holds the old count, because their size is computed from it.
  // Any expected shifts read earlier are lost, so the steps belong before the EXPEctation entries.
  release_grids();
  n = v;
  allocexpected();
}

// ---- restraints and tables ----------------------------------------------------------------

constexpr std::string_view ATOM_TEXT[5] = {"more than 1 atom in selection for atom Ci-1. Using first",
                                           "more than 1 atom in selection for atom Ni. Using first",
                                           "more than 1 atom in selection for atom Cai. Using first",
                                           "more than 1 atom in selection for atom Ci. Using first",
                                           "more than 1 atom in selection for atom Ni+1. Using first"};

// The five selections and both numbers are read before any check, so a rejected entry is still
// consumed whole and the next statement starts in the right place.
void readcshiftassign(I8* work) {
  I8 atoms[5];
  bool found = true;
  for (int s = 0; s < 5; ++s) {
    atoms[s] = one_atom(work, "CARBSHIFTS", ATOM_TEXT[s]);
    found = found && atoms[s] != 0;
  }
  R8 ca = 0.0, cb = 0.0;
  EntryNumbers numbers;
  numbers.real("observed Ca shift =", ca);
  numbers.real("observed Cb shift =", cb);
  if (!found) {
    dsperr("CARBSHIFTS", "no atoms in one or more selections. Ignoring this entry.");
    return;
  }
  // Enforces the capacity itself, since assign only warns about a full table and then reads the
  // entry anyway.
  if (numbers.failed() || icshif1.count >= icshif1.capacity) return;
  const I8 pos = insert_position(cshift_classes(), icshif1.count, 0);
  const auto list = restraint_arrays();
  const R8 values[4] = {ca, cb, 0.0, 0.0};
  for (std::size_t k = 0; k < list.size(); ++k) {
    I8* v = hp<I8>(*list[k]);
    // Opens a gap at the 1-based position pos by moving the tail up one slot, from the back
    // because the ranges overlap. With 5 restraints and pos 3, entries 3 to 5 move to 4 to 6.
    // count grows only after all nine arrays have moved.
    std::copy_backward(v + pos - 1, v + icshif1.count, v + icshif1.count + 1);
    if (k < 5) v[pos - 1] = atoms[k];
    else hp<R8>(*list[k])[pos - 1] = values[k - 5];
  }
  ++icshif1.count;
}

void assign(I8* work) {
  if (icshif1.count >= icshif1.capacity) {
    dsperr("CSHIFTS", "Too many assignments.");
    dsperr("CSHIFTS", "Increase NREStraints and run again.");
    wrndie(-1, "CSHIFTS>", "exceeded allocation for carbon chemical shifts-restraints");
  }
  need_class(cshift_classes());
  readcshiftassign(work);
}

// One grid point, set only when all its numbers were read; a position that
// did not read is not range-checked, as nothing is stored for it.
void readexpectedshift() {
  EntryNumbers numbers;
  I8 p = 1, q = 1;
  if (numbers.integer("PHIposition =", p) && (p < 1 || p > icshif1.phisteps)) {
    dsperr("CHEMSHIFTS", "phi not in range 1..PHISTEPS. Assuming posn 1.");
    p = 1;
  }
  if (numbers.integer("PSIposition =", q) && (q < 1 || q > icshif1.psisteps)) {
    dsperr("CHEMSHIFTS", "psi not in range 1..PSISTEPS. Assuming posn 1.");
    q = 1;
  }
  // Phi runs fastest. With 180 phi steps, p = 3 and q = 2 give 180 + 2 = 182. Grid::at in the
  // energy code uses the same layout.
  const I8 at = (q - 1) * icshif1.phisteps + (p - 1);
  constexpr std::string_view prompts[4] = {"expected CA value =", "expected CA error =", "expected CB value =",
                                           "expected CB error ="};
  R8* grids[4] = {hp<R8>(icshif2.exp_ca), hp<R8>(icshif2.err_ca), hp<R8>(icshif2.exp_cb), hp<R8>(icshif2.err_cb)};
  R8 v[4];
  for (int k = 0; k < 4; ++k) {
    // Each prompt starts from the value now stored, and the four are written back only if every
    // number was read, so a bad entry cannot leave a half-changed point.
    v[k] = grids[k][at];
    numbers.real(prompts[k], v[k]);
  }
  if (numbers.failed()) return;
  for (int k = 0; k < 4; ++k) grids[k][at] = v[k];
}

// selcta marks the selected atoms and makind turns the marks into a list of count atom numbers.
// Both shifts then go to each listed atom.
void rcoil(I8* work) {
  const I8 n = imtf.NATOM;
  std::fill_n(work, std::max<I8>(n, 1), I8{0});
  I8 count = 0;
  selcta(work, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  makind(work, n, count);
  R8 ca = 0.0, cb = 0.0;
  EntryNumbers numbers;
  numbers.real("13CA rcoil shift =", ca);
  numbers.real("13CB rcoil shift =", cb);
  if (numbers.failed()) return;
  R8 *rca = hp<R8>(icshif2.rc_ca), *rcb = hp<R8>(icshif2.rc_cb);
  for (I8 s = 0; s < count; ++s) {
    const I8 i = work[s];
    // The arrays were sized for natom atoms at set-up; atoms numbered beyond that have no slot and
    // are passed over.
    if (i < 1 || i > icshif1.natom) continue;
    rca[i - 1] = ca;
    rcb[i - 1] = cb;
  }
}

// Clears the errors along with the expected shifts, while restraints, classes and random-coil
// values stay.
void zero() {
  for (I8* g : grid_arrays()) std::fill_n(hp<R8>(*g), grid_points(), MISSING_VALUE);
}

void print() {
  R8 threshold = 0.0;
  if (read_threshold("CSHIFTS", threshold)) printcshifts(threshold);
}

}  // namespace

ClassRuns cshift_classes() {
  return {ccshif.name, icshif1.end, MAXSHIFTCLASSES, icshif1.nclass, icshif1.current, icshif1.flag};
}

void cshiftinit() { lcshif.set_up = false; }

bool cshift_allocated() { return lcshif.set_up; }

// Set-up waits for the first statement, so a run without one takes no heap. RESEt releases before
// it sets up again, as the release needs the old sizes. Returning false tells run_block that the
// word was not handled here.
void readcshift() {
  if (!lcshif.set_up) set_up();
  AtomWork work;
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-carbon");
    else if (wd4("CLAS")) classification();
    else if (wd4("FORC")) force();
    else if (wd4("RESE")) release_all(), set_up();
    else if (wd4("POTE")) potential();
    else if (wd4("NRES")) slots();
    else if (wd4("ASSI")) assign(work.data());
    else if (wd4("PHIS")) steps(icshif1.phisteps, "phi step =");
    else if (wd4("PSIS")) steps(icshif1.psisteps, "psi step =");
    else if (wd4("EXPE")) readexpectedshift();
    else if (wd4("RCOI")) rcoil(work.data());
    else if (wd4("ZERO")) zero();
    else if (wd4("PRIN")) print();
    else return false;
    return true;
  });
}

// Clears the flag as well as the heap, so the next statement starts again from the defaults.
void scrcsft() {
  if (!lcshif.set_up) return;
  release_all();
  lcshif.set_up = false;
  icshif1.count = 0;
}

void carbhp() {
  if (lcshif.set_up) release_all();
}

void cshift_reset() {
  renew(ccshif);
  renew(dcshif);
  renew(icshif1);
  renew(icshif2);
  renew(lcshif);
}

}  // namespace qvx
