// Dihedral-angle restraints: the DIHEDRAL block of RESTraints, the heap lists,
// cross-validation partitions with their working set, and the violation listing.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Keeps dihedral restraints as parallel heap lists, reads them from the input stream and hands
// them to the torsion kernel for energies and listings. Handles, counts and the test-set number
// sit in the shared cnsti record, the overall scale in cnstp. The block allocates the lists when
// there is no capacity yet, and accepted entries are appended to the main lists. Choosing a test
// set copies the other entries into a second group of working lists, which the energy term then
// reads instead. The copy is a snapshot, so entries come first, then partitions, then the test
// set.
constexpr I8 DEFAULT_CAPACITY = 400;

// Every list but the per-atom codes, with its heap words per entry.
struct ListRef {
  // Points at the handle field inside cnsti, so code looping over the lists can clear it or store
  // a new handle.
  I8* ptr;
  I8 words;
};
// cdihp frees, clears and allocates by walking this table, so a new per-restraint list has to be
// added here with its right word count. The atom codes stay out because their length follows the
// atoms, not the capacity.
std::vector<ListRef> lists() {
  Cnsti& c = cnsti;
  return {{&c.CDIIP, 1},    {&c.CDIJP, 1},     {&c.CDIKP, 1},      {&c.CDILP, 1},     {&c.CDIFORCE, 2},
          {&c.CDIEQ, 2},    {&c.CDIRANGE, 2},  {&c.CDIEXP, 1},     {&c.CDIPER, 1},    {&c.CDIPART, 1},
          {&c.CDIWIP, 1},   {&c.CDIWJP, 1},    {&c.CDIWKP, 1},     {&c.CDIWLP, 1},    {&c.CDIWFORCE, 2},
          {&c.CDIWEQ, 2},   {&c.CDIWRANGE, 2}, {&c.CDIWEXP, 1},    {&c.CDIWPER, 1}};
}

I8* ilist(I8 p) { return hp<I8>(p); }
R8* rlist(I8 p) { return hp<R8>(p); }

// The code list covers every atom a restraint may name: it grows with the structure.
void size_codes() {
  // At least one element, so a structure without atoms still gets a list.
  const I8 need = std::max<I8>(imtf.NATOM, 1);
  if (cnsti.CDICODE != 0 && cnsti.CDINAT >= need) return;
  // The block is released with the length it was allocated with, so CDINAT may change only after
  // this line.
  if (cnsti.CDICODE != 0) frehp(cnsti.CDICODE, integ4(cnsti.CDINAT));
  cnsti.CDINAT = need;
  cnsti.CDICODE = allhp(integ4(need));
  std::fill_n(ilist(cnsti.CDICODE), need, I8{0});
}

// The one atom of a selection, 0 when it selects another number of atoms.
I8 single_atom(I8* work) {
  std::fill_n(work, imtf.NATOM, I8{0});
  I8 count = 0;
  selcta(work, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (count == 1)
    for (I8 i = 1; i <= imtf.NATOM; ++i)
      if (work[i - 1] == 1) return i;
  outln(" %CSTRAN-ERR: selection has to contain exactly one atom.");
  return 0;
}

// Packs the entries outside the test set to the front of the working lists. With partitions 1, 2,
// 1, 3 and CDITEST 1, the second and fourth entries land in slots 0 and 1 and CDIWNUM becomes 2.
// Both groups of lists have the same capacity, so the copy always fits.
void working_set() {
  Cnsti& c = cnsti;
  c.CDIWNUM = 0;
  const I8* part = ilist(c.CDIPART);
  for (I8 t = 0; t < c.CDINUM; ++t) {
    if (part[t] == c.CDITEST) continue;
    const I8 w = c.CDIWNUM++;
    ilist(c.CDIWIP)[w] = ilist(c.CDIIP)[t];
    ilist(c.CDIWJP)[w] = ilist(c.CDIJP)[t];
    ilist(c.CDIWKP)[w] = ilist(c.CDIKP)[t];
    ilist(c.CDIWLP)[w] = ilist(c.CDILP)[t];
    ilist(c.CDIWPER)[w] = ilist(c.CDIPER)[t];
    ilist(c.CDIWEXP)[w] = ilist(c.CDIEXP)[t];
    rlist(c.CDIWEQ)[w] = rlist(c.CDIEQ)[t];
    rlist(c.CDIWFORCE)[w] = rlist(c.CDIFORCE)[t];
    rlist(c.CDIWRANGE)[w] = rlist(c.CDIRANGE)[t];
  }
  outln(" Working set " + fI(c.CDITEST, 3) + " containing " + fI(c.CDIWNUM, 5) + " dihedral angle restraints.");
}

void cross_validation() {
  nexti("CV excluded partition number:", cnsti.CDITEST);
  // Zero or a negative number builds no copy, and the energy term goes back to the main lists.
  if (cnsti.CDITEST >= 1) working_set();
}

void partitions() {
  I8 p = 0;
  nexti("number of PARTitions:", p);
  p = std::max<I8>(p, 0);
  // Each draw reports every set: more sets than slots could never all be
  // filled and would only print without end.
  if (p > cnsti.CDIMAX) {
    dsperr("DIHEDRAL>", "more PARTitions than slots (NASSign); partitions kept.");
    return;
  }
  // The null pointer goes with zero capacity, where p can only be 0 and there are no entries to
  // touch.
  dihcvs(cnsti.CDINUM, cnsti.CDIPART != 0 ? ilist(cnsti.CDIPART) : nullptr, p);
  // Without partitions there is no test set, so the energy term must return to the main lists.
  if (p == 0) cnsti.CDITEST = 0;
}

void capacity() {
  I8 n = cnsti.CDIMAX;
  nexti("NASSign=", n);
  // Repeating the present size keeps the restraints; another size goes through cdihp, which drops
  // all of them.
  if (n == cnsti.CDIMAX) return;
  outln(" RSTDIH: allocating space for " + fIwide(n, 7) + " assignments.");
  cdihp(n);
}

void query() {
  // No absolute deviation is below -1, so every restraint of the set is listed.
  cdipri(printunit(), -1.0, 0);
  if (cnsti.CDITEST > 0) cdipri(printunit(), -1.0, 1);
}

std::string atom_line(I8 i) {
  std::string s;
  for (const Name4* n : {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i]}) {
    s += ' ';
    apA(s, n->view(), 4);
  }
  return s;
}

// Draws one partitioning and prints the size of every set; true when none is empty.
bool draw(I8 n, I8* part, I8 p) {
  // Maps a random fraction to a set number: with p = 5 a draw of 0.5 gives 2.5, cut to 2, plus 1,
  // so set 3. The clamp keeps a draw of exactly 1 from giving set p + 1.
  for (I8 t = 0; t < n; ++t) part[t] = std::clamp<I8>(static_cast<I8>(static_cast<R8>(p) * ggubfs()) + 1, 1, p);
  // With as many sets as entries, random numbers would seldom fill every set, so each entry simply
  // gets its own.
  if (p == n)
    for (I8 t = 0; t < n; ++t) part[t] = t + 1;
  std::vector<I8> size(static_cast<std::size_t>(p) + 1, 0);
  for (I8 t = 0; t < n; ++t) ++size[static_cast<std::size_t>(part[t])];
  bool full = true;
  for (I8 s = 1; s <= p; ++s) {
    outln(" For set " + fI(s, 3) + " there are " + fI(size[static_cast<std::size_t>(s)], 5) +
          " dihedral angle restraints.");
    full = full && size[static_cast<std::size_t>(s)] > 0;
  }
  return full;
}

}  // namespace

// Replaces all lists by empty ones for n restraints, or leaves none when n is zero or negative.
// CDITEST and the scale are not touched.
void cdihp(I8 n) {
  Cnsti& c = cnsti;
  // The freed sizes come from CDIMAX, which must therefore keep the old capacity until this loop
  // is done.
  for (const ListRef& l : lists())
    if (*l.ptr != 0) frehp(*l.ptr, words_for(c.CDIMAX, l.words));
  if (c.CDICODE != 0) frehp(c.CDICODE, integ4(c.CDINAT));
  for (const ListRef& l : lists()) *l.ptr = 0;
  c.CDICODE = 0;
  c.CDINUM = c.CDIWNUM = c.CDIMAX = c.CDINAT = 0;
  if (n <= 0) return;
  std::vector<BlockGrowth> blocks;
  for (const ListRef& l : lists()) blocks.push_back({-1, words_for(n, l.words)});
  // The whole demand is put forward in one request before the first allocation, while the handles
  // and CDIMAX still describe an empty store.
  grant_growth(blocks, "ALLHP");
  c.CDIMAX = n;
  for (const ListRef& l : lists()) *l.ptr = allhp(words_for(n, l.words));
  size_codes();
}

// All lists passed must come from the same group, since the kernel reads them by one common index.
// The second weight is 0, so the second energy carries nothing, and e is overwritten rather than
// added to.
void dihedral_restraint_term(R8& e) {
  Cnsti& c = cnsti;
  const bool work = c.CDITEST > 0;
  R8 unused = 0.0;
  etor(e, unused, ilist(work ? c.CDIWIP : c.CDIIP), ilist(work ? c.CDIWJP : c.CDIJP),
       ilist(work ? c.CDIWKP : c.CDIKP), ilist(work ? c.CDIWLP : c.CDILP), ilist(c.CDICODE),
       work ? c.CDIWNUM : c.CDINUM, rlist(work ? c.CDIWFORCE : c.CDIFORCE), ilist(work ? c.CDIWPER : c.CDIPER),
       rlist(work ? c.CDIWEQ : c.CDIEQ), "GENERAL", rlist(work ? c.CDIWRANGE : c.CDIRANGE),
       ilist(work ? c.CDIWEXP : c.CDIEXP), "NOAN", cnstp.CDISCALE, 0.0);
}

void cdires() {
  // Only the counts go back to zero; the lists and their capacity stay, and new entries reuse the
  // slots from the start.
  cnsti.CDINUM = cnsti.CDIWNUM = cnsti.CDITEST = 0;
  cnstp.CDISCALE = 1.0;
}

void rstdih(I8* work) {
  if (cnsti.CDIMAX == 0) cdihp(DEFAULT_CAPACITY);
  constexpr std::string_view P = "DIHEDRAL>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-restraints-dihedral");
    else if (wd4("NASS")) capacity();
    else if (wd4("RESE")) {
      cdires();
      enaccm.QETERM[CDIH] = 0;
    } else if (wd4("SCAL")) nextf("SCALe=", cnstp.CDISCALE);
    else if (wdis("?")) query();
    else if (wd4("ASSI")) {
      enaccm.QETERM[CDIH] = 1;
      cdiass(work);
    } else if (wdn("CV", 2)) cross_validation();
    else if (wd4("PART")) partitions();
    else return false;
    return true;
  });
  eflagsymbols();
}

void cdiass(I8* work) {
  Cnsti& c = cnsti;
  // A full list refuses the entry: it is still read, so the stream stays in step,
  // but no restraint already entered is overwritten.
  const bool room = c.CDINUM < c.CDIMAX;
  if (!room) {
    outln(" %CSTRAN-ERR: allocation for assignments exceeded");
    outln("              increase NASSignment and run again.");
    wrndie(-1, "CSTRAN", "exceeded allocation for assigments");
  }
  I8 atoms[4];
  bool good = true;
  for (I8& a : atoms) {
    // The selection is read before good is tested, so all four are consumed even after one has
    // failed.
    a = single_atom(work);
    good = good && a != 0;
  }
  R8 force = 0.0, target = 0.0, range = 0.0;
  I8 expo = 0;
  EntryNumbers numbers;
  numbers.real("force-constant=", force);
  numbers.real("minimum-angle=", target);
  numbers.real("range-angle=", range);
  numbers.integer("exponent=", expo);
  // Checked only after all four numbers have been requested; a rejected entry leaves the lists as
  // they were.
  if (!room || !good || numbers.failed()) return;
  size_codes();
  // The kernel skips a torsion when its four atom codes add up to less than -3 or more than 3.
  // Zero codes sum to 0, so the restraints are all evaluated.
  std::fill_n(ilist(c.CDICODE), imtf.NATOM, I8{0});
  const I8 t = c.CDINUM++;
  ilist(c.CDIIP)[t] = atoms[0];
  ilist(c.CDIJP)[t] = atoms[1];
  ilist(c.CDIKP)[t] = atoms[2];
  ilist(c.CDILP)[t] = atoms[3];
  rlist(c.CDIFORCE)[t] = force;
  rlist(c.CDIEQ)[t] = target * DG2RAD;
  // The range is a half-width on either side of the target and has to be non-negative. With target
  // 60 and range 20, an angle of 70 costs nothing and one of 90 deviates by 10 degrees.
  rlist(c.CDIRANGE)[t] = std::fabs(range * DG2RAD);
  ilist(c.CDIEXP)[t] = expo;
  // Period 0 selects the kernel's non-periodic branch, the one that uses range and exponent.
  ilist(c.CDIPER)[t] = 0;
  // A test set is numbered from 1, so an entry without a partition stays in the working set.
  ilist(c.CDIPART)[t] = -1;
}

void dihcvs(I8 n, I8* part, I8 p) {
  if (p == 0) {
    outln(" Data are not partitioned or partitioning removed.");
    for (I8 t = 0; t < n; ++t) part[t] = -1;
    return;
  }
  // After the first draw up to ten more follow. Each overwrites part, so on giving up the last
  // draw stays in place. More sets than entries, such as 5 for 3, always end this way.
  for (I8 failed = 0; !draw(n, part, p);) {
    if (++failed > 10) {
      wrndie(-1, "DIHCVS", "Unable to partition the dihedral data within ten trials");
      return;
    }
    outln(" Test set with 0 constraints! New trial...");
  }
}

void cdipri(I8 unit, R8 threshold, I8 selector) {
  const Cnsti& c = cnsti;
  const auto out = [unit](const std::string& s) { unitln(unit, s); };
  out(" Total number of dihedral angle restraints=" + fI(c.CDINUM, 6));
  out("  overall scale =" + fF(cnstp.CDISCALE, 10, 4));
  if (c.CDITEST > 0 && selector == 1)
    out(" $$$$$$$$$$$$$$$$$$$$ test set (TEST=" + fI(c.CDITEST, 5) + ")  $$$$$$$$$$$$$$$$$$$$$$");
  else if (c.CDITEST > 0 && selector == 0)
    out(" $$$$$$$$$$$$$$$$$$ working set $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$");
  I8 count = 0, violations = 0;
  R8 sum2 = 0.0;
  for (I8 t = 0; t < c.CDINUM && (selector == 0 || selector == 1); ++t) {
    const I8 part = ilist(c.CDIPART)[t];
    // With CDITEST 0 selector 0 skips nothing, because partition numbers are -1 or at least 1.
    if (selector == 0 ? part == c.CDITEST : part != c.CDITEST) continue;
    R8 e1 = 0.0, e2 = 0.0;
    // One restraint per call, with every list advanced by t, because the analysis mode fills pickc
    // from the first element of the lists it is given.
    etor(e1, e2, ilist(c.CDIIP) + t, ilist(c.CDIJP) + t, ilist(c.CDIKP) + t, ilist(c.CDILP) + t, ilist(c.CDICODE),
         1, rlist(c.CDIFORCE) + t, ilist(c.CDIPER) + t, rlist(c.CDIEQ) + t, "GENERAL", rlist(c.CDIRANGE) + t,
         ilist(c.CDIEXP) + t, "ANAL", cnstp.CDISCALE, 0.0);
    ++count;
    const R8 delta = pickc.DELT;
    // Deviations below the threshold count here too, so the RMS covers the whole set and not just
    // the violations.
    sum2 += delta * delta;
    if (std::fabs(delta) < threshold) continue;
    ++violations;
    out(" ========================================");
    for (const I8* list : {ilist(c.CDIIP), ilist(c.CDIJP), ilist(c.CDIKP), ilist(c.CDILP)}) out(atom_line(list[t]));
    out(" Dihedral=" + fF(pickc.GEOM, 9, 3) + "  Energy=" + fF(pickc.ENER, 9, 3) + " C=" +
        fF(pickc.CONS, 9, 3) + " Equil=" + fF(pickc.EQUI, 9, 3) + " Delta=" + fF(delta, 9, 3));
    out(" Range=" + fF(rlist(c.CDIRANGE)[t] * RD2DEG, 8, 3) + " Exponent=" + fI(ilist(c.CDIEXP)[t], 3));
  }
  out(" Number of dihedral angle restraints=" + fI(count, 5));
  if (threshold > 0.0) out(" Number of violations greater than " + fF(threshold, 8, 3) + ": " + fI(violations, 5));
  // An empty set reports 0 instead of dividing by zero.
  const R8 rms = count > 0 ? std::sqrt(sum2 / static_cast<R8>(count)) : 0.0;
  // The test set has its own symbols, so listing it after the working set leaves RMS and RESULT of
  // the working set in place.
  if (selector == 1) {
    declar_dp("TEST_VIOLATIONS", static_cast<R8>(violations));
    declar_dp("TEST_RMS", rms);
  } else if (selector == 0) {
    declar_dp("VIOLATIONS", static_cast<R8>(violations));
    declar_dp("NUMBER", static_cast<R8>(count));
    declar_dp("RMS", rms);
    declar_dp("RESULT", rms);
  }
  out(" RMS deviation=" + fF(rms, 8, 3));
}

}  // namespace qvx
