// The PROTonshifts statement: shift classes and their potentials, the
// observed shifts, and the random-coil shifts, anisotropic bonds, charges,
// rings and exempt protons the calculated shifts come from.
#include "engine/nmr/hshift.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Keeps the restraint setup in five global records, which the parser fills and the energy term
// reads. The lists themselves live on the heap; ihshift holds their handles, their counts and the
// atom count they were sized for. readhshift allocates on first use and then runs the statement
// block, where a keyword appends to a list, changes the current class or starts a report. Naming a
// class closes the earlier ones, so the observed entries of one class form one unbroken run. Lists
// must be freed before defaults clears their handles.
Chshif chshif;
Rhshif rhshif;
Ihshif ihshif;
Lhshif lhshif;
Ihshift ihshift;

namespace {

constexpr std::string_view P = "PROTONSHIFTS>";
constexpr std::string_view E = "PROTONSHIFTS";

// Widens a single-precision constant and keeps its rounding: 0.1f becomes about 0.10000000149, not
// the double nearest to 0.1. The energy term compares a stored bond fraction for equality, so the
// value must be built the same way there.
constexpr R8 f32(float v) { return static_cast<R8>(v); }

// Heap arrays with their lengths: per atom (N) or per entry (MAXPROTONS),
// times the values an element holds.
struct Array {
  // Address of the handle inside ihshift, so that one loop can serve all lists; a handle of 0 has
  // no block to free.
  I8* ptr;
  bool per_entry;
  I8 per;
  bool real;
};
// Allocation, clearing and release all walk this table, so a new list in Ihshift needs a row here.
// A ring takes seven values an element: six atoms and the size.
std::array<Array, 19> arrays() {
  Ihshift& h = ihshift;
  return {{{&h.prot, false, 1, false},
           {&h.obs1, true, 1, true},
           {&h.obs2, true, 1, true},
           {&h.g1first, true, 1, false},
           {&h.g1last, true, 1, false},
           {&h.g2first, true, 1, false},
           {&h.g2last, true, 1, false},
           {&h.rcoil, false, 1, true},
           {&h.anis_atom, false, 3, false},
           {&h.anis_frac, false, 1, true},
           {&h.anis_chi, false, 2, true},
           {&h.carboxyl, false, 1, true},
           {&h.backbone, false, 1, false},
           {&h.amide, false, 1, false},
           {&h.charge_atom, false, 1, false},
           {&h.charge, false, 1, true},
           {&h.ring, false, 7, false},
           {&h.ring_int, false, 1, true},
           {&h.alpha, false, 1, false}}};
}

// The length follows from ihshift.natom, so a block has to be freed while natom still has the
// value it was allocated with. For 100 atoms the ring list holds 7 * 100 = 700 integers.
I8 words(const Array& a) {
  const I8 n = (a.per_entry ? MAXPROTONS : ihshift.natom) * a.per;
  return a.real ? ireal8(n) : integ4(n);
}

// Must run before natom or the handles change, because the lengths are worked out again here.
// Counts stay as they are; defaults clears them.
void release() {
  for (const Array& a : arrays())
    if (*a.ptr != 0) frehp(*a.ptr, words(a));
  lhshif.allocated = false;
}

void defaults() {
  for (I8 k = 0; k < MAXHSHIFTCLASSES; ++k) {
    // Exactly eight characters, blank-padded and without a terminating zero, which is all the
    // field has room for.
    std::memcpy(chshif.name[k], "DEFAULT ", 8);
    rhshif.force[k][0] = rhshif.force[k][1] = f32(0.1f);
    rhshif.error[k] = f32(0.3f);
    ihshif.end[k] = 0;
    ihshif.mult[k] = 1;
    ihshif.type[k] = 2;
    lhshif.print[k] = lhshif.closed[k] = false;
  }
  rhshif.threshold = 0.0;
  ihshif.current = ihshif.nclass = 0;
  ihshif.flag = 1;
  lhshif.rmsd = false;
  // Clearing the record zeroes counts and handles alike, so blocks still held must be released
  // first. natom is carried over because it describes the molecule and not the restraints.
  const I8 natom = ihshift.natom;
  ihshift = Ihshift{};
  ihshift.natom = natom;
}

template <class T>
T* list(I8 p) {
  return hp<T>(p);
}

std::string name_of(I8 k) { return std::string(class_name(hshift_classes(), k)); }

// The atoms of one selection appended to a per-atom list (count and p; none
// when count is null) and to the charge list with charge *q (none when q is
// null); refused whole when a list has no room for them.
void add_atoms(I8* work, I8* count, I8 p, const R8* q) {
  const I8 n = select_atoms(work);
  if ((count && n > ihshift.natom - *count) || (q && n > ihshift.natom - ihshift.ncharge)) {
    dsperr(E, "No room in this list. Ignoring entry.");
    return;
  }
  for (I8 i = 0; i < n; ++i) {
    if (count) list<I8>(p)[(*count)++] = work[i];
    if (!q) continue;
    list<I8>(ihshift.charge_atom)[ihshift.ncharge] = work[i];
    list<R8>(ihshift.charge)[ihshift.ncharge++] = *q;
  }
}

void charges(I8* work, float q) {
  const R8 v = f32(q);
  // With no count given, the handle 0 is never turned into a pointer; only the charge list grows.
  add_atoms(work, nullptr, 0, &v);
}

void rcoil(I8* work) {
  const I8 n = select_atoms(work);
  R8 v = 0.0;
  EntryNumbers number;
  // A number that fails to read leaves the earlier shifts untouched. Otherwise a later entry
  // overwrites an earlier one for the same atom.
  if (!number.real("random coil proton shift =", v)) return;
  for (I8 i = 0; i < n; ++i) list<R8>(ihshift.rcoil)[work[i] - 1] = v;
}

void anisotropy(I8* work) {
  I8 atoms[3] = {};
  bool ok = true;
  // The loop goes on after a bad selection, so that the remaining selections and the three words
  // below are still read as part of this entry.
  for (I8& a : atoms) {
    if (select_atoms(work) == 1) {
      a = work[0];
      continue;
    }
    dsperr(E, "not 1 atom in selection. Ignoring entry");
    ok = false;
  }
  Name4 bond, carb, pos;
  nexta4("bond type =", bond);
  nexta4("is carboxyl =", carb);
  nexta4("position =", pos);
  // The CO values stand unless the word starts with CN, so an unknown type falls back to them.
  // frac places the source point of the anisotropy between the second and third atom; chi1 belongs
  // to the normal of the atoms' plane and chi2 to the in-plane direction across the bond.
  R8 frac = f32(0.905f), chi1 = f32(-13.0f), chi2 = f32(-4.0f);
  if (bond.view().substr(0, 2) == "CN") {
    frac = f32(0.85f);
    chi1 = f32(-11.0f);
    chi2 = f32(1.4f);
  } else if (bond.view().substr(0, 2) != "CO") {
    dsperr(E, "unknown bond type.  Using CO");
  }
  if (!ok) return;
  if (ihshift.nanis >= ihshift.natom) {
    dsperr(E, "No room in this list. Ignoring entry.");
    return;
  }
  // Nothing is stored until all checks have passed. Entry 2, the third, puts its atoms at 6 to 8
  // and its chi pair at 4 and 5.
  const I8 e = ihshift.nanis++;
  std::copy(atoms, atoms + 3, list<I8>(ihshift.anis_atom) + 3 * e);
  list<R8>(ihshift.anis_frac)[e] = frac;
  list<R8>(ihshift.anis_chi)[2 * e] = chi1;
  list<R8>(ihshift.anis_chi)[2 * e + 1] = chi2;
  list<R8>(ihshift.carboxyl)[e] = carb.view() == "COOH" ? f32(0.5f) : f32(1.0f);
  // 0 marks a backbone bond, which the energy term skips for protons of the same residue unless
  // the bond is CN; any other word gives 1.
  list<I8>(ihshift.backbone)[e] = pos.view().substr(0, 2) == "BB" ? 0 : 1;
}

struct RingType {
  std::string_view word;  // compared on its length
  I8 size;
  float intensity;
};
constexpr RingType RING_TYPES[] = {{"PHE", 6, 1.05f}, {"TYR", 6, 0.92f}, {"TRP6", 6, 1.04f}, {"TRP5", 5, 0.90f},
                                   {"HIS", 5, 0.43f}, {"ADE6", 6, 0.90f}, {"ADE5", 5, 0.66f}, {"GUA6", 6, 0.30f},
                                   {"GUA5", 5, 0.64f}, {"CYT", 6, 0.28f}, {"THY", 6, 0.11f}, {"URA", 6, 0.11f}};

// The type is settled first because its size decides how many selections follow. Atoms have to be
// given in order around the ring: the energy term takes neighbours in the list as ring edges and
// the first, third and fifth atoms for the centre.
void ring(I8* work) {
  Name4 w;
  nexta4("ring type =", w);
  const RingType* type = nullptr;
  // Comparing on the length of the table word lets a blank-padded PHE match, while TRP6 and TRP5
  // need all four characters. No table word is the start of another, so at most one row matches.
  for (const RingType& t : RING_TYPES)
    if (w.view().substr(0, t.word.size()) == t.word) type = &t;
  if (!type) {
    dsperr(E, "unknown ring type.  Using PHE");
    type = &RING_TYPES[0];
  }
  // The sixth place stays 0 for a five-membered ring, and the stored size keeps the energy term
  // from reading it.
  I8 atoms[6] = {};
  bool empty = false;
  for (I8 k = 0; k < type->size; ++k) {
    atoms[k] = one_atom(work, E, "more than 1 atom in selection. Using first");
    empty = empty || atoms[k] == 0;
  }
  if (empty) {
    dsperr(E, "no atoms selected.  Ignoring entry.");
    return;
  }
  if (ihshift.nring >= ihshift.natom) {
    dsperr(E, "No room in this list. Ignoring entry.");
    return;
  }
  const I8 r = ihshift.nring++;
  I8* slot = list<I8>(ihshift.ring) + 7 * r;
  std::copy(atoms, atoms + 6, slot);
  slot[6] = type->size;
  list<R8>(ihshift.ring_int)[r] = f32(type->intensity);
}

void no_room() {
  dsperr(E, "No room to add any more proton shift assignments.");
  dsperr(E, "Increase MAXPROTONS and recompile.");
  wrndie(-5, "READHSHIFT", "Too many proton shift assignments.");
}

// One OBSErved entry: read whole, then stored unless refused, empty or holding
// a number that failed to read.
void observed(I8* work1, I8* work2) {
  // Entries go to the current class, so there has to be one before current - 1 is used as an
  // index.
  need_class(hshift_classes());
  const I8 k = ihshif.current - 1;
  bool refused = false;
  if (ihshift.nprot >= MAXPROTONS) {
    no_room();
    refused = true;
  } else if (lhshif.closed[k]) {
    dsperr(E, "trying to add to a closed-off class");
    wrndie(-5, "READHSHIFT", "adding to a closed-off class");
    refused = true;
  }
  // The class's multiplicity decides how many selections and shifts are read, so the potential
  // type must be set before the observed entries of that class.
  const bool pair = ihshif.mult[k] == 2;
  const I8 n1 = select_atoms(work1);
  const I8 n2 = pair ? select_atoms(work2) : 0;
  R8 o1 = 0.0, o2 = 0.0;
  EntryNumbers numbers;
  numbers.real("observed proton shift =", o1);
  if (pair) numbers.real("observed proton shift =", o2);
  // Only now may a refused entry be left: its selections and numbers have been read and cannot be
  // taken for keywords.
  if (refused) return;
  // A pair needs both groups: an empty one has no calculated shift.
  if (n1 == 0 || (pair && n2 == 0)) {
    dsperr(E, "no atoms selected.  Ignoring entry.");
    return;
  }
  if (numbers.failed()) return;
  const I8 total = ihshift.nprot + n1 + n2;
  // The proton list is sized by atoms, hence the second limit. Each stored entry adds at least one
  // proton, so nshift never exceeds nprot and the per-entry lists cannot overflow.
  if (total > MAXPROTONS || total > ihshift.natom) {
    no_room();
    return;
  }
  const I8 e = ihshift.nshift++;
  I8* prot = list<I8>(ihshift.prot);
  list<R8>(ihshift.obs1)[e] = o1;
  list<R8>(ihshift.obs2)[e] = o2;
  // Groups are positions from 1. With nprot 10, n1 2 and n2 3 they are 11 to 12 and 13 to 15; with
  // n2 0 the second is 13 to 12, which is empty.
  list<I8>(ihshift.g1first)[e] = ihshift.nprot + 1;
  std::copy(work1, work1 + n1, prot + ihshift.nprot);
  ihshift.nprot += n1;
  list<I8>(ihshift.g1last)[e] = ihshift.nprot;
  list<I8>(ihshift.g2first)[e] = ihshift.nprot + 1;
  std::copy(work2, work2 + n2, prot + ihshift.nprot);
  ihshift.nprot += n2;
  list<I8>(ihshift.g2last)[e] = ihshift.nprot;
  // The class now ends at this entry. It works because entries are only ever appended and closed
  // classes take none.
  ihshif.end[k] = ihshift.nshift;
}

void classification() {
  Name4 w;
  nexta4("class name =", w);
  // Closing comes before the pick, so only a newly created class is open afterwards. A class
  // selected again stays closed to entries, but its force, error and potential can still be
  // changed.
  for (I8 k = 0; k < ihshif.nclass; ++k) lhshif.closed[k] = true;
  const ClassPick pick = pick_class(hshift_classes(), w.view(), ihshift.nshift);
  if (pick == ClassPick::created) {
    // A new class starts as an empty run after the entries stored so far.
    ihshif.end[ihshif.current - 1] = ihshift.nshift;
    lhshif.closed[ihshif.current - 1] = false;
  }
  if (pick != ClassPick::full) return;
  dsperr(E, "Too many classes.");
  dsperr(E, "Increase MAXHSHIFTCLASSES and recompile.");
  wrndie(-5, "READHSHIFT", "Too many proton shift classes.");
}

void force() {
  need_class(hshift_classes());
  const I8 k = ihshif.current - 1;
  R8 k1 = rhshif.force[k][0];
  nextf("normal force constant =", k1);
  // A class with one shift an entry gets the same value in both places: 5 is stored as 5 and 5.
  R8 k2 = k1;
  const std::string name = name_of(k + 1);
  const std::string_view head = "Setting force consts for class ";
  if (ihshif.mult[k] == 2) {
    k2 = rhshif.force[k][1];
    nextf("Threllaston force constant =", k2);
    unitln(printunit(), ffmt("(3(A), F8.3, A, F8.3)", {head, std::string_view(name), std::string_view(" to "), k1,
                                                       std::string_view(" and "), k2}));
  } else {
    unitln(printunit(), ffmt("(3(A), F8.3)", {head, std::string_view(name), std::string_view(" to "), k1}));
  }
  rhshif.force[k][0] = k1;
  rhshif.force[k][1] = k2;
}

void error() {
  need_class(hshift_classes());
  const I8 k = ihshif.current - 1;
  // Read straight into the record; the error is used by the square well alone.
  nextf("error (in ppm) =", rhshif.error[k]);
  unitln(printunit(), ffmt("(3(A), F8.3)", {std::string_view("Setting error for class "),
                                            std::string_view(name_of(k + 1)), std::string_view(" to "),
                                            rhshif.error[k]}));
}

void potential() {
  need_class(hshift_classes());
  const I8 k = ihshif.current - 1;
  Name4 w;
  nexta4("potential type =", w);
  // Type and multiplicity are set together and start as square well with one shift, which is what
  // an unknown word gets. MULT is the only word that sets two shifts an entry.
  I8 type = 1, mult = 1;
  if (w.view() == "SQUA") {
    unitln(printunit(), "using square well potential.");
  } else if (w.view() == "HARM") {
    unitln(printunit(), "using harmonic potential.");
    type = 2;
  } else if (w.view() == "MULT") {
    unitln(printunit(), "using mulitple shift harmonic potential.");
    type = mult = 2;
  } else {
    dsperr(E, "unknown potential. Using square well.");
  }
  ihshif.type[k] = type;
  ihshif.mult[k] = mult;
}

// A word read in place of a PRINt option that is the block's END is given
// back, so that the block still closes there.
void keep_end(const Name4& w) {
  if (w.view() == "END ") savewd();
}

void print() {
  Name4 w;
  nexta4("PRINt>", w);
  if (w.view() != "THRE") {
    dsperr(E, "print expects THREshold parameter.");
    keep_end(w);
    return;
  }
  // A local copy is read and its sign corrected before it is stored, so -0.3 ends up as a
  // threshold of 0.3.
  R8 threshold = rhshif.threshold;
  nextf("THREshold =", threshold);
  if (threshold < 0.0) {
    dsperr(E, "cutoff must be positive.");
    threshold = -threshold;
  }
  rhshif.threshold = threshold;
  read_listed_classes(chshif.name, lhshif.print, ihshif.nclass, E);
  nexta4("print to>", w);
  if (w.view() == "RMSD") {
    lhshif.rmsd = true;
  } else {
    if (w.view() != "NORM") {
      dsperr(E, "not understood.  Not printing to RMSD");
      keep_end(w);
    }
    lhshif.rmsd = false;
  }
  // The report is produced at once, with the flags just read; its energy is thrown away.
  R8 scratch = 0.0;
  eprotonshift(scratch, "ANALYZE");
}

// The order matters: release needs the old handles and natom, defaults then clears handles and
// counts, and allochshifts sizes new lists for the present number of atoms.
void reset_module() {
  release();
  defaults();
  allochshifts();
}

void readhshift2(I8* work1, I8* work2) {
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-proton");
    else if (wd4("RCOI")) rcoil(work1);
    else if (wd4("ANIS")) anisotropy(work1);
    else if (wd4("AMID")) {
      // Amide protons go into two lists: as exempt protons and as charges acting on other protons.
      const R8 q = f32(0.7f);
      add_atoms(work1, &ihshift.namide, ihshift.amide, &q);
    } else if (wd4("CARB")) charges(work1, 1.6f);
    else if (wd4("NITR")) charges(work1, -1.7f);
    else if (wd4("OXYG")) charges(work1, -2.3f);
    else if (wd4("RING")) ring(work1);
    else if (wd4("ALPH")) add_atoms(work1, &ihshift.nalpha, ihshift.alpha, nullptr);
    else if (wd4("OBSE")) observed(work1, work2);
    else if (wd4("CLAS")) classification();
    else if (wd4("FORC")) force();
    else if (wd4("ERRO")) error();
    else if (wd4("RESE")) reset_module();
    else if (wd4("POTE")) potential();
    else if (wd4("PRIN")) print();
    else return false;
    return true;
  });
}

}  // namespace

// Callers read ihshif.current again after handing this to need_class or pick_class.
ClassRuns hshift_classes() {
  return {chshif.name, ihshif.end, MAXHSHIFTCLASSES, ihshif.nclass, ihshif.current, ihshif.flag};
}

// The order has to match the members of HshiftLists, since many neighbours share a type and a swap
// would still compile. The pointers hold only until the lists are released.
HshiftLists hshift_lists() {
  const Ihshift& h = ihshift;
  return {list<I8>(h.prot),      list<R8>(h.obs1),      list<R8>(h.obs2),        list<I8>(h.g1first),
          list<I8>(h.g1last),    list<I8>(h.g2first),   list<I8>(h.g2last),      list<R8>(h.rcoil),
          list<I8>(h.anis_atom), list<R8>(h.anis_frac), list<R8>(h.anis_chi),    list<R8>(h.carboxyl),
          list<I8>(h.backbone),  list<I8>(h.amide),     list<I8>(h.charge_atom), list<R8>(h.charge),
          list<I8>(h.ring),      list<R8>(h.ring_int),  list<I8>(h.alpha)};
}

void hshiftinit() {
  // Set first because defaults carries natom over. No block is freed, so this is for start-up and
  // not for a reset.
  ihshift.natom = 0;
  defaults();
  lhshif.allocated = false;
}

bool hshift_allocated() { return lhshif.allocated; }

void allochshifts() {
  // Old blocks go before natom changes, as their lengths depend on it. Without atoms nothing is
  // allocated and the flag stays false.
  if (lhshif.allocated) release();
  ihshift.natom = imtf.NATOM;
  if (ihshift.natom == 0) return;
  for (const Array& a : arrays()) {
    *a.ptr = allhp(words(a));
    // Atoms never given a random-coil shift count 0; the rest is cleared alike.
    std::memset(hp<I8>(*a.ptr), 0, static_cast<std::size_t>(words(a)) * 8);
  }
  lhshif.allocated = true;
}

void readhshift() {
  if (!lhshif.allocated) allochshifts();
  AtomWork work1, work2;
  readhshift2(work1.data(), work2.data());
}

// Restores the defaults too, but allocates nothing; the next readhshift does that.
void scrhsft() {
  if (!lhshif.allocated) return;
  release();
  defaults();
}

// Frees the lists and leaves the class settings alone. With the flag false the energy term returns
// zero.
void hshiftshp() {
  if (lhshif.allocated) release();
}

// Works on the records only and frees no lists.
void hshift_reset() {
  renew(chshif);
  renew(rhshif);
  renew(ihshif);
  renew(lhshif);
  renew(ihshift);
}

// Both ids are compared because residue ids can repeat in different segments.
bool sameresidue(I8 i, I8 j) { return cmtf.RESID[i] == cmtf.RESID[j] && cmtf.SEGID[i] == cmtf.SEGID[j]; }

bool isanexception(I8 i, const I8* list, I8 n) { return std::find(list, list + n, i) != list + n; }

std::vector<I8> directlybonded() {
  // One place more than there are atoms, so that atom numbers index it directly and place 0 stays
  // unused.
  std::vector<I8> partner(static_cast<std::size_t>(imtf.NATOM) + 1, 0);
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    // Bonds naming an atom outside 1 to NATOM would write beyond the vector.
    if (i < 1 || j < 1 || i > imtf.NATOM || j > imtf.NATOM) continue;
    partner[static_cast<std::size_t>(i)] = j;
    partner[static_cast<std::size_t>(j)] = i;
  }
  return partner;
}

}  // namespace qvx
