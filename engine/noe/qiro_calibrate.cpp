// CALIbrate: target distances from peak volumes by the isolated-pair rule
// c = d^-6 / v, with factors per pair of atom groups, one per group
// (isotropic) or linear in the volume, or error bounds re-estimated from the
// deviations between target and effective distances. The figure of merit and
// the calibrated sums go into QIRO's own per-restraint arrays, so that the
// NOE term's averages stay as the energy left them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/noe/qiro_slots.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "CALIBR>";
// Values below this count as not given or as zero, and divisors and logarithm-like powers are kept
// away from 0 with it.
constexpr R8 SMALLEST = 1.0e-10;
using Table = R8[QIRO_GROUPS][QIRO_GROUPS];

// Groups are numbered from 1 because 0 marks an atom outside all groups; the table itself starts
// at 0.
R8& at(Table& t, I8 g, I8 h) { return t[g - 1][h - 1]; }
// Every write goes to (g, h) and (h, g) alike.
void put(Table& t, I8 g, I8 h, R8 v) { at(t, g, h) = at(t, h, g) = v; }
void add(Table& t, I8 g, I8 h, R8 v) {
  at(t, g, h) += v;
  // On the diagonal (g, h) and (h, g) are the same cell, which would otherwise receive the value
  // twice.
  if (g != h) at(t, h, g) += v;
}

// The settings of one block; they start afresh with every CALIbrate.
struct Settings {
  Name4 mode{"ANIS"};
  bool errors = false;
  R8 lower = 0.0, upper = 9999.0;
  // The pair chosen by the last VECT; 0 until there is one, or when either selection failed.
  I8 g1 = 0, g2 = 0;
};

// The upper limit is exclusive, so adjoining shells share no restraint. A restraint whose slots
// sum to 0 has an infinite effective distance and lies outside every shell.
bool in_shell(const Settings& s, R8 d) { return s.lower <= d && d < s.upper; }

// One slot of a restraint: its value and the calibration groups of its atoms
// (0 outside every group).
struct Slot {
  R8 x;
  I8 p, q;
};

struct Restraint {
  std::vector<Slot> slots;
  R8 sum = 0.0;  // S_n
  R8 deff = 0.0;
};

// Every restraint's slots with their groups, and its effective distance
// S^(-1/6), which also becomes its figure of merit (0 without slots).
std::vector<Restraint> restraints(const I8* eq, const I8* groups) {
  std::vector<Restraint> rs(static_cast<std::size_t>(noe_count()));
  const R8* sum = hp<R8>(inoe.qiro_distance_sum);
  I8 slot = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    Restraint& r = rs[static_cast<std::size_t>(n - 1)];
    for_each_slot(n, eq, [&](I8 a, I8 b) {
      // The slot number runs on over all restraints and starts again for none of them.
      const R8 x = sum[slot++];
      r.slots.push_back({x, groups[a - 1], groups[b - 1]});
      r.sum += x;
    });
    // The power is fixed at 6 here, whatever EXPO set: a sum of 1/64 gives 2.
    r.deff = r.slots.empty() ? 0.0 : std::pow(r.sum, -1.0 / 6.0);
    qiro_figure_of_merit()[n - 1] = r.deff;
  }
  return rs;
}

// Tests both atoms, since a 0 or a number above the count would index outside the part of the
// tables in use.
bool inside(const Slot& s) {
  return s.p >= 1 && s.q >= 1 && s.p <= inoe.qiro_group_count && s.q <= inoe.qiro_group_count;
}

void kept_report(I8 kept) {
  if (kept > 0) outln(" CALIBR: " + fI(kept, 6) + " restraints kept their values (calibration undefined)");
}

// ---- groups --------------------------------------------------------------------------

void ill_formed() { outln(" CALIBR: ill-formed group pointer"); }

// A selection's calibration group, or 0 after a reported error; a new group
// forgets the references of its row and column.
I8 vector_group(I8* flags, I8* groups) {
  const I8 natom = std::max<I8>(imtf.NATOM, 0);
  std::fill_n(flags, natom, I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  bool found = false;
  const I8 g = chksel(flags, natom, groups, inoe.qiro_group_count, found);
  if (g < 1) {
    ill_formed();
    return 0;
  }
  // Group numbers are used again after RESE, which leaves the tables as they are, so a new group
  // has to clear old references. chksel has already raised the count, so the loop covers the new
  // group's diagonal too. An existing group keeps its references.
  if (!found)
    for (I8 h = 1; h <= inoe.qiro_group_count; ++h) {
      put(noe.qiro_reference_distance, g, h, 0.0);
      put(noe.qiro_reference_intensity, g, h, 0.0);
    }
  return g;
}

// Both selections are read before either is judged, so a failed first one does not leave the
// second in the input. If one fails the pair is dropped altogether.
void vector_pair(I8* flags, I8* groups, Settings& s) {
  const I8 g1 = vector_group(flags, groups);
  const I8 g2 = vector_group(flags, groups);
  s.g1 = g1 > 0 && g2 > 0 ? g1 : 0;
  s.g2 = g1 > 0 && g2 > 0 ? g2 : 0;
}

bool pair_chosen(const Settings& s) {
  if (s.g1 > 0 && s.g2 > 0) return true;
  ill_formed();
  return false;
}

void reference_distance(const Settings& s) {
  R8 r = 0.0;
  nextf("Reference-distance=", r);
  if (!pair_chosen(s)) return;
  // References are stored as d^-e, not as distances: 2.5 with exponent 6 becomes 0.0041. The
  // exponent of this moment is used, so EXPO has to come before DREF. A 0 is stored unchanged and
  // means that none is given.
  if (r > SMALLEST) r = std::pow(r, -noe.qiro_calibration_exponent);
  put(noe.qiro_reference_distance, s.g1, s.g2, r);
}

void reference_volume(const Settings& s) {
  R8 v = 0.0;
  nextf("Reference-intensity=", v);
  if (pair_chosen(s)) put(noe.qiro_reference_intensity, s.g1, s.g2, v);
}

// Zero is the mark for a reference not given, which makes the next run average it from the
// restraints.
void automatic(const Settings& s) {
  if (!pair_chosen(s)) return;
  put(noe.qiro_reference_distance, s.g1, s.g2, 0.0);
  put(noe.qiro_reference_intensity, s.g1, s.g2, 0.0);
}

// The reference tables are not cleared here; vector_group does that as each group is made again.
void reset_groups(I8* groups) {
  inoe.qiro_group_count = 0;
  std::fill_n(groups, inoe.qiro_atoms, I8{0});
  noe.qiro_calibration_exponent = 6.0;
  noe.qiro_calibration_cutoff = 6.0;
}

// ---- factors per group pair ------------------------------------------------------------

// Given references keep their values (weight -1); the others are averaged.
void reference_status(I8 n) {
  for (I8 g = 1; g <= n; ++g)
    for (I8 h = 1; h <= n; ++h) {
      const std::string pair = fI(g, 3) + fI(h, 3);
      const R8 d = at(noe.qiro_reference_distance, g, h), v = at(noe.qiro_reference_intensity, g, h);
      // The sign of the weight carries the decision to the later steps: accumulate adds nothing to
      // a cell marked -1, so the mark is still there when averages and isotropic test it.
      at(noe.qiro_distance_weight, g, h) = d >= SMALLEST ? -1.0 : 0.0;
      outln(d >= SMALLEST ? " CALIBR: reference distance for " + pair + " set to " + fE(d, 12, 3)
                          : " CALIBR: reference distance for " + pair + " set to average ");
      at(noe.qiro_volume_weight, g, h) = v >= SMALLEST ? -1.0 : 0.0;
      outln(v >= SMALLEST ? " CALIBR: reference volume for " + pair + " set to " + fE(v, 12, 3)
                          : " CALIBR: reference volume for " + pair + " set to average ");
    }
}

void accumulate(const std::vector<Restraint>& rs, const Settings& s) {
  const R8 c3 = noe.qiro_calibration_cutoff * noe.qiro_calibration_cutoff * noe.qiro_calibration_cutoff;
  // Smallest term that still counts, the cutoff to the power -6. A cutoff of 6 gives 1/46656, and
  // a slot above that is closer than 6.
  const R8 t = 1.0 / (c3 * c3);
  I8 count = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    const Restraint& r = rs[static_cast<std::size_t>(n - 1)];
    // Partition 0 marks an excluded restraint; it does not shape the references, though
    // recalibrate still gives it a new target.
    if (r.slots.empty() || !in_shell(s, r.deff) || noe_partition()[n - 1] == 0) continue;
    ++count;
    const R8 v = noe_volume()[n - 1];
    for (const Slot& x : r.slots) {
      if (!inside(x)) continue;
      const bool distance_given = at(noe.qiro_distance_weight, x.p, x.q) < 0.0;
      const bool volume_given = at(noe.qiro_volume_weight, x.p, x.q) < 0.0;
      // A slot enters the distance sum only if a volume can go with it, so that both means of a
      // pair rest on the same slots. With volume 200 and slots 0.03 and 0.01, the shares are 0.75
      // and 0.25, which book volumes of 150 and 50.
      if (x.x > t && !distance_given && (v > SMALLEST || volume_given)) {
        add(noe.qiro_reference_distance, x.p, x.q, x.x);
        add(noe.qiro_distance_weight, x.p, x.q, x.x / r.sum);
      }
      if (!volume_given && v > SMALLEST && (x.x > t || distance_given)) {
        add(noe.qiro_volume_weight, x.p, x.q, x.x / r.sum);
        add(noe.qiro_reference_intensity, x.p, x.q, v * x.x / r.sum);
      }
    }
  }
  outln("NOECAL: " + fI(count, 6) + " distances in calibration shell");
}

// Turns the sums into means and the means into factors. The means go back into the reference
// tables, where a later run takes any of at least SMALLEST as given, until AUTO or a new group
// clears it.
void averages(I8 n) {
  for (I8 g = 1; g <= n; ++g)
    for (I8 h = 1; h <= n; ++h) {
      R8& v = at(noe.qiro_reference_intensity, g, h);
      R8& d = at(noe.qiro_reference_distance, g, h);
      // The lower bound of 1 makes the division harmless for given references, whose weight is -1,
      // and keeps a total weight under 1 from enlarging the sum.
      v /= std::max(at(noe.qiro_volume_weight, g, h), 1.0);
      d /= std::max(at(noe.qiro_distance_weight, g, h), 1.0);
      outln(fF(at(noe.qiro_distance_weight, g, h), 15, 5) + fF(at(noe.qiro_volume_weight, g, h), 15, 5));
      // Without a usable volume the factor is 0, which recalibrate turns into a kept distance.
      at(noe.qiro_calibration_factor, g, h) = v > SMALLEST ? d / v : 0.0;
    }
}

// One factor per group from the pairs whose references were given, or else
// weighted over every group with a factor of its own.
void isotropic(I8 n) {
  Table& c = noe.qiro_calibration_factor;
  const auto given = [](I8 g, I8 h) {
    return at(noe.qiro_distance_weight, g, h) < 0.0 && at(noe.qiro_volume_weight, g, h) < 0.0;
  };
  const auto weight = [](I8 g, I8 h) { return std::max(at(noe.qiro_distance_weight, g, h), at(noe.qiro_volume_weight, g, h)); };
  // One entry more than there are groups, so that it can be indexed by group number.
  std::vector<R8> f(static_cast<std::size_t>(n) + 1, 0.0);
  for (I8 g = 1; g <= n; ++g) {
    R8 count = 0.0, sum = 0.0;
    for (I8 h = 1; h <= n; ++h)
      if (given(g, h) && given(h, h)) {
        count += 1.0;
        sum += at(c, g, h) * at(c, g, h) / at(c, h, h);
      }
    if (count == 0.0)
      for (I8 h = 1; h <= n; ++h)
        if (at(c, h, h) > SMALLEST) {
          // The weaker of the two weights counts, since the estimate is no better than the less
          // well supported factor in it.
          const R8 w = std::min(weight(h, h), weight(g, h));
          count += w;
          sum += w * at(c, g, h) * at(c, g, h) / at(c, h, h);
        }
    f[static_cast<std::size_t>(g)] = count > SMALLEST ? sum / count : 0.0;
  }
  // A second pass, because the table holds the input of the estimates and may be overwritten only
  // when every f is known. A group with f = 0 clears its whole row and column.
  for (I8 g = 1; g <= n; ++g)
    for (I8 h = 1; h <= n; ++h) at(c, g, h) = std::sqrt(f[static_cast<std::size_t>(g)] * f[static_cast<std::size_t>(h)]);
}

// New targets inside the shell from the restraint's volume; a restraint
// whose groups have no factor keeps its distance.
void recalibrate(const std::vector<Restraint>& rs, const Settings& s) {
  const R8 e = noe.qiro_calibration_exponent;
  I8 kept = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    const Restraint& r = rs[static_cast<std::size_t>(n - 1)];
    if (r.slots.empty() || !in_shell(s, r.deff)) continue;
    // The sum is kept in the qiro_violation_sum array, so whatever that held for a restraint in
    // the shell is lost.
    R8& calibrated = qiro_violation_sum()[n - 1];
    calibrated = 0.0;
    const R8 v = noe_volume()[n - 1];
    if (v <= SMALLEST) continue;
    const R8 d3 = r.deff * r.deff * r.deff;
    for (const Slot& x : r.slots)
      if (inside(x)) calibrated += v * at(noe.qiro_calibration_factor, x.p, x.q) * d3 * d3 * x.x;
    const R8 d = std::pow(calibrated, -1.0 / e);
    // A sum of 0, as when no slot lies in a group with a factor, would give an infinite distance;
    // such a target is not stored.
    if (calibrated > 0.0 && std::isfinite(d)) noe_distance()[n - 1] = d;
    else ++kept;
  }
  kept_report(kept);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and read the tables
// through the database record. The format puts ten values on a line and continues on the next.
void rows(std::string_view title, I8 n, R8 (*value)(I8, I8)) {
  outln(title);
  std::vector<FArg> row;
  for (I8 g = 1; g <= n; ++g) {
    row.clear();
    for (I8 h = 1; h <= n; ++h) row.emplace_back(value(g, h));
    std::string line;
    ffmtv(line, "(10E12.3)", row);
    outln(line);
  }
}

void summary(I8 n) {
  outln(" CAILBR: Number of calibration groups: " + fI(n, 5));
  rows(" CAILBR: reference distances ", n, [](I8 g, I8 h) {
    // Undoes the power applied when the reference was stored, with the exponent now in force; the
    // floor avoids a division by zero.
    return std::pow(std::max(at(noe.qiro_reference_distance, g, h), SMALLEST), -1.0 / noe.qiro_calibration_exponent);
  });
  rows(" CAILBR: reference volumes ", n, [](I8 g, I8 h) { return at(noe.qiro_reference_intensity, g, h); });
  rows(" CAILBR: calibration factors c=d^-6/v ", n, [](I8 g, I8 h) {
    // Worked out again from the references, because in ISOT mode the factor table printed below
    // has been overwritten by isotropic.
    return at(noe.qiro_reference_distance, g, h) / std::max(at(noe.qiro_reference_intensity, g, h), SMALLEST);
  });
  rows(" CAILBR: isotropic calibration factors c=d^-6/v ", n,
       [](I8 g, I8 h) { return at(noe.qiro_calibration_factor, g, h); });
}

// The order matters: the status marks steer the accumulation, the means need its sums, isotropic
// needs the factors made from the means, and recalibrate uses whichever factors stand last. Any
// mode other than ISOT and VOLU ends up with one factor per pair.
void calfil(const std::vector<Restraint>& rs, const Settings& s) {
  const I8 n = inoe.qiro_group_count;
  reference_status(n);
  accumulate(rs, s);
  averages(n);
  if (s.mode == Name4("ISOT")) isotropic(n);
  recalibrate(rs, s);
  summary(n);
}

// ---- linear in the volume, error bounds ----------------------------------------------------

void callin(const std::vector<Restraint>& rs) {
  const I8 count = noe_count();
  std::vector<R8> x(static_cast<std::size_t>(count), 0.0), y(x);
  std::vector<I8> mask(static_cast<std::size_t>(count), 0);
  I8 taken = 0;
  R8 volumes = 0.0, factors = 0.0;
  for (I8 n = 1; n <= count; ++n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    const R8 v = noe_volume()[i];
    // Without a volume the ratio is undefined: such a restraint is neither
    // counted nor fitted, and keeps its distance.
    if (noe_alternatives(n).last < noe_alternatives(n).first || v == 0.0) continue;
    x[i] = v;
    y[i] = rs[i].sum / v;
    // Replaces the effective distance that restraints has just put there by the factor of this one
    // restraint.
    qiro_figure_of_merit()[i] = y[i];
    // An excluded restraint counts in the printed averages but not in the fit.
    mask[i] = noe_partition()[i] != 0 ? 1 : 0;
    ++taken;
    volumes += v;
    factors += y[i];
  }
  outln(" CALIBR: " + fI(taken, 6) + " distances in calibration shell");
  outln(" CALIBR: average calibration factor: " + fE(factors / static_cast<R8>(taken), 15, 5));
  outln(" CALIBR: average volume: " + fE(volumes / static_cast<R8>(taken), 15, 5));
  // Sign 0 drops the condition on the sign of y, leaving the choice to the mask.
  const LineFit fit = linfit(0, x, y, mask);
  outln(" CALIBR: calibration factors: " + fE(fit.a, 15, 5) + " + " + fE(fit.b, 15, 5) + " * Volume.");
  outln(" CALIBR: errors: " + fE(fit.sigma_a, 15, 5) + fE(fit.sigma_b, 15, 5) + " Chi2 " + fE(fit.chi2, 15, 5));
  // Fewer than three points or equal volumes leave the line undetermined.
  const bool determined = fit.points >= 3 && std::isfinite(fit.a) && std::isfinite(fit.b);
  I8 kept = 0;
  for (I8 n = 1; n <= count; ++n) {
    const R8 v = noe_volume()[n - 1];
    const R8 d = std::pow((fit.b * v + fit.a) * v, -1.0 / 6.0);
    if (determined && v != 0.0 && std::isfinite(d)) noe_distance()[n - 1] = d;
    else ++kept;
  }
  kept_report(kept);
}

// Models the error bound as d^2 * err, with err taken from the relative deviations. A single
// restraint with target 2 and effective distance 2.4 gives q^2 = 0.04, d2 = 4 and err = 0.1, hence
// a bound of 0.4, its own deviation.
void noerrs(const std::vector<Restraint>& rs, const Settings& s) {
  R8 r2 = 0.0, d2 = 0.0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    const Restraint& r = rs[static_cast<std::size_t>(n - 1)];
    if (r.slots.empty() || !in_shell(s, r.deff) || noe_partition()[n - 1] == 0) continue;
    const R8 d = noe_distance()[n - 1];
    const R8 q = (d - r.deff) / d;
    r2 += q * q;
    d2 += d * d;
  }
  const R8 err = std::sqrt(std::max(r2 / d2, SMALLEST));
  I8 kept = 0;
  // With no restraint taken the ratio is 0/0, and std::max hands a NaN in its first argument
  // through, so the case has to be tested.
  const bool defined = d2 > 0.0 && std::isfinite(err);
  if (defined) outln(ffmt("(A,e15.5)", {std::string_view("NOECAL: rms error: "), err}));
  for (I8 n = 1; n <= noe_count(); ++n) {
    const Restraint& r = rs[static_cast<std::size_t>(n - 1)];
    if (r.slots.empty() || !in_shell(s, r.deff)) continue;
    const R8 d = noe_distance()[n - 1];
    const R8 bound = d * d * err;
    if (!defined || !std::isfinite(bound)) {
      ++kept;
      continue;
    }
    // Both bounds get the same value, and excluded restraints in the shell receive it too,
    // although they did not enter err.
    noe_lower_error()[n - 1] = noe_upper_error()[n - 1] = bound;
  }
  kept_report(kept);
}

// ---- the run at END ------------------------------------------------------------------

// The slots of the current structure, unless some exist (an ensemble).
bool slots_ready(const I8* eq) {
  if (inoe.qiro_distance_sum != 0) return slots_current(eq);
  ensure_slots(eq);
  std::fill_n(qiro_figure_of_merit(), noe_capacity(), 0.0);
  // Set before ambacc runs, because store reads it; at 1 the terms replace the initial zeros.
  inoe.qiro_accumulated_count = 1;
  // A pointer still 0 means that no restraint has a slot, so there is nothing to accumulate and
  // nothing has failed.
  return inoe.qiro_distance_sum == 0 || ambacc(eq, "ACCU");
}

void run(const Settings& s, const I8* eq, I8* groups) {
  if (inoe.qiro_group_count == 0) {
    outln(" CALIBR: no calibration groups defined. uniform calibration");
    // One group for all atoms makes every slot count, with a single factor. The group stays
    // defined for later statements until the groups are reset.
    std::fill_n(groups, std::max<I8>(imtf.NATOM, 0), I8{1});
    inoe.qiro_group_count = 1;
  }
  if (noe_count() == 0 || !slots_ready(eq)) return;
  const std::vector<Restraint> rs = restraints(eq, groups);
  // ERRS goes before the mode: it re-estimates bounds and leaves the target distances alone.
  if (s.errors) noerrs(rs, s);
  else if (s.mode == Name4("VOLU")) callin(rs);
  else calfil(rs, s);
}

}  // namespace

// An atom holds one group number, so the first group touched decides. With group 1 = {1, 2, 3},
// flags on {2, 3} name group 1 and leave it unchanged, while {3, 4} is an error because atom 4
// lies outside. An empty selection touches no group and takes a new number.
I8 chksel(const I8* flags, I8 natom, I8* groups, I8& group_count, bool& found) {
  found = false;
  for (I8 k = 1; k <= group_count; ++k) {
    bool shares = false, all = true;
    for (I8 a = 0; a < natom; ++a) {
      if (flags[a] == 0) continue;
      if (groups[a] == k) shares = true;
      else all = false;
    }
    if (!shares) continue;
    if (!all) {
      wrndie(-1, "CHKSEL", "groups have to be disjunct or identical");
      return 0;
    }
    found = true;
    return k;
  }
  // The limit is the fixed size of the reference tables, which are indexed by group number.
  if (group_count >= QIRO_GROUPS) {
    wrndie(-1, "CHKSEL", "maximum numer of groups exceeded ==> recompile program.");
    return 0;
  }
  ++group_count;
  for (I8 a = 0; a < natom; ++a)
    if (flags[a] != 0) groups[a] = group_count;
  return group_count;
}

// Centres x on its mean first, so slope and intercept separate. The points (1,2), (2,4), (3,6)
// give stt = 2 and sty = 4, hence b = 2, a = 0 and chi2 = 0. Equal x values make stt 0 and b not
// finite, which callers have to test.
LineFit linfit(I8 sign, std::span<const R8> x, std::span<const R8> y, std::span<const I8> mask) {
  LineFit f;
  // Sign 1 keeps y >= 0, -1 keeps y <= 0, and 0 keeps every finite y. All four passes must use
  // this same test.
  const auto taken = [&](std::size_t i) { return mask[i] != 0 && static_cast<R8>(sign) * y[i] >= 0.0; };
  R8 sx = 0.0, sy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (taken(i)) {
      ++f.points;
      sx += x[i];
      sy += y[i];
    }
  const R8 s = static_cast<R8>(f.points);
  if (x.empty()) {
    f.a = f.b = std::nan("");
    return f;
  }
  R8 stt = 0.0, sty = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (taken(i)) {
      const R8 t = x[i] - sx / s;
      stt += t * t;
      sty += t * y[i];
    }
  f.b = sty / stt;
  f.a = (sy - sx * f.b) / s;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (taken(i)) f.chi2 += (y[i] - f.a - f.b * x[i]) * (y[i] - f.a - f.b * x[i]);
  // Two parameters are fitted, so s - 2 degrees of freedom remain, and two points or fewer give no
  // usable error.
  const R8 q = std::sqrt(f.chi2 / (s - 2.0));
  f.sigma_a = std::sqrt((sx * sx + 1.0) / (s * stt) / s) * q;
  f.sigma_b = std::sqrt(1.0 / stt) * q;
  return f;
}

void calibr(I8* flags, const I8* eq, I8* groups) {
  // A reset of the database clears the group count only; without groups no
  // atom may keep one.
  if (inoe.qiro_group_count == 0) std::fill_n(groups, inoe.qiro_atoms, I8{0});
  // Local, so mode, shell and chosen pair end with the block, whereas groups, references, exponent
  // and cutoff stay in the database record.
  Settings s;
  run_bare_block(P, [&] {
    // A bare equals sign between words is accepted and skipped.
    if (wdis("=")) return true;
    if (wd4("HELP")) qvxhelp("qvx-qiro-calibrate");
    else if (wd4("RESE")) reset_groups(groups);
    else if (wd4("MODE")) nexta4("Calibration-mode=", s.mode);
    else if (wd4("EXPO")) nextf("Calibration-exponent=", noe.qiro_calibration_exponent);
    else if (wd4("CUTO")) nextf("Calibration-cutoff=", noe.qiro_calibration_cutoff);
    else if (wd4("SHEL")) {
      nextf("Lower_distance=", s.lower);
      nextf("Upper_distance=", s.upper);
    } else if (wd4("VECT")) vector_pair(flags, groups, s);
    else if (wd4("DREF")) reference_distance(s);
    else if (wd4("VREF")) reference_volume(s);
    else if (wd4("AUTO")) automatic(s);
    else if (wd4("ERRS")) s.errors = true;
    else return false;
    return true;
  });
  // Runs once after the block, so the order of MODE, SHEL and ERRS among the words makes no
  // difference.
  run(s, eq, groups);
}

}  // namespace qvx
