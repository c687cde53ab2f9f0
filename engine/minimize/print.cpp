// The PRINt statement: bonds, angles, dihedrals and impropers whose deviation
// from their equilibrium geometry exceeds a threshold, with the RMS deviation
// over all objects of the kind; dihedral restraints go to their own listing.
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Every object is listed when no threshold is given: all deviations exceed it.
constexpr R8 LIST_ALL = -0.0001;

// etor takes these two arguments by address, so they have to be objects and not literals.
const R8 ZERO = 0.0;
const I8 IZERO = 0;

// Atoms of a listed object: " (" segid resid name "|" ... ")".
std::string atoms_text(std::initializer_list<I8> atoms) {
  std::string s = " (";
  bool first = true;
  for (const I8 i : atoms) {
    if (!first) s += '|';
    first = false;
    s.append(cmtf.SEGID[i].view()).append(" ").append(cmtf.RESID[i].view()).append(" ").append(cmtf.NAME[i].view());
  }
  return s + ")";
}

// The five values of the analysis record in listing order.
std::string values_text() {
  // The record holds one object at a time, so this must run before the next "ANAL" call overwrites
  // it.
  std::string s;
  for (const R8 v : {pickc.GEOM, pickc.EQUI, pickc.DELT, pickc.ENER, pickc.CONS}) s += " " + fF(v, 8, 3);
  return s;
}

// Dihedrals and impropers share the last form, the one with a period column. The header is written
// even when no object turns out to be listed.
void header(std::string_view kind) {
  const I8 u = printunit();
  if (kind == "BOND")
    unitln(u, " (atom-i        |atom-j        )    dist.   equil.   delta    energy   const. ");
  else if (kind == "ANGL")
    unitln(u, " (atom-i        |atom-j        |atom-k        )  angle    equil.     delta    energy  const. ");
  else
    unitln(u, " (atom-i        |atom-j        |atom-k        |atom-L        )    angle    equil.   delta    energy"
              "   const.   period");
  unitln(u, "");
}

// Counts the object just analysed and lists it when its deviation is beyond
// the threshold; true when listed. The line is made only for a listed object.
template <class Line>
bool tally(R8 threshold, const Line& line, R8& sum2, I8& violations, I8& objects) {
  // The deviation is compared by size but summed for listed and unlisted objects alike. With a
  // threshold of 0.05, a deviation of -0.07 is listed and adds 0.0049, while 0.03 is not listed
  // and still adds 0.0009; the RMS over both is sqrt(0.0058 / 2), about 0.054.
  const R8 d = pickc.DELT;
  const bool listed = std::fabs(d) > threshold;
  if (listed) {
    unitln(printunit(), line());
    ++violations;
  }
  ++objects;
  sum2 += d * d;
  return listed;
}

void bonds(R8 threshold, const I8* codes, R8& sum2, I8& violations, I8& objects) {
  for (I8 b = 1; b <= imtf.NBOND; ++b) {
    const I8 i = imtf.BOND1[b], j = imtf.BOND2[b];
    const I8 s = codes[i - 1] + codes[j - 1];
    // Atom numbers start at 1 but codes at 0, hence the i - 1. Codes 1 and -1 sum to 0 and keep
    // the bond; 1 and 1 sum to 2 and skip it. A skipped bond is not counted as an object either.
    if (s < -1 || s > 1) continue;
    R8 e1 = 0.0, e2 = 0.0;
    // Called for a single bond: the energies e1 and e2 are dropped, and the values wanted are the
    // ones left in pickc, which tally reads next.
    ebond2(e1, e2, &i, &j, codes, 1, mtf.BONDFC + b, mtf.BONDEQ + b, "ANAL", 1.0, 1.0);
    tally(threshold, [&] { return atoms_text({i, j}) + values_text(); }, sum2, violations, objects);
  }
}

void angles(R8 threshold, const I8* codes, R8& sum2, I8& violations, I8& objects) {
  for (I8 t = 1; t <= imtf.NTHETA; ++t) {
    const I8 i = imtf.ANGL1[t], j = imtf.ANGL2[t], k = imtf.ANGL3[t];
    const I8 s = codes[i - 1] + codes[j - 1] + codes[k - 1];
    // The bond rule with a limit one higher: three codes of 1 sum to 3 and skip the angle, while
    // 1, 1 and -1 sum to 1 and keep it.
    if (s < -2 || s > 2) continue;
    R8 e1 = 0.0, e2 = 0.0;
    eangle2(e1, e2, &i, &j, &k, codes, 1, mtf.ANGLFC + t, mtf.ANGLEQ + t, "ANAL", 1.0, 1.0);
    const auto line = [&] { return atoms_text({i, j, k}) + values_text(); };
    const bool listed = tally(threshold, line, sum2, violations, objects);
    // The Urey-Bradley line is an addition to a listed angle, so it needs both a listed angle and
    // a nonzero distance and constant. It enters neither the sum nor the counts.
    if (!listed || std::fabs(mtf.UBEQ[t]) <= 1e-10 || std::fabs(mtf.UBFC[t]) <= 1e-10) continue;
    // The term is a bond between the outer atoms i and k. This call overwrites pickc, so it has to
    // come after tally has printed and summed the angle.
    ebond2(e1, e2, &i, &k, codes, 1, mtf.UBFC + t, mtf.UBEQ + t, "ANAL", 1.0, 1.0);
    unitln(printunit(), "                        Urey-Bradley bond term:" + values_text());
  }
}

// Both kinds go through the same loop; only the arrays picked here differ. They are indexed from
// 1, so fc + t, per + t and ph + t point at the entries of torsion t.
void torsions(bool dihe, R8 threshold, const I8* codes, R8& sum2, I8& violations, I8& objects) {
  const I8 n = dihe ? imtf.NPHI : imtf.NIMPHI;
  const I8* l1 = dihe ? imtf.DIHE1 : imtf.IMPR1;
  const I8* l2 = dihe ? imtf.DIHE2 : imtf.IMPR2;
  const I8* l3 = dihe ? imtf.DIHE3 : imtf.IMPR3;
  const I8* l4 = dihe ? imtf.DIHE4 : imtf.IMPR4;
  const I8* per = dihe ? imtf.DIHEPER : imtf.IMPRPER;
  const R8* fc = dihe ? mtf.DIHEFC : mtf.IMPRFC;
  const R8* ph = dihe ? mtf.DIHEPH : mtf.IMPRPH;
  for (I8 t = 1; t <= n; ++t) {
    const I8 i = l1[t], j = l2[t], k = l3[t], l = l4[t];
    const I8 s = codes[i - 1] + codes[j - 1] + codes[k - 1] + codes[l - 1];
    // With four atoms the limit is 3, so four codes of 1, or four of -1, skip the torsion.
    if (s < -3 || s > 3) continue;
    R8 e1 = 0.0, e2 = 0.0;
    etor(e1, e2, &i, &j, &k, &l, codes, 1, fc + t, per + t, ph + t, "NORMAL", &ZERO, &IZERO, "ANAL", 1.0, 1.0);
    const auto line = [&] {
      return atoms_text({i, j, k, l}) + values_text() + " " + fI(static_cast<I8>(pickc.PERI), 3);
    };
    tally(threshold, line, sum2, violations, objects);
  }
}

}  // namespace

// The results are reset here, so a caller that wants totals over several calls must add them up
// itself. A kind other than BOND, ANGL or DIHE is treated as an improper throughout.
void prpic2(std::string_view kind, R8 threshold, const I8* codes, R8& sum2, I8& violations, I8& objects) {
  sum2 = 0.0;
  violations = objects = 0;
  if (kind == "BOND") bonded_lookup_bond();
  else if (kind == "ANGL") bonded_lookup_angle();
  else if (kind == "DIHE") bonded_lookup_dihe();
  else bonded_lookup_impr();
  header(kind);
  if (kind == "BOND") bonds(threshold, codes, sum2, violations, objects);
  else if (kind == "ANGL") angles(threshold, codes, sum2, violations, objects);
  else torsions(kind == "DIHE", threshold, codes, sum2, violations, objects);
}

void prpick(std::string_view kind, R8 threshold) {
  R8 sum2 = 0.0;
  I8 violations = 0, objects = 0;
  // A count below 1 still gives one pass, with the codes of pair 1.
  const I8 pairs = cnsti.PIGCNT < 1 ? 1 : cnsti.PIGCNT;
  for (I8 p = 1; p <= pairs; ++p) {
    const I8* codes = pigcodes(p);
    bool missing = false;
    atmchk(codes, missing);
    // A pair that atmchk marks is left out whole: it gets no header and adds nothing to the counts
    // or the RMS.
    if (missing) continue;
    // Fresh variables for each pair, because prpic2 clears its outputs. An object whose codes pass
    // in two pairs is listed and counted twice.
    R8 s = 0.0;
    I8 v = 0, o = 0;
    prpic2(kind, threshold, codes, s, v, o);
    sum2 += s, violations += v, objects += o;
  }
  // Without a threshold this line is left out, but VIOLATIONS is still declared and then equals
  // the number of objects.
  if (threshold > 0.0) outln(" Number of violations greater " + fF(threshold, 8, 3) + ": " + fI(violations, 5));
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
  // The mean is taken over the pooled objects and not over the pairs: sums of 0.04 from 4 objects
  // and 0.05 from 5 give sqrt(0.09 / 9) = 0.1. With no objects the symbols are set to 0, so no
  // value from an earlier PRINt remains, and the RMS line is not printed.
  const R8 rms = objects > 0 ? std::sqrt(sum2 / static_cast<R8>(objects)) : 0.0;
  declar_dp("RESULT", rms);
  declar_dp("RMS", rms);
  if (objects > 0) outln(" RMS deviation=" + fF(rms, 8, 3));
}

void print() {
  Name4 w;
  nexta4("PRINT-object=", w);
  R8 threshold = LIST_ALL;
  // THREshold is accepted only before the object, since the word after it is read as the object.
  if (w.view() == "THRE") {
    nextf("THREshold=", threshold);
    nexta4("PRINT-object=", w);
  }
  const std::string_view v = w.view();
  if (v == "HELP") qvxhelp("qvx-print");
  else if (v == "BOND" || v == "ANGL" || v == "DIHE" || v == "IMPR") prpick(v, threshold);
  else if (v == "NOE ") {
    // The second listing, with a last argument of 1, is made only when cvtest is positive; CDIH
    // follows the same pattern with CDITEST. Neither goes through prpick, so the symbols it
    // declares are not set by that route.
    noepri(threshold, 0);
    if (inoe.cvtest > 0) noepri(threshold, 1);
  }
  else if (v == "CDIH") {
    cdipri(printunit(), threshold, 0);
    if (cnsti.CDITEST > 0) cdipri(printunit(), threshold, 1);
  } else dsperr("PRINT", "unknown value");
}

}  // namespace qvx
