/*
 * Reads the settings and restraints of a six-atom anisotropy term, adds up its energy and
 * derivatives, and prints its violations. The reader creates the table when there is none, and its
 * sub-statements then change the table or the settings of the current class. The energy routine
 * walks the table and calls the member's kernel with positions and class coefficients. Printing
 * first runs that routine in ANALYZE mode, because the violation lines take their values from the
 * calculated list it fills.
 */
#include "engine/paramagnetic/aniso.hpp"

#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

using sv = std::string_view;

// need_class comes first because k - 1 is used as an index. The present constant is loaded before
// nextf reads into the same variable.
void force(Aniso& a) {
  need_class(ani_classes(a.x));
  const I8 k = a.x.s.current;
  R8 v = a.s.force[k - 1];
  nextf("force constant =", v);
  unitln(printunit(),
         ffmt("(A,A,A,F8.3)", {sv("Setting force const for class "), sv(ani_class_name(a.x, k)), sv(" to "), v}));
  a.s.force[k - 1] = static_cast<R4>(v);
}

void coefficients(Aniso& a) {
  need_class(ani_classes(a.x));
  const I8 k = a.x.s.current;
  R8 c[ANISOMAXCOEF] = {};
  for (int j = 0; j < a.ncoef; ++j) {
    c[j] = a.s.coef[j][k - 1];
    nextf("coefficient " + std::to_string(j) + " =", c[j]);
  }
  R8 stored[ANISOMAXCOEF] = {};
  // accept is shown the values as they will be kept, in single precision: 0.1 is tested as about
  // 0.1000000015. A refusal returns before anything is stored, so the class keeps its old set.
  for (int j = 0; j < a.ncoef; ++j) stored[j] = static_cast<R4>(c[j]);
  if (a.accept && !a.accept(stored)) return;
  std::string line = ffmt("(A,A,A)", {sv("Setting coefficients for class "), sv(ani_class_name(a.x, k)), sv("to")});
  for (int j = 0; j < a.ncoef; ++j) line += ffmt("(F8.3)", {c[j]});
  unitln(printunit(), line);
  for (int j = 0; j < a.ncoef; ++j) a.s.coef[j][k - 1] = static_cast<R4>(c[j]);
}

// A word other than HARM ends in type 1, the square well, whether or not it was understood.
void potential(Aniso& a) {
  Name4 w;
  nexta4("potential type =", w);
  if (w.view() == "HARM") {
    unitln(printunit(), "using harmonic potential.");
    a.s.type = 2;
    return;
  }
  if (w.view() == "SQUA") unitln(printunit(), "using square well potential.");
  else dsperr(a.x.name, "unknown potential. Using square.");
  a.s.type = 1;
}

void slots(Aniso& a) {
  if (!ani_slots(a.x, "number of slots =")) return;
  unitln(printunit(), ffmt("(A,I8)", {sv(std::string(a.x.name) + ": Allocating space for"), a.x.s.slots}));
  unitln(printunit(), "number of constraints ");
}

// The order is fixed: ani_free needs the old slot count, aniso_defaults replaces it, and ani_alloc
// sizes the new table by the result. A table of 500 slots is thus freed as 500 and comes back with
// default_slots.
void fresh_table(Aniso& a) {
  ani_free(a.x);
  aniso_defaults(a);
  ani_alloc(a.x);
}

// Needs a member with six roles and a restraint whose atoms exist; both walks skip stale ones
// before they get here.
void positions(const AniTable& tb, I8 t, Vec3 (&p)[6]) {
  for (int r = 0; r < 6; ++r) p[r] = main_position(tb.atom[r][t]);
}

// The class's coefficients, widened.
void class_coefficients(const Aniso& a, I8 k, R8 (&c)[ANISOMAXCOEF]) {
  for (int j = 0; j < a.ncoef; ++j) c[j] = a.s.coef[j][k - 1];
}

}  // namespace

void aniso_defaults(Aniso& a) {
  ani_defaults(a.x);
  for (I8 k = 0; k < MAXANICLASSES; ++k) {
    a.s.force[k] = 50.0f;
    for (int j = 0; j < a.ncoef; ++j) a.s.coef[j][k] = 1.0f;
  }
  a.s.type = 1;
}

void aniso_reader(Aniso& a) {
  AniMember& m = a.x;
  // Kept in a variable so that the release below names the same size as the allocation; the
  // minimum of 1 covers a structure without atoms.
  const I8 nwork = integ4(std::max<I8>(imtf.NATOM, 1));
  I8 work = allhp(nwork);
  if (!ani_allocated(m)) fresh_table(a);
  run_block(m.prompt, [&] {
    R8 threshold = 0.0;
    if (wd4("HELP")) qvxhelp(a.help);
    else if (wd4("CLAS")) ani_classification(m);
    else if (wd4("FORC")) force(a);
    else if (wd4("COEF")) coefficients(a);
    else if (wd4("RESE")) fresh_table(a);
    else if (wd4("POTE")) potential(a);
    else if (wd4("NRES")) slots(a);
    else if (wd4("ASSI")) ani_assign(m, hp<I8>(work));
    else if (wd4("PRIN")) {
      if (ani_print_selection(m, threshold)) aniso_print(a, threshold);
    } else return false;
    return true;
  });
  frehp(work, nwork);
}

// With a table, slot is overwritten, not added to; without one it is left untouched. ANALYZE
// stores calculated values and skips the derivatives. The real lists are indexed by t alone, which
// needs width 1.
void aniso_energy(Aniso& a, R8& slot, std::string_view mode) {
  // Before the first statement (or after an erase) the term is inert.
  if (!ani_allocated(a.x)) return;
  const bool analyze = mode.substr(0, 7) == "ANALYZE";
  const bool well = a.s.type == 1;
  R8 e = 0.0;
  ani_energy_walk(a.x, a.routine, [&](const AniTable& tb, I8 t, I8 k) {
    Vec3 p[6], grad[6];
    positions(tb, t, p);
    R8 c[ANISOMAXCOEF] = {}, calc = 0.0;
    class_coefficients(a, k, c);
    const bool defined = a.kernel(p, c, !analyze, calc, grad);
    if (analyze) tb.real[ANI_CALC][t] = defined ? calc : 0.0;
    if (!defined) return;
    const R8 delta = calc - tb.real[ANI_OBS][t];
    // The well is not shifted: just outside it the energy is k delta^2.
    if (well && std::fabs(delta) < tb.real[ANI_ERR][t]) return;
    const R8 kf = a.s.force[k - 1];
    // With force 50, observed 2.0 and calculated 2.6, delta is 0.6: the energy grows by 50 * 0.36
    // = 18 and the derivative factor below is 2 * 50 * 0.6 = 60.
    e += kf * delta * delta;
    if (analyze) return;
    for (int r = 0; r < 6; ++r) add_derivative(tb.atom[r][t], 2.0 * kf * delta, grad[r]);
  });
  slot = e;
}

void aniso_print(Aniso& a, R8 threshold) {
  // Takes the energy of the ANALYZE pass, so that printing leaves the caller's energy term alone.
  R8 local = 0.0;
  aniso_energy(a, local, "ANALYZE");
  const I8 unit = printunit();
  for (sv line : a.heading) unitln(unit, line);
  I8 counted = 0, violations = 0;
  R8 sumsq = 0.0;
  ani_print_walk(a.x, [&](const AniTable& tb, I8 t, I8 k) {
    Vec3 p[6], grad[6];
    positions(tb, t, p);
    R8 c[ANISOMAXCOEF] = {}, calc = 0.0;
    class_coefficients(a, k, c);
    // Run again just to learn whether the value is defined: the list holds 0.0 for an undefined
    // one, which looks like a true zero.
    if (!a.kernel(p, c, false, calc, grad)) return;
    calc = tb.real[ANI_CALC][t];
    const R8 obs = tb.real[ANI_OBS][t], delta = calc - obs;
    ++counted;
    sumsq += delta * delta;
    if (std::fabs(delta) <= threshold) return;
    unitln(unit, "     " + ani_atom_words(tb.atom[4][t]) + ani_atom_words(tb.atom[5][t]) +
                     ffmt("(3F8.3)", {calc, obs, delta}));
    ++violations;
  });
  declar_dp("NUMBER", static_cast<R8>(counted));
  // Covers defined restraints of the selected classes, violated or not. Deviations 0.3 and 0.4
  // give sqrt(0.25 / 2), about 0.354.
  declar_dp(a.rms_symbol, counted > 0 ? std::sqrt(sumsq / static_cast<R8>(counted)) : 0.0);
  declar_dp("VIOLATIONS", static_cast<R8>(violations));
}

// Freeing comes before the defaults for the sake of the slot count. Without a table the settings
// stay, and aniso_reader resets them when it makes one.
void aniso_erase(Aniso& a) {
  if (!ani_allocated(a.x)) return;
  ani_free(a.x);
  aniso_defaults(a);
}

}  // namespace qvx
