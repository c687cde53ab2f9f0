// ANALyse_restraints: the distance slots, their accumulation over one
// structure or an ensemble, the partial-assignment rule, and the block that
// ends in an accumulation or a listing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/noe/qiro_slots.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "ANALyse_restraints>";
constexpr R8 SMALLEST = 1.0e-10;  // contributions below it would give infinite distances

// What the slots were counted for: a listing on slots of other restraints or
// groups would read sums under another numbering.
struct Stamp {
  // No count of restraints equals -1, so the stamp matches no database until ensure_slots has
  // filled it.
  I8 restraints = -1;
  std::uint64_t groups = 0;
};
Stamp stamp;

// Folds every atom's successor into one number, so that a regrouping shows, barring a collision,
// without a copy of the array being kept. The product wraps modulo 2^64, which is defined for
// unsigned values.
std::uint64_t groups_hash(const I8* eq) {
  std::uint64_t h = 1469598103934665603ull;
  for (I8 a = 0; a < imtf.NATOM; ++a) h = (h ^ static_cast<std::uint64_t>(eq[a])) * 1099511628211ull;
  return h;
}

// A counting pass that touches no slot. It uses the same for_each_slot walk as ambacc and
// restraint_pairs, and the slot numbers of all three agree only as long as that stays so.
// Restraints with 2, 3 and 1 slots give a total of 6 and a maximum of 3.
void alldsp(const I8* eq) {
  I8 total = 0, most = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    I8 m = 0;
    for_each_slot(n, eq, [&](I8, I8) { ++m; });
    total += m;
    most = std::max(most, m);
  }
  inoe.qiro_distance_count = total;
  inoe.qiro_max_selections = most;
  outln(" ALLDSP: making space for " + fI(total, 5) + " distances");
  outln(" ALLDSP: maximum number of selections " + fI(most, 5));
}

}  // namespace

// Existing slots are left alone, even when the groups have changed since; slots_current is the
// test for that. With no slots to make the sum pointer stays 0, so the next call counts and stamps
// again.
void ensure_slots(const I8* eq) {
  if (inoe.qiro_distance_sum != 0) return;
  alldsp(eq);
  const I8 n = inoe.qiro_distance_count;
  if (n > 0) {
    // Room for both arrays is requested in one call before either is allocated.
    const BlockGrowth both[] = {{-1, ireal8(n)}, {-1, integ4(n)}};
    grant_growth(both, "ALLHP");
    inoe.qiro_distance_sum = allhp(ireal8(n));
    inoe.qiro_distance_flag = allhp(integ4(n));
    std::fill_n(hp<R8>(inoe.qiro_distance_sum), n, 0.0);
    std::fill_n(hp<I8>(inoe.qiro_distance_flag), n, I8{1});
  }
  // The stamp is taken only when slots are counted, never on the early return, so it describes the
  // numbering the sums were made under.
  stamp = {noe_count(), groups_hash(eq)};
}

// Compares the number of restraints and the ring hash with the stamp. After a mismatch the caller
// must not index the slots, since the same slot number may now belong to another restraint.
bool slots_current(const I8* eq) {
  if (stamp.restraints == noe_count() && stamp.groups == groups_hash(eq)) return true;
  outln(" %ANALRS-ERR: restraints or equivalence groups changed since the distance slots were made; use RESE");
  wrndie(-5, "ANALRS", "distance slots out of date");
  return false;
}

namespace {

// ---- accumulation -------------------------------------------------------------------

struct Centre {
  R8 x = 0.0, y = 0.0, z = 0.0;
};
Centre centroid(const std::vector<I8>& members) {
  Centre c;
  for (const I8 u : members) c.x += coord.X[u], c.y += coord.Y[u], c.z += coord.Z[u];
  // group_members puts the starting atom in the list first, so the divisor is at least 1.
  const R8 s = 1.0 / static_cast<R8>(members.size());
  return {c.x * s, c.y * s, c.z * s};
}

// Works from the squared distance and so needs no square root: (d^2)^(-h/2) = d^-h. With
// differences 2, 2, 1 and h = 6 it is 9^-3 = 1/729, the same as 3^-6.
R8 power_term(R8 dx, R8 dy, R8 dz, R8 h) { return std::pow(dx * dx + dy * dy + dz * dz, -h / 2.0); }

// The slot's term r^-h: summed over the group members, or between the
// centroids under CENTer averaging. False on unknown coordinates.
bool slot_term(I8 a, I8 b, I8 cls, const I8* eq, R8& t) {
  const R8 h = noe_class_avexponent(cls);
  const std::vector<I8> ga = group_members(a, eq), gb = group_members(b, eq);
  if (noe_class_averaging(cls) == AVE_CENTER) {
    const Centre ca = centroid(ga), cb = centroid(gb);
    t = power_term(ca.x - cb.x, ca.y - cb.y, ca.z - cb.z, h);
    return true;
  }
  t = 0.0;
  // The terms are added and not divided by the number of pairs. Three members each 2 away from a
  // single partner give 3/64 at h = 6, not 1/64.
  for (const I8 u : ga)
    for (const I8 v : gb) {
      // The check comes before the coordinates enter the sum, because one unknown atom would spoil
      // the whole term.
      if (!initia(u, coord.X, coord.Y, coord.Z) || !initia(v, coord.X, coord.Y, coord.Z)) {
        wrndie(-5, "ATMCHK", "Unknown coordinates");
        return false;
      }
      t += power_term(coord.X[u] - coord.X[v], coord.Y[u] - coord.Y[v], coord.Z[u] - coord.Z[v], h);
    }
  return true;
}

// The running value of one slot after structure N.
bool store(R8& s, R8 t, R8 h, std::string_view mode) {
  // The counter already includes the structure being added, because accumulation raises it when
  // the word is read. At 1 the term replaces the slot, so the initial 0.0 never enters a mean.
  const R8 n = static_cast<R8>(inoe.qiro_accumulated_count);
  if (mode == "FREQ" || mode == "SING" || n <= 1.0) s = t;
  else if (mode == "MINI") s = std::max(t, s);
  else if (mode == "ACCU") s = (t + (n - 1.0) * s) / n;
  else if (mode == "AVER") s = std::pow((std::pow(t, -1.0 / h) + (n - 1.0) * std::pow(s, -1.0 / h)) / n, -h);
  else return false;
  return true;
}

}  // namespace

// Adds the current coordinates to the slots. The count runs on across all restraints and is the
// slot number, so even restraints of no interest have to be walked. False means that a term could
// not be computed, and the walk then stores nothing more.
bool ambacc(const I8* eq, std::string_view mode) {
  R8* sum = hp<R8>(inoe.qiro_distance_sum);
  I8 count = 0;
  bool stopped = false;
  for (I8 n = 1; n <= noe_count() && !stopped; ++n) {
    const I8 cls = noe_class()[n - 1];
    for_each_slot(n, eq, [&](I8 a, I8 b) {
      // Returning from the callback ends only this one call, so the remaining pairs of the
      // restraint must fall through here.
      if (stopped) return;
      // FREQ stores this 1.0 in each slot, so every pair weighs the same and coordinates are not
      // looked at.
      R8 t = 1.0;
      if (mode != "FREQ" && !slot_term(a, b, cls, eq, t)) {
        stopped = true;
        return;
      }
      // A slot beyond the allocated arrays is reported and not written, while the count goes on so
      // that the messages show how far the walk overruns.
      if (++count > inoe.qiro_distance_count) {
        outln(" AMBACC: incompatible array dimensions: " + fI(count, 8) + fI(inoe.qiro_distance_count, 8));
        return;
      }
      if (!store(sum[count - 1], t, noe_class_avexponent(cls), mode))
        outln(" AMBACC: unknown mode: " + std::string(mode));
    });
  }
  if (stopped) return false;
  outln(" AMBACC: read in " + fI(count, 5) + " distances in mode " + std::string(mode));
  return true;
}

namespace {

// ---- the block ----------------------------------------------------------------------

enum class Closing { None, Accumulate, List };

// The settings of one statement and what it does at END (the kind named last).
struct Request {
  Name4 disposition{"SATI"};
  R8 del1 = 0.0, del2 = 0.0;
  // The listing words and the immediate words read their class name into this one field, so the
  // name read last is the one a listing at END uses.
  Name4 pattern;
  bool sort = false;
  // The accumulation mode, handed to ambacc at END.
  Name4 word;
  Closing closing = Closing::None;
};

void all_atoms(I8* flags) { std::fill_n(flags, std::max<I8>(imtf.NATOM, 0), I8{1}); }

void select_into(I8* flags) {
  std::fill_n(flags, std::max<I8>(imtf.NATOM, 0), I8{0});
  I8 count = 0;
  // The coordinate arrays are indexed by atom number from 1, so + 1 passes the address of atom 1,
  // in step with flags[0].
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
}

// Releasing the slots makes close_statement allocate and stamp new ones, and the zero counter
// makes the next ACCU or AVER start at structure 1. The distance cutoff and the residue range keep
// their values.
void reset_slots(I8* from, I8* to) {
  release_qiro_slots();
  noe.qiro_assignment_level = 1.0;
  inoe.qiro_min_possibilities = inoe.qiro_max_possibilities = 1;
  inoe.qiro_accumulated_count = 0;
  cnoe.qiro_list_selection.set("ALL");
  all_atoms(from);
  all_atoms(to);
}

// The sub-blocks of the possibility count and of the residue range: MINI and
// MAXI set one bound, NUMB both.
void bounds_block(std::string_view prompt, I8& low, I8& high, std::string_view min_prompt,
                  std::string_view max_prompt, std::string_view both_prompt) {
  run_bare_block(prompt, [&] {
    if (wd4("MINI")) nexti(min_prompt, low);
    else if (wd4("MAXI")) nexti(max_prompt, high);
    else if (wd4("NUMB")) {
      nexti(both_prompt, high);
      // One number fixes both ends: NUMB 2 leaves low = high = 2, an exact count rather than a
      // range.
      low = high;
    } else return false;
    return true;
  });
}

void accumulation(Request& s, std::string_view word, bool counts) {
  // Raised while the word is read, before ambacc runs at END, because store needs the number of
  // the structure being added. Without counts the number becomes 1 and the slots are overwritten.
  inoe.qiro_accumulated_count = counts ? inoe.qiro_accumulated_count + 1 : 1;
  s.word.set(word);
  s.closing = Closing::Accumulate;
}

void listing(Request& s, std::string_view mode, bool sort) {
  nexta4("class-name=", s.pattern);
  cnoe.qiro_list_mode.set(mode);
  s.sort = sort;
  s.closing = Closing::List;
}

// The highest class whose name matches the pattern; 0 when none does.
I8 highest_class(const Name4& pattern) {
  I8 found = 0;
  for (I8 k = 1; k <= noe_class_count(); ++k)
    if (eqstwc(noe_class_name(k).trimmed(), pattern.trimmed())) found = k;
  return found;
}

std::vector<I8> classes_matching(const Name4& pattern) {
  std::vector<I8> ks;
  for (I8 k = 1; k <= noe_class_count(); ++k)
    if (eqstwc(noe_class_name(k).trimmed(), pattern.trimmed())) ks.push_back(k);
  return ks;
}

// The words that act at once, each run once per class matching its pattern.
// Slots of another numbering are refused before any of them is indexed.
bool immediate_word(Request& s, const I8* eq) {
  enum class W { Frqu, Vsta, Rsta, Chec, Purg, Tran };
  static constexpr std::pair<std::string_view, W> words[] = {{"FRQU", W::Frqu}, {"VSTA", W::Vsta},
                                                             {"RSTA", W::Rsta}, {"CHEC", W::Chec},
                                                             {"PURG", W::Purg}, {"TRAN", W::Tran}};
  for (const auto& [name, w] : words) {
    if (!wd4(name)) continue;
    nexta4("class-name=", s.pattern);
    Name4 target;
    // Only the words that move restraints between classes have a second name in the input; reading
    // one for the others would swallow the next word of the statement.
    if (w == W::Purg || w == W::Tran) nexta4("class-name=", target);
    const std::vector<I8> ks = classes_matching(s.pattern);
    // The word was recognised even if nothing is run, so the result is true; false would pass it
    // on as unknown. The names have been read by now, so the block goes on at the right place.
    if (ks.empty() || !slots_current(eq)) return true;
    const I8 source = highest_class(s.pattern), to = highest_class(target);
    for (std::size_t i = 0; i < ks.size(); ++i) {
      if (w == W::Frqu) frqupd(eq);
      else if (w == W::Vsta) vistat(eq);
      else if (w == W::Rsta) restat(eq);
      else if (w == W::Chec) noechk(eq);
      else if (w == W::Purg) noeprg(source, to, eq);
      else noetrf(source, to, eq);
    }
    return true;
  }
  return false;
}

// The level, cutoff and bounds live in the database records and outlast the statement, while del1,
// del2 and the disposition belong to the Request and start afresh each time.
bool setting_word(Request& s) {
  if (wd4("LEVE")) nextf("assignment-LEVEl: ", noe.qiro_assignment_level);
  else if (wd4("CUTO")) nextf("CUTOff: ", noe.qiro_distance_cutoff);
  else if (wd4("DEL1")) nextf("DEL1 (F1): ", s.del1);
  else if (wd4("DEL2")) nextf("DEL2 (F2): ", s.del2);
  else if (wd4("DISP")) nexta4("DISPosition (SATI/VIOL/ALL): ", s.disposition);
  else if (wd4("MODE")) nexta4("MODE: ", cnoe.qiro_list_selection);
  else if (wd4("MINN")) nexti("Minimum number of possibilities: ", inoe.qiro_min_possibilities);
  else if (wd4("MAXN")) nexti("Maximum number of possibilities: ", inoe.qiro_max_possibilities);
  else if (wd4("NUMB") || wd4("NPOS"))
    bounds_block("NumberPOSsible>", inoe.qiro_min_possibilities, inoe.qiro_max_possibilities,
                 "Minimum number of possibilities: ", "Maximum number of possibilities: ",
                 "Number of possibilities: ");
  else if (wd4("RANG"))
    bounds_block("residueRANGe>", inoe.qiro_min_residue_range, inoe.qiro_max_residue_range,
                 "MINImum residue range: ", "MAXImum residue range: ", "Residue range: ");
  else return false;
  return true;
}

// These words only record what END is to do. A later one replaces an earlier one, so LIST after
// ACCU lists and accumulates nothing, although the structure counter has been raised.
bool action_word(Request& s) {
  if (wd4("ACCU")) accumulation(s, "ACCU", true);
  else if (wd4("AVER")) accumulation(s, "AVER", true);
  else if (wd4("MINI")) accumulation(s, "MINI", false);
  else if (wd4("SING")) accumulation(s, "SING", false);
  else if (wd4("FREQ")) accumulation(s, "FREQ", false);
  else if (wd4("LIST")) listing(s, "LIST", false);
  else if (wd4("SORT")) listing(s, "LIST", true);
  else if (wd4("REST")) listing(s, "REST", true);
  else if (wd4("OR-R")) listing(s, "OR-R", true);
  else if (wd4("SILE")) listing(s, "NONE", false);
  else return false;
  return true;
}

void close_statement(const Request& s, const I8* eq, const I8* from, const I8* to) {
  if (s.closing == Closing::None) return;
  ensure_slots(eq);  // again at once after a RESE in the same statement
  if (s.closing == Closing::Accumulate) {
    outln(" using space of " + fI(inoe.qiro_distance_count, 8) + " at " + fI(inoe.qiro_distance_sum, 8));
    ambacc(eq, s.word.view());
    return;
  }
  if (!slots_current(eq)) return;
  for (const I8 k : classes_matching(s.pattern))
    amblis({from, to, eq, k, s.disposition, s.del1, s.del2, s.sort, cnoe.qiro_list_mode});
}

}  // namespace

// Must start at the representative. In the ring 3 -> 9 -> 5 -> 3 a start at 3 gives {3, 9, 5}, but
// a start at 9 gives {9, 5}, because the walk stops on reaching the smallest member. A group of
// one gives just the atom.
std::vector<I8> group_members(I8 a, const I8* equivalent) {
  std::vector<I8> members{a};
  I8 x = a;
  bool more = false;
  for (nexthy(x, equivalent, more); more; nexthy(x, equivalent, more)) members.push_back(x);
  return members;
}

// The slot number is carried from call to call: a caller starts it at 0 and passes the restraints
// in order, including those it does not want, or the sums read belong to other pairs. False means
// the slots ran out and the list holds only the pairs before that point.
bool restraint_pairs(I8 n, const I8* eq, I8& slot, std::vector<SlotPair>& pairs) {
  const R8* sum = hp<R8>(inoe.qiro_distance_sum);
  const R8 mono = static_cast<R8>(noe_class_monomers(noe_class()[n - 1]));
  bool inside = true;
  pairs.clear();
  for_each_slot(n, eq, [&](I8 a, I8 b) {
    if (++slot > inoe.qiro_distance_count) inside = false;
    if (inside) pairs.push_back({sum[slot - 1] / mono, 1.0, a, b, slot});
  });
  return inside;
}

// Inverse of the r^-h term: 1/729 at h = 6 gives 3. The floor keeps an empty slot finite; at h = 6
// it reads as about 46.4.
R8 slot_distance(R8 c, R8 h) { return std::pow(std::max(c, SMALLEST), -1.0 / h); }

// Largest weighted contribution first. partial_count takes pairs from the front, so this order
// makes it reach the level with the fewest of them.
void sort_pairs(std::vector<SlotPair>& pairs) {
  for (std::size_t i = 0; i + 1 < pairs.size(); ++i)
    for (std::size_t j = i + 1; j < pairs.size(); ++j)
      if (pairs[i].w * pairs[i].c < pairs[j].w * pairs[j].c) std::swap(pairs[i], pairs[j]);
}

I8 partial_count(const std::vector<SlotPair>& pairs, R8 h) {
  const R8 level = noe.qiro_assignment_level, cut = noe.qiro_distance_cutoff;
  if (cut < 0.0) return -1;
  if (level <= 0.0 || pairs.empty()) return 0;
  R8 total = 0.0;
  for (const SlotPair& p : pairs) total += p.w * p.c;
  R8 f = 0.0;
  const I8 m = static_cast<I8>(pairs.size());
  for (I8 j = 1; j <= m; ++j) {
    const SlotPair& p = pairs[static_cast<std::size_t>(j - 1)];
    // A pair beyond the cutoff ends the count before the level is reached; it is not counted
    // itself.
    if (slot_distance(p.c, h) > cut) return j - 1;
    f += p.w * p.c / total;
    // At level 1.0 rounding can leave the sum of fractions just under 1, so the last pair ends the
    // count in any case.
    if (f >= level || j == m) return j;
  }
  return m;
}

void analrs(I8* eq, I8* from, I8* to) {
  all_atoms(from);
  all_atoms(to);
  // Made before the block is read, because the immediate words work on the slots while it is still
  // being read.
  ensure_slots(eq);
  Request s;
  run_bare_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-qiro-analyse");
    else if (wd4("EQUI") || wd4("UNRE")) eqvgrp(eq);
    else if (setting_word(s) || action_word(s) || immediate_word(s, eq)) return true;
    else if (wd4("FROM")) select_into(from);
    else if (wd4("TO")) select_into(to);
    else if (wd4("RESE")) reset_slots(from, to);
    else return false;
    return true;
  });
  // Runs after the whole block, so a setting given behind LIST or ACCU still applies to it.
  close_statement(s, eq, from, to);
}

}  // namespace qvx
