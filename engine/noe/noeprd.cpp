// NOE PREDict: averaged distances between the atom groups of the current
// structure (MODE TOPO, which leaves the database empty), or new distances and
// bounds for the working-set restraints from the current structure, written
// as a restraint list that NOE ASSIgn reads back.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/noeops.hpp"
#include "engine/core/services.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Reads the PREDict block into one settings record, then takes one of two paths. MODE TOPO erases
// the restraint database, sets class 1 to plain averaging and runs a single scratch restraint over
// pairs of atom groups, printing those within the cutoffs. Any other mode keeps the database,
// measures each usable working-set restraint, may replace its target and bounds, and writes it if
// an output file was named. Both paths take their distances from the energy term in analysis mode
// through pickc.GEOM.
constexpr I8 MBOUNDS = 10;        // boundaries of the bins mode, the leading 0.0 included
constexpr R8 SHORTEST = 1.6;      // no predicted distance or lower bound below this
constexpr I8 OUTPUT_NAME = 264;   // characters of the OUTPut file name

void print(std::string_view line) { unitln(printunit(), line); }

// The cutoffs matter to MODE TOPO only; the bounds, error fractions, flags and output name matter
// to the other modes only. An error fraction of zero or less is off, which leaves the bins of
// `bounds` in use.
struct Settings {
  Name4 mode;
  R8 cuton = 0.0, cutoff = 10.0;
  I8 to = 0, from = 0;  // selected atoms
  std::vector<R8> bounds{0.0};
  R8 scramble = 0.0, bsym = 0.0, bunsym = 0.0;
  bool unique = false, bypass = false;
  std::string output;
};

I8 select(I8* flags) {
  // The old flags, initially all atoms, are cleared before the new selection is made.
  std::fill_n(flags, std::max<I8>(imtf.NATOM, 0), I8{0});
  I8 count = 0;
  // The coordinate arrays count atoms from 1 while flags start at index 0, hence the + 1.
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  return std::max<I8>(count, 0);
}

void add_bound(Settings& s) {
  R8 v = 0.0;
  nextf("BOUNdary=", v);
  if (std::fabs(v) < 1e-10) return;  // 0.0 leads the list already
  // Nine values fit beside the leading 0.0. A further one is reported and then takes the place of
  // the value entered last, as the list is not sorted until noepd2.
  if (static_cast<I8>(s.bounds.size()) < MBOUNDS) {
    s.bounds.push_back(v);
    return;
  }
  wrndie(-5, "NOEPRD>", "maximum number of bounds (MBOUNDS) exceeded.");
  s.bounds.back() = v;
}

void read_block(Settings& s, I8* to, I8* from) {
  constexpr std::string_view B = "PREDict>";
  run_block(B, [&] {
    if (wd4("HELP")) qvxhelp("qvx-noe-predict");
    else if (wdis("TO")) s.to = select(to);
    else if (wd4("FROM")) s.from = select(from);
    else if (wdn("CUTON", 5)) nextf("CUTON=", s.cuton);
    else if (wdn("CUTOF", 5)) nextf("CUTOFf=", s.cutoff);
    else if (wd4("MODE")) nexta4("MODE=", s.mode);
    else if (wdn("BSYMM", 5)) nextf("BSYMMetry=", s.bsym);
    else if (wdn("BUNSYM", 6)) nextf("BUNSYMetry=", s.bunsym);
    else if (wd4("BOUN")) add_bound(s);
    else if (wd4("SCRA")) nextf("SCRAmble=", s.scramble);
    else if (wd4("UNIQ")) nextlo("UNIQue=", s.unique);
    else if (wd4("BYPA")) nextlo("BYPAss=", s.bypass);
    else if (wd4("OUTP")) nextfi("OUTPut=", s.output, OUTPUT_NAME);
    else return false;
    return true;
  });
}

// ---- MODE TOPO ------------------------------------------------------------------------

std::string atom_line(I8 i) {
  std::string s(9, ' ');
  for (const Name4* w : {&cmtf.SEGID[i], &cmtf.RESID[i], &cmtf.RESNAME[i], &cmtf.NAME[i]})
    s += " " + std::string(w->view());
  return s;
}

// Class 1 as the plain R-6 average of its one restraint.
void plain_class_one() {
  // These settings keep the printed value a plain average of the current structure: time and
  // running averages are off, and the averaging matches the <R^-6> label in the output.
  inoe.clsave[1] = AVE_R6;
  inoe.clspot[1] = POT_BIHA;
  inoe.clmono[1] = 1;
  noe.clscal[1] = 1.0;
  cnoe.cltave[1].set("OFF");
  cnoe.clrave[1].set("OFF");
  cnoe.clforc[1].set("CONS");
  inoe.cltau[1] = 1000;
  inoe.cltaex[1] = inoe.clraex[1] = 3;
}

// One restraint between the flagged atoms of two groups, evaluated over and
// over with arrays sized once for the largest pair of groups.
struct GroupPair {
  std::vector<I8> first, second;
  // The end arrays hold cumulative ends: entry 0 is 0 and entry 1 closes the only slice. altend
  // thus describes one alternative, and fill sets entry 1 of the atom ends to the group's atom
  // count.
  I8 altend[2] = {0, 1}, at1end[2] = {0, 0}, at2end[2] = {0, 0}, cls = 1, nav = 1, cvp = -1;
  R8 tav = 1.0, rav = 1.0, d = 1.0, low = 1.0, high = 1.0, weight = 1.0;
  std::vector<R8> wx, wy, wz;

  // The table only points into this object, so it must not outlive it. It is rebuilt for each
  // distance because fill may have changed the lists.
  NoeTable table() {
    NoeTable t;
    t.count = 1;
    t.altend = altend, t.at1end = at1end, t.at2end = at2end;
    t.atlst1 = first.data(), t.atlst2 = second.data();
    t.noecls = &cls, t.noetav = &tav, t.noerav = &rav, t.noenav = &nav;
    t.noedis = &d, t.noelow = &low, t.noehig = &high, t.noewgt = &weight, t.noecvp = &cvp;
    return t;
  }
  void fill(std::vector<I8>& list, I8* end, I8 g, const I8* flags) {
    list.clear();
    // The atoms of group g run from GROUPBASE[g] + 1 to GROUPBASE[g + 1]. Bases of 4 and 7 give
    // atoms 5, 6 and 7, whose flags are at 4, 5 and 6.
    for (I8 a = imtf.GROUPBASE[g] + 1; a <= imtf.GROUPBASE[g + 1]; ++a)
      if (flags[a - 1] != 0) list.push_back(a);
    end[1] = static_cast<I8>(list.size());
  }
  R8 distance() {
    R8 e = 0.0;
    // The target and bounds of 1.0 are only fillers here; the result is the analysed distance, and
    // the energy is dropped.
    enoe2(e, "ANAL", 1, wx.data(), wy.data(), wz.data(), table());
    return pickc.GEOM;
  }
};

I8 flagged(I8 g, const I8* flags) {
  I8 n = 0;
  for (I8 a = imtf.GROUPBASE[g] + 1; a <= imtf.GROUPBASE[g + 1]; ++a) n += flags[a - 1] != 0;
  return n;
}

void noepre(const Settings& s, const I8* to, const I8* from) {
  if (inoe.noenum > 0) print(" NOEPRD-warning: NOE restraints database erased.");
  // The database is emptied before class 1 is changed, so no stored restraint is left under the
  // replaced settings.
  noehp(0);
  plain_class_one();
  const I8 ng = imtf.NGRP;
  std::vector<I8> nto(static_cast<std::size_t>(ng) + 1), nfrom(static_cast<std::size_t>(ng) + 1);
  I8 most_to = 0, most_from = 0;
  for (I8 g = 1; g <= ng; ++g) {
    nto[g] = flagged(g, to), nfrom[g] = flagged(g, from);
    most_to = std::max(most_to, nto[g]), most_from = std::max(most_from, nfrom[g]);
  }
  GroupPair p;
  p.first.reserve(static_cast<std::size_t>(most_to));
  p.second.reserve(static_cast<std::size_t>(most_from));
  // The largest TO count times the largest FROM count covers any pair of groups, so the work
  // arrays are never resized inside the double loop.
  const std::size_t work = static_cast<std::size_t>(std::max<I8>(most_to * most_from, 2));
  p.wx.resize(work), p.wy.resize(work), p.wz.resize(work);
  for (I8 i = 1; i <= ng; ++i) {
    if (nto[i] == 0) continue;
    p.fill(p.first, p.at1end, i, to);
    for (I8 j = 1; j <= ng; ++j) {
      // When both groups hold atoms of both selections, the pair would turn up twice, so only i <
      // j is kept: 2-5 is evaluated and 5-2 skipped. The same test drops a group paired with
      // itself.
      if (nfrom[j] == 0 || (nfrom[i] > 0 && nto[j] > 0 && i >= j)) continue;
      p.fill(p.second, p.at2end, j, from);
      const R8 r = p.distance();
      // Both limits are exclusive: with the defaults, a distance of exactly 10.0 is not listed.
      if (!(s.cuton < r && r < s.cutoff)) continue;
      print(" ========================================");
      print(" set-i-atoms");
      for (I8 a : p.first) print(atom_line(a));
      print(" set-j-atoms");
      for (I8 a : p.second) print(atom_line(a));
      print(" ( ( <R^-6> )^-1/6 )        =        " + fF(r, 8, 3));
    }
  }
  noeres();
}

// ---- the other modes ----------------------------------------------------------------------

struct Bounds {
  // low and high are offsets from d, not absolute distances: the allowed range is d - low to d +
  // high. r is the distance shown in the written comment.
  R8 d, low, high, r;
};

Bounds predicted(const Settings& s, R8 r) {
  // BSYMmetry wins when both error fractions are positive. With r = 3.0 and a fraction of 0.1 the
  // target is 3.0 and both offsets are 0.3.
  if (s.bsym > 0.0) {
    r = std::max(r, SHORTEST);
    return {r, r * s.bsym, r * s.bsym, r};
  }
  if (s.bunsym > 0.0) {
    r = std::max(r, SHORTEST);
    const R8 e = r * s.bunsym;
    // The lower offset is cut so that d - low stays at 1.6 or more. With r = 2.0 and a fraction of
    // 0.3, e is 0.6 and 2.0 - 0.6 = 1.4 is too short, so low becomes 0.4 while high stays 0.6.
    return {r, r - e < SHORTEST ? r - SHORTEST : e, e, r};
  }
  const std::vector<R8>& b = s.bounds;
  std::size_t g = 0;
  // Finds the boundary nearest to r; a tie keeps the lower one, as the list is sorted ascending.
  for (std::size_t k = 1; k < b.size(); ++k)
    if (std::fabs(r - b[k]) < std::fabs(r - b[g])) g = k;
  // Normally this picks the upper edge of the bin holding r. With boundaries 0, 2.5, 3.5 and 5, r
  // = 3.2 stays at 3.5 and r = 3.8 moves on to 5. Closer to the boundary than SCRAmble, a random
  // draw decides instead, and only then is a random number used up.
  const bool next = s.scramble > std::fabs(r - b[g]) ? ggubfs() >= 0.5 : r >= b[g];
  if (next) g = std::min(g + 1, b.size() - 1);
  // Half the edge as target and as both offsets gives a range from 0 to the edge: 3.5 becomes 1.75
  // with offsets of 1.75.
  const R8 u = b[g] / 2.0;
  return {u, u, u, r};
}

// One atom set as selection lines; `lead` opens its first line.
void write_set(I8 unit, std::span<const I8> set, std::string_view lead) {
  for (std::size_t k = 0; k < set.size(); ++k) {
    const I8 i = set[k];
    // The lead already holds two opening brackets, so the last atom closes both; each OR line
    // opens and closes its own. Quotes keep a blank segid as a word.
    unitln(unit, std::string(k == 0 ? lead : "      OR (segid ") + "\"" + std::string(cmtf.SEGID[i].view()) +
                     "\" and resid " + std::string(cmtf.RESID[i].view()) + " and name " +
                     std::string(cmtf.NAME[i].view()) + (k + 1 == set.size() ? "))" : ")"));
  }
}

void write_restraint(I8 unit, I8 n, const Bounds& b) {
  const NoeRange alt = noe_alternatives(n);
  if (alt.last > alt.first)
    print(" NOEPRD-warning: restraint of peak " + std::to_string(hp<I8>(inoe.noepek)[n - 1]) +
          " has OR alternatives; only its first is written.");
  unitln(unit, " ");
  write_set(unit, noe_first_set(alt.first), " ASSIgn ((segid ");
  write_set(unit, noe_second_set(alt.first), "        ((segid ");
  unitln(unit, ffmt("(A,3F10.4,A,F10.4,A)", {"    ", b.d, b.low, b.high, " { unchanged } { R=", b.r, "}"}));
}

bool unique_restraint(I8 n) {
  const NoeRange alt = noe_alternatives(n);
  return alt.first == alt.last && noe_first_set(alt.first).size() == 1 && noe_second_set(alt.first).size() == 1;
}

void noepd2(Settings& s) {
  I8 unit = 0;
  if (!s.output.empty()) {
    I8 err = 0;
    assfil(s.output, unit, "WRITE", "FORMATTED", err);
    // Leaves before any target or bound has been changed.
    if (err != 0) return;
  }
  // The nearest-boundary search steps to the next larger value, so the order of entry must not
  // matter.
  std::sort(s.bounds.begin(), s.bounds.end());
  print(" The following bounds will be used:");
  std::string line = " ";
  for (R8 b : s.bounds) line += fF(b, 8, 3);
  print(line);
  print(ffmt("(A,F8.3,A,L1,A,L1,A,F8.3,A,F8.3)", {" SCRAmbling=", s.scramble, "  UNIQue=", s.unique, "  BYPAss=",
                                                  s.bypass, " BSYMMetry_error=", s.bsym, " BUNSYMetry_error=",
                                                  s.bunsym}));
  const I8* cls = hp<I8>(inoe.noecls);
  R8 *d = hp<R8>(inoe.noedis), *lo = hp<R8>(inoe.noelow), *hi = hp<R8>(inoe.noehig);
  for (I8 c = 1; c <= inoe.nclass && inoe.noenum > 0; ++c) {
    if (!noe_single_distance_class(c, "NOEPD2", "PREDict not possible with POTEntial=SYMM, HIGH, or 3DPO"))
      continue;
    for (I8 n = 1; n <= inoe.noenum; ++n) {
      // A restraint without a distance is neither recomputed nor written.
      R8 r = 0.0;
      // Set 0 is the working set, so test-set restraints are neither changed nor written.
      if (cls[n - 1] != c || !noe_in_set(n, 0) || !noe_current_distance(n, r)) continue;
      Bounds b{d[n - 1], lo[n - 1], hi[n - 1], r};
      // BYPAss leaves all targets and bounds alone, and UNIQue leaves those of ambiguous
      // restraints alone. Such restraints are still written, with their old values and the new
      // distance.
      if (!s.bypass && (!s.unique || unique_restraint(n))) {
        b = predicted(s, r);
        d[n - 1] = b.d, lo[n - 1] = b.low, hi[n - 1] = b.high;
      }
      if (unit != 0) write_restraint(unit, n, b);
    }
  }
  if (unit != 0) {
    I8 err = 0;
    vclose(unit, "KEEP", err);
  }
}

}  // namespace

void noeprd(I8* flags1, I8* flags2) {
  Settings s;
  s.mode.set("TOPO");
  const I8 n = std::max<I8>(imtf.NATOM, 0);
  // Without a TO or FROM word, both selections cover all atoms.
  std::fill_n(flags1, n, I8{1});
  std::fill_n(flags2, n, I8{1});
  s.to = s.from = n;
  read_block(s, flags1, flags2);
  if (s.mode == Name4("TOPO")) noepre(s, flags1, flags2);
  else noepd2(s);
}

}  // namespace qvx
