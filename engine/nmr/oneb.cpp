// The ONEBond statement and the ONEB term: classes as in COUPling, one
// observed coupling per restraint over two dihedrals.
#include "engine/nmr/oneb.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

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
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/nmr/assign.hpp"
#include "engine/nmr/dihedral.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// State shared by the whole term: class names, class parameters, counts and limits, and heap
// handles. A handle of 0 means no block.
Coneb coneb;
Roneb roneb;
Ioneb1 ioneb1;
Ioneb2 ioneb2;

namespace {

constexpr std::string_view P = "1-BOND COUPLINGS>";

// Every heap array holds one value per restraint.
std::array<I8*, 11> arrays() {
  // The order matters: words() takes indices 0 to 7 as integer arrays and 8 to 10 as reals, so the
  // eight atom handles must stay in front.
  Ioneb2& c = ioneb2;
  return {&c.atom[0], &c.atom[1], &c.atom[2], &c.atom[3], &c.atom[4], &c.atom[5],
          &c.atom[6], &c.atom[7], &c.obs,     &c.err,     &c.calc};
}
// Words of array k for n restraints (atoms are integers, the rest reals).
I8 words(std::size_t k, I8 n) { return k < 8 ? integ4(n) : ireal8(n); }

// Blocks are freed by the size that the present capacity gives, so this must run before capacity
// is changed or reset to its default.
void release() {
  const auto list = arrays();
  for (std::size_t k = 0; k < list.size(); ++k)
    if (*list[k] != 0) frehp(*list[k], words(k, ioneb1.capacity));
}

// Does nothing when the arrays exist or the capacity is 0, which lets the statement call it on
// every entry without losing restraints.
void allocate() {
  if (ioneb1.capacity <= 0 || one_allocated()) return;
  const auto list = arrays();
  for (std::size_t k = 0; k < list.size(); ++k) *list[k] = allhp(words(k, ioneb1.capacity));
}

// Moves the table to n slots. Since count is never negative, the first test also refuses a
// negative n. With 150 restraints stored, n = 100 is refused and n = 150 is accepted but leaves no
// free slot. With n = 0 and nothing stored, the handles end up 0 and the term counts as not
// allocated.
void resize(I8 n) {
  if (n < ioneb1.count) {
    dsperr("ONEBOND", "NREStraints below the number of stored restraints; table kept.");
    return;
  }
  const auto list = arrays();
  std::array<I8, 11> fresh{};
  std::array<BlockGrowth, 11> blocks;
  for (std::size_t k = 0; k < list.size(); ++k) blocks[k].newn = words(k, n);
  // Old and new blocks exist side by side until the copy is done, so the growth is asked for at
  // the full new size of all eleven arrays.
  if (n > 0) grant_growth(blocks, "ALLHP");
  for (std::size_t k = 0; k < list.size() && n > 0; ++k) {
    fresh[k] = allhp(words(k, n));
    // Just the stored restraints are copied; readone2 writes all eleven values of a further slot
    // when it takes it into use.
    if (*list[k] != 0)
      std::memcpy(hp<I8>(fresh[k]), hp<I8>(*list[k]), static_cast<std::size_t>(ioneb1.count) * sizeof(I8));
  }
  // The old blocks go only after their contents were copied, and while capacity still holds the
  // old slot count.
  release();
  for (std::size_t k = 0; k < list.size(); ++k) *list[k] = fresh[k];
  ioneb1.capacity = n;
}

// Frees position pos (counted from 1) by moving the later restraints up one place in every array.
// With count 5 and pos 3, elements 2 to 4 move to 3 to 5 and element 2 is free; pos = count + 1
// moves nothing. The caller must have checked for a spare slot and raises count afterwards. The
// ranges overlap, hence the backward copy.
void open_slot(I8 pos) {
  for (I8* a : arrays()) {
    I8* v = hp<I8>(*a);
    std::copy_backward(v + pos - 1, v + ioneb1.count, v + ioneb1.count + 1);
  }
}

void classification() {
  Name4 w;
  nexta4("class name =", w);
  if (pick_class(one_classes(), w.view(), ioneb1.count) != ClassPick::full) return;
  dsperr("1-bond-COUP", "Too many classes.");
  dsperr("1-bond-COUP", "Increase MAXONECLASSES and recompile.");
  wrndie(-5, "READONE", "Too many 1J-coupling classes.");
}

// The seven numbers are read into a local copy that starts from the present values, and are stored
// only after the last one. Phases are entered and reported in degrees but kept in radians, so both
// conversions must stay paired.
void coefficients() {
  need_class(one_classes());
  const I8 k = ioneb1.current - 1;
  R8 v[7] = {roneb.a[k],
             roneb.b[k],
             roneb.c[k],
             roneb.d[k],
             roneb.phase1[k] * RD2DEG,
             roneb.phase2[k] * RD2DEG,
             roneb.phase3[k] * RD2DEG};
  const char* prompts[7] = {"coefficient A =",
                            "coefficient B =",
                            "coefficient C =",
                            "coefficient D =",
                            "phase of the first term =",
                            "phase of the second term =",
                            "phase of the third term ="};
  for (int i = 0; i < 7; ++i) nextf(prompts[i], v[i]);
  const std::string name(class_name(one_classes(), k + 1));
  unitln(printunit(), ffmt("(A, A, A, F8.3, F8.3, F8.3, F8.3)",
                           {std::string_view("Setting curve coefficients for class "), std::string_view(name),
                            std::string_view(" to "), v[0], v[1], v[2], v[3]}));
  unitln(printunit(), ffmt("(A, A, A, F8.3, F8.3, F8.3)",
                           {std::string_view("And setting curve phases (degrees) for class "),
                            std::string_view(name), std::string_view(" to "), v[4], v[5], v[6]}));
  roneb.a[k] = v[0];
  roneb.b[k] = v[1];
  roneb.c[k] = v[2];
  roneb.d[k] = v[3];
  dg2rad(v[4], roneb.phase1[k]);
  dg2rad(v[5], roneb.phase2[k]);
  dg2rad(v[6], roneb.phase3[k]);
}

// need_class has to come before k is taken: current is 0 until a class is chosen and would give
// index -1.
void force() {
  need_class(one_classes());
  const I8 k = ioneb1.current - 1;
  nextf("force constant =", roneb.force[k]);
  unitln(printunit(), ffmt("(A, A, A, F8.3)", {std::string_view("Setting force const for class "),
                                               class_name(one_classes(), k + 1), std::string_view(" to "),
                                               roneb.force[k]}));
}

// An unknown word does not keep the earlier choice but switches every class to the square well.
void potential() {
  Name4 w;
  nexta4("potential type =", w);
  if (w.view() == "SQUA") {
    unitln(printunit(), "using square well potential.");
    ioneb1.type = 1;
  } else if (w.view() == "HARM") {
    unitln(printunit(), "using harmonic potential.");
    ioneb1.type = 2;
  } else {
    dsperr("ONEBOND", "unknown potential. Using square.");
    ioneb1.type = 1;
  }
}

constexpr const char* ATOM_TEXT[8] = {
    "more than 1 atom in selection for atom i. Using first", "more than 1 atom in selection for atom j. Using first",
    "more than 1 atom in selection for atom k. Using first", "more than 1 atom in selection for atom l. Using first",
    "more than 1 atom in selection for atom m. Using first", "more than 1 atom in selection for atom n. Using first",
    "more than 1 atom in selection for atom p. Using first", "more than 1 atom in selection for atom q. Using first"};

// Reads a whole ASSIgn entry before deciding whether to keep it. A full table or an empty
// selection does not end the reading early, because the remaining selections and numbers would
// then be taken for statement keywords.
void readone2(I8* work) {
  const bool room = ioneb1.count < ioneb1.capacity;
  if (!room) {
    dsperr("ONEBOND", "Too many assignments.");
    dsperr("ONEBOND", "Increase NREStraints and run again.");
    wrndie(-1, "ONEBOND>", "exceeded allocation for onebond J-restraints");
  }
  need_class(one_classes());
  I8 atoms[8] = {};
  bool found = true;
  for (int s = 0; s < 8; ++s) {
    atoms[s] = one_atom(work, "1-bond couplings", ATOM_TEXT[s]);
    found = found && atoms[s] != 0;
  }
  R8 o = 0.0, s = 0.0;
  EntryNumbers numbers;
  numbers.real("observed J =", o);
  numbers.real("error in J =", s);
  if (!found) dsperr("1-bond couplings", "no atoms in one or more selections. Ignoring this entry.");
  if (!room || !found || numbers.failed()) return;
  // pos counts from 1, the arrays from 0. open_slot shifts by the old count, so count is raised
  // only after it.
  const I8 pos = insert_position(one_classes(), ioneb1.count, 1);
  open_slot(pos);
  ++ioneb1.count;
  const I8 t = pos - 1;
  for (int a = 0; a < 8; ++a) hp<I8>(ioneb2.atom[a])[t] = atoms[a];
  hp<R8>(ioneb2.obs)[t] = o;
  hp<R8>(ioneb2.err)[t] = s;
  // A placeholder until an analysis pass writes the coupling.
  hp<R8>(ioneb2.calc)[t] = 0.0;
}

void print() {
  Name4 w;
  nexta4("PRINt>", w);
  if (w.view() != "THRE") {
    dsperr("1-BOND-COUP", "print expects THREshold parameter.");
    return;
  }
  R8 threshold = 0.0;
  nextf("THREshold =", threshold);
  // A negative cutoff is reported and then used by its magnitude, so -2 lists the same restraints
  // as 2.
  if (threshold < 0.0) {
    dsperr("1-BOND-COUP", "cutoff must be positive.");
    threshold = -threshold;
  }
  printones(threshold);
}

struct Curve {
  R8 a, b, c, d, p1, p2, p3;
};

// E += k (J - o)^2 for one restraint unless the square well holds it; the
// gradient through both dihedrals unless analysing.
void eonebond2(R8& e, bool analyze) {
  const R8 *x = coord.X, *y = coord.Y, *z = coord.Z;
  const I8* at[8];
  for (int a = 0; a < 8; ++a) at[a] = hp<I8>(ioneb2.atom[a]);
  const R8 *obs = hp<R8>(ioneb2.obs), *err = hp<R8>(ioneb2.err);
  R8* calc = hp<R8>(ioneb2.calc);
  const ClassRuns runs = one_classes();
  // Class numbers start at 1, so 0 makes the first restraint load its class parameters; later ones
  // reload only when the class changes.
  I8 k = 0;
  Curve cv{};
  R8 kf = 0.0;
  for (I8 r = 0; r < ioneb1.count; ++r) {
    const I8 cls = class_of(runs, r + 1, std::max<I8>(k, 1));
    if (cls != k) {
      k = cls;
      const I8 c = k - 1;
      cv = {roneb.a[c], roneb.b[c], roneb.c[c], roneb.d[c], roneb.phase1[c], roneb.phase2[c], roneb.phase3[c]};
      kf = roneb.force[c];
    }
    const Dihedral phi = dihedral(x, y, z, at[0][r], at[1][r], at[2][r], at[3][r], DihedralSign::opposite);
    const Dihedral psi = dihedral(x, y, z, at[4][r], at[5][r], at[6][r], at[7][r], DihedralSign::opposite);
    // The angles are measured against the IUPAC direction: theta = P - omega.
    const R8 t1 = cv.p1 - psi.angle, t2 = cv.p2 - psi.angle, t3 = cv.p3 - phi.angle;
    // With the default curve, psi.angle at 138 and phi.angle at 30 degrees make all three angles
    // zero, and J = 140.3 + 0 - 4.1 + 2.0 = 138.2.
    const R8 j = cv.a + cv.b * std::sin(t1) + cv.c * std::cos(2.0 * t2) + cv.d * std::cos(2.0 * t3);
    // Stored before the square-well test, so that the listing has a value for restraints inside
    // the well too.
    if (analyze) calc[r] = j;
    const R8 delta = j - obs[r];
    // Inside the well there is neither energy nor gradient. Outside it the energy counts from the
    // observed value, not from the edge: with err 1 and force 50, a delta of 0.9 gives 0 and a
    // delta of 1 gives 50.
    if (ioneb1.type == 1 && std::fabs(delta) < err[r]) continue;
    e += kf * delta * delta;
    if (analyze) continue;
    // dJ/domega = -dJ/dtheta for both dihedrals.
    const R8 dj_psi = -(cv.b * std::cos(t1) - 2.0 * cv.c * std::sin(2.0 * t2));
    // The two minus signs cancel: with D = 2 and t3 = 45 degrees the derivative is +4.
    const R8 dj_phi = -(-2.0 * cv.d * std::sin(2.0 * t3));
    // The chain-rule factor dE/dJ: force 50 and delta 1.5 give an energy of 112.5 and f = 150.
    const R8 f = 2.0 * kf * delta;
    add_dihedral_gradient(phi, f * dj_phi, at[0][r], at[1][r], at[2][r], at[3][r], deriv.DX, deriv.DY, deriv.DZ);
    add_dihedral_gradient(psi, f * dj_psi, at[4][r], at[5][r], at[6][r], at[7][r], deriv.DX, deriv.DY, deriv.DZ);
  }
}

}  // namespace

ClassRuns one_classes() {
  return {coneb.name, ioneb1.end, MAXONECLASSES, ioneb1.nclass, ioneb1.current, ioneb2.flag};
}

// Zeroes the heap handles without freeing anything, so release() must come first when arrays
// exist.
void onedefaults() {
  for (I8 k = 0; k < MAXONECLASSES; ++k) {
    std::memcpy(coneb.name[k], "DEFAULT ", 8);
    roneb.force[k] = 50.0;
    roneb.a[k] = 140.3;
    roneb.b[k] = 1.4;
    roneb.c[k] = -4.1;
    roneb.d[k] = 2.0;
    dg2rad(138.0, roneb.phase1[k]);
    dg2rad(138.0, roneb.phase2[k]);
    dg2rad(30.0, roneb.phase3[k]);
    ioneb1.end[k] = 0;
  }
  ioneb1.type = 1;
  ioneb1.capacity = ONEB_SLOTS;
  ioneb1.count = ioneb1.current = ioneb1.nclass = 0;
  for (I8* a : arrays()) *a = 0;
  ioneb2.flag = 1;
}

void oneinit() { onedefaults(); }

// The first handle can stand for all eleven because they are allocated and released together.
bool one_allocated() { return ioneb2.atom[0] != 0; }

void readonebond() {
  AtomWork work;
  allocate();
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-onebond");
    else if (wd4("CLAS")) classification();
    else if (wd4("COEF")) coefficients();
    else if (wd4("FORC")) force();
    else if (wd4("RESE")) {
      // The order is fixed: release needs the old capacity, onedefaults then drops all restraints
      // and returns to 200 slots, and allocate takes blocks of that size.
      release();
      onedefaults();
      allocate();
    } else if (wd4("POTE")) potential();
    else if (wd4("NRES")) {
      I8 n = ioneb1.capacity;
      nexti("number of slots =", n);
      resize(n);
    } else if (wd4("ASSI")) readone2(work.data());
    else if (wd4("PRIN")) print();
    else return false;
    return true;
  });
}

// Sets e rather than adding to it. Any mode other than "ANALYZE" also adds the forces to the
// shared derivative arrays.
void eonebond(R8& e, std::string_view mode) {
  e = 0.0;
  if (ioneb1.count == 0 || !one_allocated()) return;
  eonebond2(e, mode == "ANALYZE");
}

void printones(R8 threshold) {
  const I8 unit = printunit();
  const auto out = [unit](const std::string& s) { unitln(unit, s); };
  R8 scratch = 0.0;
  // Refreshes the calculated couplings from the present coordinates; the energy itself is
  // discarded.
  eonebond(scratch, "ANALYZE");
  out("The following one-bond couplings have");
  out("delta J greater than the cutoff:");
  out("  (calculated J) (observed J) (delta J)");
  const ClassRuns runs = one_classes();
  out("class " + std::string(class_name(runs, 1)));
  I8 violations = 0;
  R8 sum = 0.0;
  // Without arrays n is 0, so the loop never follows a zero handle.
  const I8 n = one_allocated() ? ioneb1.count : 0;
  I8 k = 1;
  for (I8 r = 0; r < n; ++r) {
    const I8 cls = class_of(runs, r + 1, k);
    if (cls != k) out("class " + std::string(class_name(runs, cls)));
    k = cls;
    const R8 calc = hp<R8>(ioneb2.calc)[r], obs = hp<R8>(ioneb2.obs)[r], delta = calc - obs;
    // Summed before the cutoff test, so the RMS covers all restraints and not just the listed
    // ones. Deltas of 1 and 3 give sqrt(10 / 2) = 2.236 whatever the cutoff.
    sum += delta * delta;
    if (std::fabs(delta) <= threshold) continue;
    for (int a = 0; a < 8; ++a) {
      std::string_view w[4];
      atom_words(hp<I8>(ioneb2.atom[a])[r], w);
      // Each violation takes eight lines, one per atom; the last also carries calculated, observed
      // and delta.
      if (a < 7) out(ffmt("(4(A))", {w[0], w[1], w[2], w[3]}));
      else out(ffmt("(4(A), 3(F8.3))", {w[0], w[1], w[2], w[3], calc, obs, delta}));
    }
    ++violations;
  }
  const R8 rms = n > 0 ? std::sqrt(sum / static_cast<R8>(n)) : 0.0;
  out(ffmt("(A,F8.3,A,F5.2,A,F6.0,A,I6,A)",
           {std::string_view("  RMS diff. ="), rms, std::string_view(", #(violat.>"), threshold,
            std::string_view(")="), static_cast<R8>(violations), std::string_view(" of "), n,
            std::string_view(" J-couplings")}));
  declar_dp("NUMBER", static_cast<R8>(n));
  declar_dp("RMS", rms);
  declar_dp("RESULT", rms);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
}

// Unlike onehp, which only frees the arrays, this also restores the class defaults, so that a
// later ONEBond statement starts afresh.
void scroneb() {
  if (!one_allocated()) return;
  release();
  onedefaults();
}

void onehp() {
  if (one_allocated()) release();
}

void one_reset() {
  renew(coneb);
  renew(roneb);
  renew(ioneb1);
  renew(ioneb2);
}

}  // namespace qvx
