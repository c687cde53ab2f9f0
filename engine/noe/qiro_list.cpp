// The listing of partial assignments: a table for reading, or NOE restraint
// text that ASSIgn reads back (one restraint per union of groups, or one
// alternative per pair), with the chemical-shift weights of the pairs and the
// shift agreement of each restraint; equivalence groups are written as one
// selection, under a pseudo-atom name where one fits.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/noe/qiro_slots.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Writes the partial assignment of each restraint of one class, as a table or as restraint text.
// For each restraint amblis collects the flagged pairs from the shared slot arrays, weights them
// by shift fit, sorts them on request, stores the shift agreement and finds how many leading pairs
// count; only then do the filters and the chosen writer see it. The slot counter runs on through
// all restraints, so each must be collected in turn even when it is not written. Atom shifts are
// read from the RMSD property, which restat and vistat overwrite with shares.
constexpr R8 UNKNOWN = -999.0;  // a shift at or below it is not known

void print(std::string_view line) { unitln(printunit(), line); }

// frqupd marks an atom without accepted peaks with -9999, which lies below the limit and so reads
// as unknown.
bool known(R8 shift) { return shift > UNKNOWN; }
R8 shift_of(I8 atom) { return cnstd.RMSD[atom]; }

// ---- group names ---------------------------------------------------------------------

struct Pseudo {
  Name4 name;
  // While this is false, name is still the atom's own name and does not cover the group.
  bool usable = false;
};

// The pseudo-atom name of a's group: a's name with "%" at the one position,
// the last non-blank one, where the first member that differs differs.
Pseudo psunam(I8 a, const I8* eq) {
  Pseudo p{cmtf.NAME[a], false};
  const std::vector<I8> members = group_members(a, eq);
  if (members.size() < 2) return p;
  const Name4& own = cmtf.NAME[a];
  int g = -1;
  // HB1 and HB2 first differ at index 2, which gives HB%. If all names are equal, g stays -1 and
  // there is no pseudo-atom name.
  for (std::size_t m = 1; m < members.size() && g < 0; ++m)
    for (int i = 0; i < 4 && g < 0; ++i)
      if (cmtf.NAME[members[m]].c[i] != own.c[i]) g = i;
  if (g < 0 || own.c[g] == ' ') return p;
  // Each member needs a character at g for the % to stand for, so one shorter name rules the
  // pseudo-atom out.
  for (std::size_t m = 1; m < members.size(); ++m)
    if (cmtf.NAME[members[m]].c[g] == ' ') return p;
  // HD11 and HD21 differ at index 2, but a 1 follows there, so such a group is written out atom by
  // atom.
  if (g < 3 && own.c[g + 1] != ' ') return p;
  p.name.c[g] = '%';
  p.usable = true;
  return p;
}

std::string atom_selection(std::string_view prefix, I8 atom, const Name4& name, std::string_view close) {
  return std::string(prefix) + "segid \"" + std::string(cmtf.SEGID[atom].view()) + "\" and resid " +
         std::string(cmtf.RESID[atom].view()) + " and name " + std::string(name.view()) + std::string(close);
}

// The group of representative a as one selection.
void rxwra2(I8 a, const I8* eq) {
  const Pseudo p = psunam(a, eq);
  if (p.usable) {
    print(atom_selection("   (  ", a, p.name, ")"));
    return;
  }
  const std::vector<I8> members = group_members(a, eq);
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m > 0) print("     OR ");
    // The first line opens two brackets and the last closes two, which makes the OR terms one
    // selection; a group of one has both on its single line.
    const bool last = m + 1 == members.size();
    print(atom_selection(m == 0 ? "   (( " : "    ( ", members[m], cmtf.NAME[members[m]], last ? "))" : ")"));
  }
}

// ---- one restraint -------------------------------------------------------------------

struct Restraint {
  // Counts from 1, while the NOE arrays are read at n - 1.
  I8 n = 0;
  R8 h = 6.0;
  I8 partition = 0;  // the test set counts as excluded
  std::vector<SlotPair> pairs;
  // Number of leading pairs that are counted, selected and written; the pairs after them still
  // enter total_of.
  I8 k = 0;
};

// Gaussian weight for how near a pair's shifts lie to the peak: a first shift off by del1 with an
// exact second one gives exp(-1), about 0.37. A zero del1 or del2, or an unknown peak shift,
// leaves every pair at the weight 1 that collect gave it.
void shift_weights(Restraint& r, R8 del1, R8 del2) {
  const R8 p1 = noe_ppm1()[r.n - 1], p2 = noe_ppm2()[r.n - 1];
  if (del1 * del2 == 0.0 || !known(p1) || !known(p2)) return;
  for (SlotPair& q : r.pairs) {
    const R8 sa = shift_of(q.a), sb = shift_of(q.b);
    // A pair with an unknown shift keeps weight 1, the same as a perfect match, so missing data
    // does not lower it.
    if (known(sa) && known(sb))
      q.w = std::exp(-((sa - p1) * (sa - p1) / (del1 * del1) + (sb - p2) * (sb - p2) / (del2 * del2)));
  }
}

// Runs over all pairs, not just the first k; shift_agreement and table divide by it to get shares.
R8 total_of(const Restraint& r) {
  R8 t = 0.0;
  for (const SlotPair& q : r.pairs) t += q.w * q.c;
  return t;
}

// How well the shifts predicted from the weighted pairs fit the peak.
R8 shift_agreement(const Restraint& r, R8 del1, R8 del2) {
  const R8 p1 = noe_ppm1()[r.n - 1], p2 = noe_ppm2()[r.n - 1];
  const SlotPair& first = r.pairs.front();
  // 0 also stands for a fit that cannot be judged; a perfect fit gives 1.
  if (!known(shift_of(first.a)) || !known(shift_of(first.b)) || !known(p1) || !known(p2)) return 0.0;
  if (del1 == 0.0 || del2 == 0.0) return 0.0;
  const R8 t = total_of(r);
  R8 s1 = 0.0, s2 = 0.0;
  // Each predicted shift is a mean weighted by the shares w*c/t: shares 0.75 and 0.25 with shifts
  // 8.0 and 7.0 predict 7.75.
  for (const SlotPair& q : r.pairs) {
    s1 += q.w * q.c / t * shift_of(q.a);
    s2 += q.w * q.c / t * shift_of(q.b);
  }
  return std::exp(-((s1 - p1) * (s1 - p1) / (del1 * del1) + (s2 - p2) * (s2 - p2) / (del2 * del2)));
}

bool same_residue(I8 x, I8 y) { return cmtf.SEGID[x] == cmtf.SEGID[y] && cmtf.RESID[x] == cmtf.RESID[y]; }

// Distinct residue pairs among pairs 1..k, in either orientation.
I8 possibilities(const Restraint& r) {
  // With ALL, atom pairs are counted instead of residue pairs.
  if (cnoe.qiro_list_selection == Name4("ALL") || r.k <= 1) return r.k;
  // The 1 is for the last pair, which the loop does not visit; an earlier pair counts only if no
  // later one joins the same residues. Residue pairs 10-20, 20-10 and 10-30 give 2.
  I8 p = 1;
  for (I8 i = 0; i + 1 < r.k; ++i) {
    const SlotPair& a = r.pairs[static_cast<std::size_t>(i)];
    bool later = false;
    for (I8 j = i + 1; j < r.k && !later; ++j) {
      const SlotPair& b = r.pairs[static_cast<std::size_t>(j)];
      later = (same_residue(a.a, b.a) && same_residue(a.b, b.b)) || (same_residue(a.a, b.b) && same_residue(a.b, b.a));
    }
    if (!later) ++p;
  }
  return p;
}

// The two sides are tested apart, so one pair may satisfy from and another to.
bool selected(const Restraint& r, const I8* from, const I8* to) {
  const auto any = [&](const I8* flags, bool first) {
    for (I8 j = 0; j < r.k; ++j) {
      const SlotPair& q = r.pairs[static_cast<std::size_t>(j)];
      if (flags[(first ? q.a : q.b) - 1] != 0) return true;
    }
    return false;
  };
  return (any(from, true) && any(to, false)) || (any(from, false) && any(to, true));
}

// ---- output --------------------------------------------------------------------------

void table_header() {
  print(" X peakno     assignment 1        assignment 2   d_ave    volume lower upper    Hppm1    Hppm2    Pppm1"
        "    Pppm2    Contr Nps");
}

Name4 shown_name(I8 atom, const I8* eq) {
  const Pseudo p = psunam(atom, eq);
  return p.usable ? p.name : cmtf.NAME[atom];
}

// One row for each of the first k pairs, with p and the restraint's own values repeated. The
// shares are taken over all pairs, so the printed ones can add up to less than 1.
void table(const Restraint& r, std::string_view marker, I8 p, const I8* eq) {
  const I8 m = r.n - 1;
  const R8 t = total_of(r);
  const R8 d = noe_distance()[m];
  for (I8 j = 0; j < r.k; ++j) {
    const SlotPair& q = r.pairs[static_cast<std::size_t>(j)];
    const Name4 na = shown_name(q.a, eq), nb = shown_name(q.b, eq);
    print(ffmt("(A,I5,8(1X,A),F6.2,E10.3,2F6.2,4F9.3,2E10.3,I4)",
               {marker, noe_peak()[m], cmtf.SEGID[q.a].view(), cmtf.RESID[q.a].view(), cmtf.RESNAME[q.a].view(),
                na.view(), cmtf.SEGID[q.b].view(), cmtf.RESID[q.b].view(), cmtf.RESNAME[q.b].view(), nb.view(), slot_distance(q.c, r.h), noe_volume()[m], d - noe_lower_error()[m],
                d + noe_upper_error()[m], shift_of(q.a), shift_of(q.b), noe_ppm1()[m], noe_ppm2()[m],
                q.w * q.c / t, q.w, p}));
  }
}

void numbers(I8 n) {
  const I8 m = n - 1;
  print(ffmt("(1X,3F10.3,A,I5,2(A,E12.5),2(A,F10.3))",
             {noe_distance()[m], noe_lower_error()[m], noe_upper_error()[m], std::string_view(" peak "), noe_peak()[m],
              std::string_view(" weight "), noe_weight()[m], std::string_view(" volume "), noe_volume()[m],
              std::string_view(" ppm1 "), noe_ppm1()[m], std::string_view(" ppm2 "), noe_ppm2()[m]}));
}

// The distinct atoms of one side of pairs 1..k, highest first, joined by OR.
void union_of(const Restraint& r, bool first, const I8* eq) {
  std::vector<I8> atoms;
  for (I8 j = 0; j < r.k; ++j) atoms.push_back(first ? r.pairs[static_cast<std::size_t>(j)].a : r.pairs[static_cast<std::size_t>(j)].b);
  std::sort(atoms.begin(), atoms.end(), std::greater<>());
  // unique drops only equal neighbours, so it relies on the sort before it.
  atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (i > 0) print("  OR ");
    rxwra2(atoms[i], eq);
  }
}

// Joining each side on its own also admits cross pairs: 1-2 and 3-4 become (1 or 3) with (2 or 4),
// which includes 1-4. alternatives_text keeps the pairs apart.
void restraint_text(const Restraint& r, const I8* eq) {
  print(" ASSI (");
  union_of(r, true, eq);
  print(" )(");
  union_of(r, false, eq);
  print(" )");
  numbers(r.n);
}

void alternatives_text(const Restraint& r, const I8* eq) {
  const std::string peak = fI(noe_peak()[r.n - 1], 5);
  for (I8 j = 0; j < r.k; ++j) {
    const SlotPair& q = r.pairs[static_cast<std::size_t>(j)];
    print(std::string(j == 0 ? " ASSI {" : " OR {") + peak + "}");
    rxwra2(q.a, eq);
    rxwra2(q.b, eq);
    // The numbers hold for the whole restraint, so they follow the first alternative only.
    if (j == 0) numbers(r.n);
  }
}

// amblis has already turned the test set into partition 0, so it is shown under VIOL. An unknown
// disposition shows nothing.
bool disposition_shows(const Name4& disposition, I8 partition) {
  if (disposition == Name4("ALL")) return true;
  if (disposition == Name4("VIOL")) return partition == 0;
  return disposition == Name4("SATI") && partition != 0;
}

// The restraint's taken pairs; false after a fatal size report.
bool collect(Restraint& r, I8& slot, const I8* eq) {
  const R8* sum = hp<R8>(inoe.qiro_distance_sum);
  const I8* flag = hp<I8>(inoe.qiro_distance_flag);
  const I8 cls = noe_class()[r.n - 1];
  const R8 mono = static_cast<R8>(noe_class_monomers(cls));
  bool failed = false;
  for_each_slot(r.n, eq, [&](I8 a, I8 b) {
    // for_each_slot cannot be stopped from inside, so after a failure the remaining calls do
    // nothing.
    if (failed) return;
    // The slot is counted before its flag is read: closed pairs occupy slots too, and leaving them
    // out would match later pairs to the wrong entries.
    if (++slot > inoe.qiro_distance_count) {
      wrndie(-5, "AMBLIS", "programming error: MATDIM");
      failed = true;
      return;
    }
    if (flag[slot - 1] <= 0) return;
    if (static_cast<I8>(r.pairs.size()) >= inoe.qiro_max_selections) {
      wrndie(-5, "AMBLIS", "programming error: MAXSEL");
      failed = true;
      return;
    }
    r.pairs.push_back({sum[slot - 1] / mono, 1.0, a, b});
  });
  return !failed;
}

}  // namespace

void amblis(const ListRequest& q) {
  bool header = false;
  I8 slot = 0;
  Restraint r;
  for (I8 n = 1; n <= noe_count(); ++n) {
    const I8 m = n - 1, cls = noe_class()[m];
    r.n = n;
    r.h = noe_class_avexponent(cls);
    r.partition = noe_partition()[m] == noe_test_set() ? 0 : noe_partition()[m];
    r.pairs.clear();
    if (!collect(r, slot, q.equivalent)) return;
    // An empty restraint is reported in every mode, and its stored figure of merit stays as it
    // was.
    if (r.pairs.empty()) {
      outln(" %AMBLIS-ERR: problem with restraint " + fI(n, 8) + fI(noe_peak()[m], 8));
      continue;
    }
    // The header comes with the first restraint that has pairs, even if the filters below then
    // leave the table without rows.
    if (q.mode == Name4("LIST") && !header) {
      table_header();
      header = true;
    }
    shift_weights(r, q.del1, q.del2);
    // partial_count takes pairs from the front, so this order decides which are kept; without the
    // sort they stay in slot order.
    if (q.sort && r.pairs.size() > 1) sort_pairs(r.pairs);
    // Stored before the class and selection filters and computed from all collected pairs, not
    // just the first k.
    qiro_figure_of_merit()[m] = shift_agreement(r, q.del1, q.del2);
    r.k = partial_count(r.pairs, r.h);
    // A restraint that is not excluded keeps its leading pair even when none is near enough. An
    // excluded one is dropped below, as is the -1 from a negative cutoff.
    if (r.k == 0 && r.partition != 0) {
      outln(" %AMBLIS-ERR: no distance < ambcut, one kept, at " + fI(n, 8) + fI(noe_peak()[m], 8));
      r.k = 1;
    }
    if (r.k < 1) continue;
    const I8 p = possibilities(r);
    if (cls != q.cls || !selected(r, q.from, q.to)) continue;
    // Both limits are inclusive.
    if (p < inoe.qiro_min_possibilities || p > inoe.qiro_max_possibilities) continue;
    if (q.mode == Name4("LIST")) table(r, r.partition == 0 ? " - " : " + ", p, q.equivalent);
    else if (q.mode == Name4("REST") && disposition_shows(q.disposition, r.partition)) restraint_text(r, q.equivalent);
    else if (q.mode == Name4("OR-R") && disposition_shows(q.disposition, r.partition))
      alternatives_text(r, q.equivalent);
  }
}

}  // namespace qvx
