// The NOE violation analyses on the term's analysis mode: the listing with its
// RMS deviations and result symbols, the count of one class's violations, and
// the reclassification of restraints by the size of their deviation.
#include <cmath>
#include <string>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Runs the NOE term's analysis mode on one restraint at a time and reports on the deviations. enoe
// with "ANAL" leaves its results in the shared pickc record, so they must be read before the next
// call. noepri lists the violations by class and sets summary symbols, countv finds the smallest
// violation in one class, and disnoe moves restraints between two classes. None of them judges a
// restraint for which the analysis has no distance.
void print(std::string_view line) { unitln(printunit(), line); }

std::string name(I8 k) { return std::string(cnoe.clname[k].view()); }

// Classes with these potentials are refused by noepri.
bool multi_restraint_potential(I8 k) {
  const I8 p = inoe.clspot[k];
  return p == POT_SYMM || p == POT_HIGH || p == POT_3DPO;
}

// Words are padded to six characters to keep the header aligned; other modes give blanks.
std::string_view averaging_word(I8 k) {
  switch (inoe.clsave[k]) {
    case AVE_R6: return "R-6   ";
    case AVE_R3: return "R-3   ";
    case AVE_SUM: return "sum   ";
    case AVE_CENTER: return "center";
    default: return "      ";
  }
}

std::string_view potential_word(I8 k) {
  switch (inoe.clspot[k]) {
    case POT_BIHA: return "biharmonic ";
    case POT_SQUA: return "square-well";
    case POT_SOFT: return "soft-square";
    default: return "           ";
  }
}

// noepri calls this just before a class's first listed violation, so a class without any gets no
// header.
void class_header(I8 k) {
  print("");
  print(" +++++++++++++++++++++++++++++++++++++++++++++++++++++++++++"
        "+++++++++++++++++++");
  print(" +++++++++++++++++++++++++++++++ CLASS " + name(k) + " +++++++++++++++++++++++++++++++++++");
  print(" for this class: SCALe=" + fF(noe.clscal[k], 8, 3) + " AVERage=" + std::string(averaging_word(k)) +
        " POTEntial=" + std::string(potential_word(k)));
  const I8 p = inoe.clspot[k];
  // The temperature is one value shared by all classes, unlike the settings indexed by k.
  if (p == POT_BIHA) print("                 TEMPerature=" + fF(noe.noetmp, 8, 3));
  // Soft-square also uses the square-well settings, so it prints both this block and the next.
  if (p == POT_SQUA || p == POT_SOFT)
    print("                 SQCOnstant=" + fF(noe.clsqco[k], 8, 3) + " SQEXponent=" + fI(inoe.clsqex[k], 5) +
          " SQOFfsets(+/-)=" + fF(noe.clsqof[k], 8, 3) + fF(noe.clsqmo[k], 8, 3));
  if (p == POT_SOFT)
    print("                 SOEXponent=" + fI(inoe.clsoex[k], 5) + " RSWItch=" + fF(noe.clrswi[k], 8, 3) +
          " ASYMptote=" + fF(noe.clasym[k], 8, 3));
  print(" ");
}

void atom_lines(const I8* atoms, I8 n) {
  for (I8 q = 0; q < n; ++q) {
    const I8 i = atoms[q];
    print("          " + std::string(cmtf.SEGID[i].view()) + " " + std::string(cmtf.RESID[i].view()) + " " +
          std::string(cmtf.RESNAME[i].view()) + " " + std::string(cmtf.NAME[i].view()));
  }
}

// Prints what the last analysis left in pickc, so it must follow enoe for the same n with no other
// analysis in between.
void restraint_listing(I8 n, I8 k) {
  const I8 m = n - 1;
  noe_restraint_atoms(n);
  print(" R<average>=" + fF(pickc.GEOM, 8, 3) + " NOE=" + fF(noe_distance()[m], 5, 2) + " (-" +
        fF(noe_lower_error()[m], 5, 2) + "/+" + fF(noe_upper_error()[m], 5, 2) + ")" + " Delta=" +
        fF(pickc.DELT, 8, 3) + "  E(NOE)=" + fF(pickc.ENER, 8, 3));
  // Marks the average that the current analysis mode names; under any mode but RAVE or TAVE
  // neither line gets the note.
  const auto used = [](std::string_view mode) {
    return cnoe.anamod == Name4(mode) ? std::string(" (used in energy calculation)") : std::string();
  };
  if (!(cnoe.clrave[k] == Name4("OFF")))
    print(" running-averaged <R>=" + fF(noe_running_average()[m], 8, 3) + used("RAVE"));
  if (!(cnoe.cltave[k] == Name4("OFF")))
    print(" time-averaged <R>=" + fF(noe_time_average()[m], 8, 3) + used("TAVE"));
}

// RMS of a sum of squares over a count; 0 for a set with nothing analysed.
R8 rms(R8 sum2, I8 count) { return count > 0 ? std::sqrt(sum2 / static_cast<R8>(count)) : 0.0; }

std::string counts(std::string_view label, R8 threshold, I8 violations, I8 count) {
  return ",  #(" + std::string(label) + ">" + fF(threshold, 4, 1) + ")=" + fI(violations, 6) + " of " + fI(count, 6) +
         " NOEs";
}

}  // namespace

// The heading shows the peak number, not n. A restraint with several alternatives prints both atom
// sets for each.
void noe_restraint_atoms(I8 n) {
  print(" ========== restraint " + fI(hp<I8>(inoe.noepek)[n - 1], 5) + " ==========");
  const NoeRange alts = noe_alternatives(n);
  for (I8 a = alts.first; a <= alts.last; ++a) {
    const auto s1 = noe_first_set(a), s2 = noe_second_set(a);
    print(" set-i-atoms");
    atom_lines(s1.data(), static_cast<I8>(s1.size()));
    print(" set-j-atoms");
    atom_lines(s2.data(), static_cast<I8>(s2.size()));
  }
}

// set is 0 for the working set and 1 for the test set.
void noepri(R8 threshold, I8 set) {
  if (inoe.noenum == 0) return;
  if (inoe.cvtest > 0) {
    if (set == 0) print(" $$$$$$$$$$$$$$$$$$ working set $$$$$$$$$$$$$$$$$$$$$$$$$$$$$$");
    else print(" $$$$$$$$$$$$$$$$$$$$ test set (TEST=" + fI(inoe.cvtest, 5) + ")  $$$$$$$$$$$$$$$$$$$$$$");
  }
  // Classes count from 1, so entry 0 stays unused.
  I8 count[NOECMX + 1] = {};
  R8 sum2[NOECMX + 1] = {};
  I8 total = 0, violations = 0;
  R8 total2 = 0.0;
  const I8* cls = noe_class();
  const I8* part = noe_partition();
  for (I8 c = 1; c <= inoe.nclass; ++c) {
    // Cleared before the refusal below, so a refused class does not keep a count from an earlier
    // call.
    inoe.clsvio[c] = 0;
    if (multi_restraint_potential(c)) {
      wrndie(-5, "NOEPRI", "PRINt not possible with POTEntial set to SYMM, HIGH, or 3DPO");
      // A refused class adds nothing to the totals and, with its count at 0, gets no summary line.
      continue;
    }
    for (I8 n = 1; n <= inoe.noenum; ++n) {
      // Keeps a restraint when its being in the test partition agrees with the set asked for: with
      // cvtest 2 and set 0, partition 2 is skipped and partition 1 kept.
      if (cls[n - 1] != c || (part[n - 1] == inoe.cvtest) != (set == 1)) continue;
      R8 e = 0.0;
      enoe(e, "ANAL", n);
      if (!noe_analysis_has_distance()) continue;  // no deviation to count as met or violated
      const R8 dev = pickc.DELT;
      // Counted before the threshold test, so the RMS values cover the restraints that are met as
      // well.
      ++count[c], ++total;
      sum2[c] += dev * dev, total2 += dev * dev;
      // A deviation exactly at the threshold is not a violation.
      if (std::fabs(dev) <= threshold) continue;
      if (inoe.clsvio[c] == 0) class_header(c);
      ++inoe.clsvio[c], ++violations;
      restraint_listing(n, c);
    }
  }
  const R8 all = rms(total2, total);
  print("");
  print(" NOEPRI: RMS diff. =" + fF(all, 8, 3) + counts("violat.", threshold, violations, total));
  // The test set has its own symbols, so printing it after the working set leaves RESULT, RMS,
  // VIOLATIONS and NUMBER as they were.
  if (set == 0) {
    declar_dp("VIOLATIONS", static_cast<R8>(violations));
    declar_dp("RESULT", all);
    declar_dp("RMS", all);
    declar_dp("NUMBER", static_cast<R8>(total));
  } else {
    declar_dp("TEST_VIOLATIONS", static_cast<R8>(violations));
    declar_dp("TEST_RMS", all);
  }
  for (I8 c = 1; c <= inoe.nclass; ++c)
    if (count[c] > 0)
      print(" NOEPRI: RMS diff. class " + name(c) + " =" + fF(rms(sum2[c], count[c]), 8, 3) +
            counts("viol.", threshold, inoe.clsvio[c], count[c]));
}

// Any nonzero deviation counts as a violation here: deviations of 0, -0.3 and 1.2 give two
// violations and a smallest of 0.3.
void countv(I8 c) {
  R8 smallest = 9999.0;
  I8 count = 0, violations = 0;
  // Without restraints the loop does not run, so the null pointer is not read.
  const I8* cls = inoe.noenum > 0 ? noe_class() : nullptr;
  for (I8 n = 1; n <= inoe.noenum; ++n) {
    if (cls[n - 1] != c) continue;
    R8 e = 0.0;
    enoe(e, "ANAL", n);
    if (!noe_analysis_has_distance()) continue;
    ++count;
    const R8 v = std::fabs(pickc.DELT);
    if (v > 0.0) {
      ++violations;
      smallest = std::min(smallest, v);
    }
  }
  // The order matters: a count of 0 implies 0 violations, and -1 must win so that a class with
  // nothing analysed differs from one that is fully met, which gives 0.
  if (violations == 0) smallest = 0.0;
  if (count == 0) smallest = -1.0;
  outln(" COUNTV:" + fI(violations, 5) + " violations in class " + name(c));
  declar_dp("RESULT", smallest);
  declar_dp("MIN_VIOLATIONS", smallest);
  if (violations > 0) outln("        smallest violation=" + fF(smallest, 8, 3));
}

// One pass sorts both classes by the same limit: at 0.5, a deviation of 0.5 in from moves to the
// class to, and one of 0.3 in to moves back. Unlike in noepri, a deviation equal to the threshold
// counts as over it. Restraints of other classes stay put.
void disnoe(I8 from, I8 to, R8 threshold) {
  if (inoe.noenum == 0) return;
  I8* cls = noe_class();
  I8 moved = 0, in_from = 0, in_to = 0;
  for (I8 n = 1; n <= inoe.noenum; ++n) {
    R8 e = 0.0;
    enoe(e, "ANAL", n);
    const R8 v = std::fabs(pickc.DELT);
    // A reference into the class table, so assigning to c reclassifies the restraint at once.
    I8& c = cls[n - 1];
    const bool stays = !noe_analysis_has_distance();  // no deviation to move it by
    if (c == from) {
      if (!stays && v >= threshold) {
        c = to;
        ++moved, ++in_to;
      } else ++in_from;
    } else if (c == to) {
      if (!stays && v < threshold) {
        c = from;
        ++moved, ++in_from;
      } else ++in_to;
    }
  }
  outln(" DISNOE:" + fI(moved, 5) + " restraints reclassified");
  // Both tallies give the class sizes after the moves and include the restraints that had no
  // distance.
  outln("         " + fI(in_from, 5) + " restraints in class " + name(from));
  outln("         " + fI(in_to, 5) + " restraints in class " + name(to));
}

}  // namespace qvx
