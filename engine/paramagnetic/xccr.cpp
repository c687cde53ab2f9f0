/*
 * Computes a cross-correlation rate for each metal, coupled and detected atom triple and penalises
 * its distance from a flat-bottomed observed value with a harmonic energy. The shared frame
 * supplies the block, the table and the walk; this module adds the words for the weight switch,
 * the class coefficient and the fit run. The geometry yields a factor without the coefficient,
 * which the energy pass multiplies in, so the coefficient enters the gradient as well. Printing
 * first runs the energy in ANALYZE mode to store the rates and then reads them back.
 */
#include "engine/paramagnetic/xccr.hpp"

#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/paramagnetic/ccrfit.hpp"

namespace qvx {

XRecords xccr_records;

namespace {

using sv = std::string_view;

constexpr int I = 0, J = 1, K = 2;
// OBS and ERR follow value_prompts; CALC is the extra list the frame puts after the prompted ones.
constexpr int OBS = 0, ERR = 1, CALC = 2;

constexpr sv value_prompts[] = {"Observed CCR =", "Error in CCR ="};

constexpr sv help[] = {
    " XCCR {<CCR-STATEMENT>} END ",
    " <CCR-STATEMENT>:== ",
    " ASSIGN <SEL> <SEL> <SEL> <REAL> <REAL>",
    " * Restraint: Metal Coupled_nucleus",
    " Detected_nucleus CCR Err *",
    " CLASsification <NAME>",
    " * Starts a new class *",
    " WEIP <1|0>",
    " * Switch weight proportional to R^3 (1=Y,0=N) *",
    " COEFficient <REAL>",
    " * Proportionality constant *",
    " FORCeconstant <REAL>",
    " * Force constant for the current class *",
    " NREStraints <INTEGER>",
    " * Number of slots for restraints to allocate *",
    " PRINt THREshold <REAL>",
    " * Prints violations larger than the THREshold *",
    " RESEt",
    " * Erases the restraint table, but keeps NRES *",
    " FRUN",
    " * Runs DOZODODEZU *",
};

XMember member{.prompt = "XCCR>",
               .name = "XCCR",
               .reader = "READXCCR",
               .recompile = "Increase MAXXCCRCLASSES and recompile.",
               .too_many = "Too many CCR classes.",
               .class_prompt = "Class name =",
               .force_text = "Setting force const for class ",
               .roles = "IJK",
               .read = "IJK",
               .value_prompts = value_prompts,
               .help = help,
               .s = xccr_records};

void frun() {
  I8 k = 0;
  nexti("DOZODODEZU on class number =", k);
  // Classes count from 1, so the starting value 0 is itself out of range and ends in the error
  // message.
  if (k >= 1 && k <= xccr_records.i1.nclass) brixoccr(member, k, "XCCR.OUT");
  else x_no_such_class();
}

void weip() {
  I8 v = xccr_records.w;
  nexti("Weight proportional to R^3 (Y=1,N=0):", v);
  // Only 1 turns the weight on; any other number stores 0, which is the default the last message
  // speaks of.
  xccr_records.w = v == 1 ? 1 : 0;
  unitln(dispunit(), v == 1   ? "CCR weight proportional to R^3."
                     : v == 0 ? "CCR weight not dependent on R."
                              : "Unknown switch. Default weight.");
}

void coefficient() {
  // The index k - 1 below needs a current class of at least 1, so this has to come first.
  need_class(x_classes(member));
  const I8 k = xccr_records.i1.current;
  R8 v = xccr_records.r.coef[0][k - 1];
  nextf("CCR COEFficient =", v);
  unitln(dispunit(),
         ffmt("(A,A,A,F8.3)", {sv("Setting coefficient for class "), sv(x_class_name(member, k)), sv("to"), v}));
  // Kept as a 4-byte real, so the energy uses the rounded value while the message shows the one
  // read.
  xccr_records.r.coef[0][k - 1] = static_cast<R4>(v);
}

// True means the word was consumed. False hands it back to the block, which then tries the shared
// sub-statements.
bool own_word(I8*) {
  if (wd4("FRUN")) frun();
  else if (wd4("WEIP")) weip();
  else if (wd4("COEF")) coefficient();
  else return false;
  return true;
}

bool factor(const XTable& tb, I8 t, bool gradient, CcrFactor& f) {
  return ccr_factor(main_position(tb.atom[I][t]), main_position(tb.atom[J][t]), main_position(tb.atom[K][t]),
                    gradient, f);
}

}  // namespace

bool ccr_factor(const Vec3& metal, const Vec3& coupled, const Vec3& detected, bool gradient, CcrFactor& out) {
  const Vec3 a = coupled - detected, b = coupled - metal;
  const R8 a2 = dot(a, a), b2 = dot(b, b);
  // Q would be zero here and the division undefined. The output is left untouched, so callers must
  // not read it after false.
  if (a2 == 0.0 || b2 == 0.0) return false;
  const R8 ab = dot(a, b), r = std::sqrt(b2), b3 = b2 * r, b5 = b3 * b2;
  // With the metal at the origin, J at (0, 0, 2) and K at (0, 0, 3), ab = -2, a2 = 1 and b2 = 4.
  // That gives N = 8, Q = 32 and g = 0.25, the same as (3 - 1) / 2^3.
  const R8 n = 3.0 * ab * ab - a2 * b2, q = a2 * b5;
  out.g = n / q;
  // Set before the early return because the r^3 weight is needed in ANALYZE mode too.
  out.r = r;
  if (!gradient) return true;
  // dg = (dN Q - N dQ) / Q^2 = (dN - g dQ) / Q.
  const Vec3 dn_d = (-6.0 * ab) * b + (2.0 * b2) * a, dq_d = (-2.0 * b5) * a;
  const Vec3 dn_m = (-6.0 * ab) * a + (2.0 * a2) * b, dq_m = (-5.0 * a2 * b3) * b;
  out.detected = (1.0 / q) * (dn_d + (-out.g) * dq_d);
  out.metal = (1.0 / q) * (dn_m + (-out.g) * dq_m);
  // Moving all three atoms together leaves g unchanged, so J's gradient is minus the sum of the
  // other two.
  out.coupled = -1.0 * (out.detected + out.metal);
  return true;
}

R8 ccr_deviation(R8 calc, R8 obs, R8 err) {
  // With obs 10 and err 0.5, calc 12 gives 1.5, calc 8 gives -1.5 and calc 10.3 gives 0. The sign
  // of d is tested before err, so exact agreement gives 0 whatever err holds.
  const R8 d = calc - obs;
  if (d < 0.0 && std::fabs(d) > err) return d + err;
  if (d > 0.0 && d > err) return d - err;
  return 0.0;
}

void xccrinit() { x_init(member); }
void readxccr() { x_block(member, own_word, printxccr); }

void exccr(R8& slot, std::string_view mode) {
  const bool analyze = mode.substr(0, 7) == "ANALYZE";
  R8 e = 0.0;
  x_energy_walk(member, "EXCCR", [&](const XTable& tb, I8 t, I8 k) {
    CcrFactor f;
    // Coinciding atoms give no rate: no energy, no gradient, 0 stored, and
    // the walk reports them.
    const bool defined = factor(tb, t, !analyze, f);
    const R8 coef = xccr_records.r.coef[0][k - 1];
    const R8 calc = defined ? coef * f.g : 0.0;
    if (analyze) tb.value[CALC][t] = calc;
    if (!defined) return false;
    const R8 dev = ccr_deviation(calc, tb.value[OBS][t], tb.value[ERR][t]);
    const R8 w = xccr_records.w == 1 ? f.r * f.r * f.r : 1.0;
    const R8 kw = static_cast<R8>(xccr_records.r.force[k - 1]) * w;
    // The deviation is squared, so its sign matters only for the gradient. Force constant 5,
    // weight 1 and deviation 1.5 give 11.25.
    e += kw * dev * dev;
    if (analyze || dev == 0.0) return true;
    // The weight is held at its value: its own derivative is not added.
    const R8 s = 2.0 * kw * dev * coef;
    add_derivative(tb.atom[I][t], s, f.metal);
    add_derivative(tb.atom[J][t], s, f.coupled);
    add_derivative(tb.atom[K][t], s, f.detected);
    return true;
  });
  slot = e;
}

void printxccr(R8 threshold) {
  R8 local = 0.0;
  exccr(local, "ANALYZE");
  static constexpr XPrintRole roles[] = {{I, " Set-I-atoms"}, {J, " Set-J-atoms"}, {K, " Set-K-atoms"}};
  const XPrintLayout layout{
      {"The following cross correlation rates have", "deviation larger than or", "equal to the cutoff:"}, 60, roles};
  x_violation_print(member, layout, threshold, [](const XTable& tb, I8 t, I8, XPrintRow& row) {
    CcrFactor f;
    if (!factor(tb, t, false, f)) return false;
    row = {tb.value[CALC][t], tb.value[OBS][t], tb.value[ERR][t], 0.0};
    // Uses the same flat bottom as the energy, so the printed delta is the deviation that was
    // penalised.
    row.delta = ccr_deviation(row.calc, row.obs, row.err);
    return true;
  });
}

void xccr_reset() { renew(xccr_records); }

}  // namespace qvx
