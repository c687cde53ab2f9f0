// PARAmeter REDUce: atom-based bonded values to type-based parameter entries.
#include "engine/energy/reduce.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/learn.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 PI = 3.1415926535898;
constexpr R8 TWOPI = 6.2831853071796;
// Marks an entry that has not taken a periodicity yet; add_torsion replaces it with that of the
// first term.
constexpr I8 PERIOD_UNKNOWN = -9999;

// One kind: its interactions in the structure store and its parameter table.
struct Kind {
  I8 slot;
  I8 table;
  int ncol;
  I8 n;
  const I8* at[4];
  Name4* cols[4];
  // A reference to the count in the parameter store: raising it in map_entries lengthens the table
  // itself, while n is a copy made by kind_of.
  I8& nentry;
  I8 cap;
  const char* capmsg;
  const char* noun;
};

// Unused columns of bonds and angles are null, so loops over at and cols must stop at ncol.
Kind kind_of(int k) {
  switch (k) {
    case 0:
      return {BOND, PAR_BOND, 2, imtf.NBOND, {imtf.BOND1, imtf.BOND2, nullptr, nullptr},
              {cpara.BONDPARI, cpara.BONDPARJ, nullptr, nullptr}, ipara.NBONDPAR, MAXCB, "MAXCB exceeded.", "bond"};
    case 1:
      return {ANGL, PAR_ANGLE, 3, imtf.NTHETA, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3, nullptr},
              {cpara.ANGLPARI, cpara.ANGLPARJ, cpara.ANGLPARK, nullptr}, ipara.NANGLPAR, MAXCT, "MAXCT exceeded.",
              "angle"};
    case 2:
      return {DIHE, PAR_DIHE, 4, imtf.NPHI, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4},
              {cpara.DIHEPARI, cpara.DIHEPARJ, cpara.DIHEPARK, cpara.DIHEPARL}, ipara.NDIHEPAR, MAXCP,
              "MAXCP exceeded.", "dihedral"};
    default:
      return {IMPR, PAR_IMPR, 4, imtf.NIMPHI, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4},
              {cpara.IMPRPARI, cpara.IMPRPARJ, cpara.IMPRPARK, cpara.IMPRPARL}, ipara.NIMPRPAR, MAXCI,
              "MAXCI exceeded.", "improper"};
  }
}

bool torsion(const Kind& k) { return k.ncol == 4; }

// The type-based values of a kind brought up to date; the recompute flag stays
// raised because the entries are about to change.
void lookup(const Kind& k) {
  // Has to come before map_entries clears entries, because the sums are formed from the
  // per-interaction values and those can no longer be fetched from a cleared entry.
  switch (k.table) {
    case PAR_BOND: if (upcod.UPBOND) bonded_lookup_bond(); upcod.UPBOND = 1; break;
    case PAR_ANGLE: if (upcod.UPANGL) bonded_lookup_angle(); upcod.UPANGL = 1; break;
    case PAR_DIHE: if (upcod.UPDIHE) bonded_lookup_dihe(); upcod.UPDIHE = 1; break;
    default: if (upcod.UPIMPR) bonded_lookup_impr(); upcod.UPIMPR = 1; break;
  }
}

// Every atom of the interaction must be selected. Atom numbers start at 1 and flags at 0, and a
// number outside the structure rules the interaction out.
bool selected(const Kind& k, I8 e, const I8* flags) {
  for (int a = 0; a < k.ncol; ++a) {
    const I8 i = k.at[a][e];
    if (i < 1 || i > imtf.NATOM || flags[i - 1] != 1) return false;
  }
  return true;
}

// Canonical key of interaction e, as the table's columns.
void interaction_key(const Kind& k, I8 e, Name4* t) {
  // The orientation makes the key independent of the direction in which the structure lists the
  // atoms, so H-C and C-H share one entry. For an angle only the outer names can change places.
  for (int a = 0; a < k.ncol; ++a) t[a] = cmtf.CHEMICAL[k.at[a][e]];
  if (k.table == PAR_BOND) orient_bond(t[0], t[1]);
  else if (k.table == PAR_ANGLE) orient_angle(t[0], t[2]);
  else if (k.table == PAR_DIHE) orient_dihe(t[0], t[1], t[2], t[3]);
  else orient_impr(t[0], t[1], t[2], t[3]);
}

// Must build the same text as entry_key, since map_entries looks up and compares one against the
// other.
std::string key_text(const Name4* t, int n) {
  std::string s;
  for (int a = 0; a < n; ++a) s.append(t[a].view());
  return s;
}

std::string entry_key(const Kind& k, I8 entry) {
  std::string s;
  for (int a = 0; a < k.ncol; ++a) s.append(k.cols[a][entry].view());
  return s;
}

// The order counts: the same four atoms listed in reverse start a new run.
bool same_atoms(const Kind& k, I8 e, I8 f) {
  for (int a = 0; a < k.ncol; ++a)
    if (k.at[a][e] != k.at[a][f]) return false;
  return true;
}

// Sets the columns to zero because add_values uses them as running sums. An entry may be cleared
// several times during mapping, which does no harm as summing starts only after that pass.
void clear_entry(const Kind& k, I8 x) {
  switch (k.table) {
    case PAR_BOND: para.BONDPARLEN[x] = para.BONDPARFORCE[x] = 0.0; break;
    case PAR_ANGLE:
      para.ANGLPARTHETA[x] = para.ANGLPARFORCE[x] = para.ANGLPARUBDIST[x] = para.ANGLPARUBFORCE[x] = 0.0;
      break;
    case PAR_DIHE:
      para.DIHEPARPHASE[x] = para.DIHEPARFORCE[x] = 0.0;
      ipara.DIHEPARPERIOD[x] = PERIOD_UNKNOWN;
      break;
    default:
      para.IMPRPARPHASE[x] = para.IMPRPARFORCE[x] = 0.0;
      ipara.IMPRPARPERIOD[x] = PERIOD_UNKNOWN;
      break;
  }
}

// Mapping pass: the entry of every selected interaction (0: none), creating
// the missing ones. A run of terms on the same four atoms maps to consecutive
// entries of its key.
std::vector<I8> map_entries(const Kind& k, const I8* flags, bool overwrite, I8& created) {
  std::vector<I8> entry(static_cast<std::size_t>(k.n) + 1, 0);
  std::unordered_map<std::string, I8> first;
  first.reserve(static_cast<std::size_t>(k.nentry) * 2 + 16);
  // Going downwards leaves the lowest entry of each key in the map: if 7, 8 and 9 share a key, 7
  // is written last and stays. Together with the order made by parsort this lets a run be
  // addressed as first entry plus offset.
  for (I8 x = k.nentry; x >= 1; --x) first[entry_key(k, x)] = x;
  const I8 norig = k.nentry;
  I8 run = 0;
  for (I8 e = 1; e <= k.n; ++e) {
    // The offset of the term within its run of equal atoms; bonds and angles keep 0. Three terms
    // on one quartet whose key starts at entry 7 map to 7, 8 and 9, and the next quartet of the
    // same types starts at 7 again, so its terms are averaged with the matching ones.
    run = (torsion(k) && e > 1 && same_atoms(k, e, e - 1)) ? run + 1 : 0;
    if (!selected(k, e, flags)) continue;
    Name4 t[4];
    interaction_key(k, e, t);
    const std::string key = key_text(t, k.ncol);
    const auto it = first.find(key);
    const I8 x = it == first.end() ? 0 : it->second + run;
    // A run longer than the entries of its key gets new entries rather than a neighbour's.
    if (x >= 1 && x <= k.nentry && entry_key(k, x) == key) {
      entry[static_cast<std::size_t>(e)] = x;
      if (overwrite && x <= norig) clear_entry(k, x);
      continue;
    }
    if (k.nentry >= k.cap) {
      wrndie(-1, "REDUCE", k.capmsg);
      continue;  // the interaction stays unmapped; no entry is written past the table
    }
    // New entries go to the end, so the table may be out of key order until the next parsort, and
    // parfind depends on that order.
    const I8 y = ++k.nentry;
    for (int a = 0; a < k.ncol; ++a) k.cols[a][y] = t[a];
    clear_entry(k, y);
    // Does nothing if the key is already known, so later runs still start at its first entry.
    first.emplace(key, y);
    entry[static_cast<std::size_t>(e)] = y;
    ++created;
  }
  return entry;
}

// Phase p of a torsion taken next to the entry's running mean.
R8 near_mean(R8 p, R8 sum, I8 counted) {
  // Phases are periodic, and without the shift the mean of 3.1 and -3.1 would be 0. Here the
  // second differs from the mean by 6.2, more than half a turn, and becomes about 3.183, which
  // gives a mean of about 3.142. For the first term the mean counts as 0.
  const R8 m = counted > 0 ? sum / static_cast<R8>(counted) : 0.0;
  if (std::abs(m - p) > PI) p += std::copysign(TWOPI, m - p);
  return p;
}

void add_torsion(const Kind& k, I8 e, I8 x, I8 counted, bool stat) {
  const bool dihe = k.table == PAR_DIHE;
  R8& phase = dihe ? para.DIHEPARPHASE[x] : para.IMPRPARPHASE[x];
  R8& force = dihe ? para.DIHEPARFORCE[x] : para.IMPRPARFORCE[x];
  I8& period = dihe ? ipara.DIHEPARPERIOD[x] : ipara.IMPRPARPERIOD[x];
  // The phase column still holds the sum at this point, which is what near_mean expects. The
  // shifted phase is also the one squared below, so mean and spread refer to the same branch.
  const R8 p = near_mean(dihe ? mtf.DIHEPH[e] : mtf.IMPRPH[e], phase, counted);
  phase += p;
  force += stat ? p * p : (dihe ? mtf.DIHEFC[e] : mtf.IMPRFC[e]);
  const I8 per = dihe ? imtf.DIHEPER[e] : imtf.IMPRPER[e];
  if (period == PERIOD_UNKNOWN) {
    period = per;
  } else if (period != per) {
    // The mismatch is only reported: the entry keeps the periodicity of its first term, and the
    // phase and force of this one are already in the sums.
    std::string line = dihe ? " %REDUce-ERR: incompatible dihedral periodicities for types "
                            : " %REDUce-ERR: incompatible improper periodicities for types ";
    for (int a = 0; a < 4; ++a) {
      if (a > 0) line += ' ';
      line.append(cmtf.CHEMICAL[k.at[a][e]].trimmed());
    }
    outln(line);
  }
}

// The entry's own columns serve as accumulators. In STATistics mode the force column collects
// squares of the equilibrium value instead of force constants, and finish depends on that.
void add_values(const Kind& k, I8 e, I8 x, I8 counted, bool stat) {
  switch (k.table) {
    case PAR_BOND:
      para.BONDPARLEN[x] += mtf.BONDEQ[e];
      para.BONDPARFORCE[x] += stat ? mtf.BONDEQ[e] * mtf.BONDEQ[e] : mtf.BONDFC[e];
      break;
    case PAR_ANGLE:
      para.ANGLPARTHETA[x] += mtf.ANGLEQ[e];
      para.ANGLPARUBDIST[x] += mtf.UBEQ[e];
      para.ANGLPARFORCE[x] += stat ? mtf.ANGLEQ[e] * mtf.ANGLEQ[e] : mtf.ANGLFC[e];
      para.ANGLPARUBFORCE[x] += stat ? mtf.UBEQ[e] * mtf.UBEQ[e] : mtf.UBFC[e];
      break;
    default: add_torsion(k, e, x, counted, stat); break;
  }
}

// Mean and, in STATistics mode, the constant of the spread, in place.
void finish(R8& value, R8& force, R8 n, bool stat) {
  // The mean has to be ready before the last step, which takes the mean square minus the squared
  // mean. Lengths 1.0 and 1.2 leave sums 2.2 and 2.44, then 1.1 and 1.22, and a variance of 0.01
  // goes to lrnforce.
  value /= n;
  force /= n;
  if (stat) force = lrnforce(force - value * value);
}

void finish_entry(const Kind& k, I8 x, R8 n, bool stat) {
  switch (k.table) {
    case PAR_BOND: finish(para.BONDPARLEN[x], para.BONDPARFORCE[x], n, stat); break;
    case PAR_ANGLE: {
      finish(para.ANGLPARTHETA[x], para.ANGLPARFORCE[x], n, stat);
      R8& d = para.ANGLPARUBDIST[x];
      R8& f = para.ANGLPARUBFORCE[x];
      d /= n;
      f /= n;
      // Without Urey-Bradley distances there is no spread to learn from.
      if (stat && std::abs(d) > 1e-10 && std::abs(f) > 1e-10) f = lrnforce(f - d * d);
      break;
    }
    case PAR_DIHE: finish(para.DIHEPARPHASE[x], para.DIHEPARFORCE[x], n, stat); break;
    default: finish(para.IMPRPARPHASE[x], para.IMPRPARFORCE[x], n, stat); break;
  }
}

void reduce_kind(const Kind& k, const I8* flags, const ReduceOptions& opt) {
  lookup(k);
  // Taken before the mapping, which raises the count; entries above norig are the new ones.
  const I8 norig = k.nentry;
  I8 created = 0;
  const std::vector<I8> entry = map_entries(k, flags, opt.overwrite, created);
  if (created > 0) outln(" REDUCE: creating " + fI(created, 4) + " new " + k.noun + " parameters");
  // Sized after the mapping so that it covers the new entries too.
  std::vector<I8> counter(static_cast<std::size_t>(k.nentry) + 1, 0);
  for (I8 e = 1; e <= k.n; ++e) {
    const I8 x = entry[static_cast<std::size_t>(e)];
    // Without OVERwrite an interaction that maps to an existing entry adds nothing, and only new
    // entries are averaged.
    if (x < 1 || (x <= norig && !opt.overwrite)) continue;
    I8& c = counter[static_cast<std::size_t>(x)];
    add_values(k, e, x, c, opt.stat);
    ++c;
  }
  for (I8 x = 1; x <= k.nentry; ++x) {
    const I8 c = counter[static_cast<std::size_t>(x)];
    // An entry that received no values keeps what it had, and the division by zero is avoided.
    if (c > 0) finish_entry(k, x, static_cast<R8>(c), opt.stat);
  }
}

}  // namespace

void redrun(const I8* flags, const ReduceOptions& opt) {
  // Brings equal keys together, which map_entries needs for its offsets. It also comes before
  // kind_of reads the counts.
  parsort();
  for (int kk = 0; kk < 4; ++kk) {
    const Kind k = kind_of(kk);
    if (qterm(k.slot)) reduce_kind(k, flags, opt);
  }
}

// The PARAmeter statement's work arrays of fixed length are not used: the
// entry indices and counters are sized to the interactions and entries at hand.
void parredu(I8* flags, I8*, I8*) {
  const I8 natom = imtf.NATOM;
  std::fill_n(flags, natom, I8{1});
  I8 nsel = natom;
  ReduceOptions opt;
  constexpr std::string_view P = "REDUCE>";
  run_block(P, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-parameter-reduce");
    } else if (wdis("?")) {
      outln(" Number of selected atoms=" + fI(nsel, 6) + "   OVERwrite=" + (opt.overwrite ? "T" : "F") +
            "   MODE=" + (opt.stat ? "STAT" : "AVER"));
    } else if (wd4("SELE")) {
      // A negative result of the selection counts as no atoms.
      nsel = std::max<I8>(parsel(flags, nullptr), 0);
    } else if (wd4("MODE")) {
      Name4 w;
      // The current mode is the preset for the prompt. An answer other than STAT selects plain
      // averaging.
      w.set(opt.stat ? "STAT" : "AVER");
      nexta4("MODE=", w);
      opt.stat = w.view() == "STAT";
    } else if (wd4("OVER")) {
      nextlo("OVERwrite=", opt.overwrite);
    } else {
      return false;
    }
    return true;
  });
  // The reduction runs once, after the block has been read, so the order of its options does not
  // matter and the last setting of each holds.
  redrun(flags, opt);
}

}  // namespace qvx
