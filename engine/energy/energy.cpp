// The energy term table and the energy driver.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Keeps the slot-numbered names, flags and values of the energy terms and runs a complete energy
// and gradient evaluation. eneini has to run before energy, since it fills the name table and the
// two ordered routine lists. energy clears the totals and gradient, adds up what energ2 gives for
// each interaction-group pair, runs the once-only routines and publishes the results as symbols.
// The lists hold pointers into the modules' term records, so those records must stay in place.
Caenr caenr;
Enaccm enaccm;
Dener& dener = zeroed_record<Dener>();
R8 fenerg = 0.0;

namespace {

// The routines of the installed slots in the order they run: those of each
// interaction-group pair, then those run once per evaluation. Built at
// start-up, so that the driver allocates nothing.
std::vector<const TermEntry*> pair_routines;
std::vector<const TermEntry*> once_routines;

// Labels for single terms need a timer level above 1; at exactly 1, energy prints one line for
// them together.
void cpuline(std::string_view label) {
  if (timer.timer > 1) dspcpu(label);
}

[[noreturn]] void bad_entry(const Module& m, const TermEntry& t, const std::string& what) {
  throw std::logic_error("energy term slot " + std::to_string(t.slot) + " of " + std::string(m.name) + ": " + what);
}

// The range test comes first because the slot then indexes ANER. The duplicate test relies on
// build_table having blanked the names and setting each one after its check.
void check_entry(const Module& m, const TermEntry& t) {
  if (t.slot < 1 || t.slot > NTERM) bad_entry(m, t, "no such slot");
  if (t.name.size() != 4 || Name4(t.name).len() == 0) bad_entry(m, t, "its name is not four characters");
  if (t.evaluate && t.evaluate_pair) bad_entry(m, t, "two routines");
  if (caenr.ANER[t.slot].len() > 0) bad_entry(m, t, "the slot is given twice");
}

// Places t among the routines of its kind by its run position.
void add_routine(std::vector<const TermEntry*>& list, const Module& m, const TermEntry& t) {
  for (const TermEntry* o : list)
    if (o->run == t.run) bad_entry(m, t, "run position " + std::to_string(t.run) + " is given twice");
  // Keeps the list sorted while it grows: run 20 goes between 10 and 30, whatever order the
  // modules are installed in.
  const auto later = [](int run, const TermEntry* e) { return run < e->run; };
  list.insert(std::upper_bound(list.begin(), list.end(), t.run, later), &t);
}

void build_table() {
  pair_routines.clear();
  once_routines.clear();
  for (I8 k = 1; k <= NTERM; ++k) caenr.ANER[k].set("");
  for (const Module* m : installed_modules())
    for (const TermEntry& t : m->terms) {
      check_entry(*m, t);
      caenr.ANER[t.slot].set(t.name);
      enaccm.QETERM[t.slot] = t.on_at_start ? 1 : 0;
      if (t.evaluate_pair) add_routine(pair_routines, *m, t);
      else if (t.evaluate) add_routine(once_routines, *m, t);
    }
}

// The switched-on terms that run once per evaluation, after all pairs.
void once_terms() {
  for (const TermEntry* t : once_routines) {
    if (!qterm(t->slot)) continue;
    t->evaluate(dener.ETERM[t->slot]);
    cpuline(t->cpu_label);
  }
}

// Averages over 3n components: one atom with gradient (1, 1, 1) gives 1. No atoms gives 0 instead
// of a division by zero.
R8 rms_gradient() {
  const I8 n = imtf.NATOM;
  if (n < 1) return 0.0;
  R8 s = 0.0;
  for (I8 i = 1; i <= n; ++i)
    s += deriv.DX[i] * deriv.DX[i] + deriv.DY[i] * deriv.DY[i] + deriv.DZ[i] * deriv.DZ[i];
  return std::sqrt(s / (3.0 * static_cast<R8>(n)));
}

}  // namespace

bool pair_weighted(I8 pair, I8 slot) {
  return std::fabs(pweight(pair, slot)) >= PAIR_WEIGHT_EPS || std::fabs(pweight2(pair, slot)) >= PAIR_WEIGHT_EPS;
}

// The order matters: build_table sets flags after they are zeroed, and eflagsymbols needs the
// finished names and flags.
void eneini() {
  for (I8 k = 1; k <= NTERM; ++k) {
    enaccm.QETERM[k] = 0;
    dener.ETERM[k] = 0.0;
  }
  build_table();
  for (R8& v : cnstp.HNORMAL) v = 0.0;
  cnstl.HPLANAR = 0;
  eflagsymbols();
}

void eflagsymbols() {
  for (I8 k = 1; k <= NTERM; ++k) {
    if (caenr.ANER[k].len() == 0) continue;
    declar_lo(std::string("EFLAG.") + std::string(caenr.ANER[k].trimmed()), qterm(k));
  }
}

// Atoms with code 9999 are outside the pair and are not checked. The others with unknown
// coordinates are all listed before the single wrndie call.
void atmchk(const I8* codes, bool& err) {
  err = false;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (codes[i - 1] > 9998 || initia(i, coord.X, coord.Y, coord.Z)) continue;
    err = true;
    std::string line = " %ATMCHK-ERR: unknown coordinates for atom \"";
    line.append(cmtf.SEGID[i].view()).append("-").append(cmtf.RESID[i].view()).append("-");
    line.append(cmtf.RESNAME[i].view()).append("-").append(cmtf.NAME[i].view()).append("\"");
    outln(line);
  }
  if (err) wrndie(-5, "ATMCHK", "Unknown coordinates");
}

void energ2(const I8* codes, I8 pair) {
  // Cleared before the coordinate check, so an early return leaves zeros for energy to add, not
  // the previous pair's values.
  for (I8 k = 1; k <= NTERM; ++k) dener.EPAIR[k] = dener.EPAIR2[k] = 0.0;
  bool missing = false;
  atmchk(codes, missing);
  if (missing) return;
  for (const TermEntry* t : pair_routines)
    if (t->evaluate_pair(codes, pair)) cpuline(t->cpu_label);
}

void energy() {
  if (timer.timer > 0) dspcpu(" ENERGY: at entry ");
  for (I8 k = 1; k <= NTERM; ++k) dener.ETERM[k] = 0.0;
  const I8 n = imtf.NATOM;
  // The term kernels add to these arrays, so values left from the previous evaluation would be
  // counted again.
  for (I8 i = 1; i <= n; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;

  const I8 pairs = cnsti.PIGCNT < 1 ? 1 : cnsti.PIGCNT;
  for (I8 j = 1; j <= pairs; ++j) {
    energ2(pigcodes(j), j);
    // Added inside the loop because energ2 clears EPAIR for the next pair. EPAIR2 does not enter
    // the totals.
    for (I8 k = 1; k <= NTERM; ++k) dener.ETERM[k] += dener.EPAIR[k];
  }
  once_terms();
  if (timer.timer == 1) dspcpu(" ENERGY: after ALL terms ");

  for (I8 k = 1; k <= NTERM; ++k)
    if (qterm(k) && caenr.ANER[k].len() > 0) declar_dp(caenr.ANER[k].trimmed(), dener.ETERM[k]);
  fenerg = 0.0;

  R8 total = 0.0;
  for (I8 k = 1; k <= NTERM; ++k)
    if (qterm(k)) total += dener.ETERM[k];
  // Stored after the sum, so the total never includes itself. GRAD follows once the term routines
  // have finished with the gradient.
  dener.ETERM[ENER] = total;
  declar_dp("ENER", total);
  dener.ETERM[GRAD] = rms_gradient();
  declar_dp("GRAD", dener.ETERM[GRAD]);
}

}  // namespace qvx
