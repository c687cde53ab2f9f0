// The block reader, energy kernel and violation print of the tensor members
// of the metal-frame family.
#include "engine/paramagnetic/xtensor.hpp"

#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/paramagnetic/metalframe.hpp"

namespace qvx {

namespace {

using sv = std::string_view;

constexpr I8 FILE_LENGTH = 132;
// Columns of a restraint's values. The first two are input; the third is written by an ANALYZE
// evaluation only.
constexpr int OBS = 0, ERR = 1, CALC = 2;

void no_such_class() { x_no_such_class(); }

// An answer other than 0 or 1 leaves the stored switch as it was.
void toll(XMember& m) {
  I8 v = m.s.w;
  nexti("Tolerance setting in DEVIZEVO (1/0) =", v);
  if (v == 1 || v == 0) {
    m.s.w = v;
    unitln(dispunit(), v == 1 ? "Tolerance ON in DEVIZEVO." : "Tolerance OFF in DEVIZEVO.");
  } else {
    unitln(dispunit(), "Unknown switch. Using default.");
  }
}

// The full 132-character width is kept, the same width x_tensor_reader gives the default name.
void save(const XTensor& t, std::string& file) {
  char name[FILE_LENGTH];
  I8 len = 0;
  nextfi(t.save_prompt, name, FILE_LENGTH, len);
  file.assign(name, FILE_LENGTH);
  outln(ffree({sv("Name of the file to save " + std::string(t.quantity) + " values :"), sv(file)}));
}

// which counts from 0: 0 is tensor auto-update, 1 saving mode, 2 Monte Carlo errors.
void set_switch(XTensor& t, int which, I8 value, sv text) {
  t.s.fparam.s[which] = value;
  outln(ffree({text}));
}

void erron(XTensor& t) {
  I8 cycles = t.s.ferrore.cycles;
  R8 percent = t.s.ferrore.fraction * 100.0;
  nexti("Number of cycles =", cycles);
  nextf("Percentage to discard (0/100) =", percent);
  // The cycles' results are kept, and a cycle costs a whole fit.
  if (cycles < 1 || cycles > 10000) {
    dsperr(t.x.name, "Number of cycles must lie between 1 and 10000.");
    return;
  }
  // Stored only after the cycle check, so a refused count changes neither the settings nor the
  // switch. The percentage becomes a fraction: 20 is kept as 0.2.
  t.s.ferrore.cycles = cycles;
  t.s.ferrore.fraction = percent * 0.01;
  set_switch(t, 2, 1, "Monte Carlo error evaluation ON");
}

void fmed(XTensor& t) {
  R8 percent = 0.0;
  I8 k = 0;
  nextf("Percentage for average (0/100) =", percent);
  nexti("Average on class number =", k);
  // Class 0 is accepted here because it asks the averaging routine for a reset; frun has no such
  // case and starts at 1.
  if (k >= 0 && k <= t.x.s.i1.nclass) t.average(k, percent);
  else no_such_class();
}

void frun(XTensor& t, std::string_view file) {
  I8 k = 0;
  nexti("DEVIZEVO on class number =", k);
  if (k >= 1 && k <= t.x.s.i1.nclass) t.fit(t, k, file);
  else no_such_class();
}

void coefficients(XMember& m) {
  need_class(x_classes(m));
  const I8 k = m.s.i1.current;
  R8 a1 = m.s.r.coef[0][k - 1], a2 = m.s.r.coef[1][k - 1];
  nextf("Coefficient A1 =", a1);
  nextf("Coefficient A2 =", a2);
  unitln(dispunit(), ffmt("(A,A,A,F8.3,F8.3)", {sv("Setting coefficients for class "), sv(x_class_name(m, k)),
                                                sv(" to "), a1, a2}));
  // Classes count from 1 and the arrays from 0. The values are narrowed to 4-byte reals only now,
  // after the echo.
  m.s.r.coef[0][k - 1] = static_cast<R4>(a1);
  m.s.r.coef[1][k - 1] = static_cast<R4>(a2);
}

void positions(const XTable& tb, I8 r, Vec3 (&p)[6]) {
  for (int a = 0; a < 6; ++a) p[a] = main_position(tb.atom[a][r]);
}

// A restraint whose nuclei or Z atom coincide with their partners has no
// direction to measure; it is left out as a restraint on lost atoms is.
bool coincident(const XTable& tb, I8 r) {
  Vec3 p[6];
  positions(tb, r, p);
  FrameValue fv;
  // Zero coefficients, power 0 and no gradient: only the success of the frame construction
  // matters, not the value.
  return !metal_frame(p, 0.0, 0.0, 0, false, fv);
}

}  // namespace

namespace {
constexpr std::string_view fit_help[] = {
    " FMED",
    " * Calculates average tensor parameters *",
    " ERRON",
    " * Switches Monte Carlo error evaluation ON *",
    " ERROFF",
    " * Switches Monte Carlo error evaluation OFF *",
    " FON",
    " * Switches tensor auto-update mode ON *",
    " FOFF",
    " * Switches tensor auto-update mode OFF *",
    " SON",
    " * Switches saving mode ON *",
    " SOFF",
    " * Switches saving mode OFF *",
    " FRUN",
    " * Runs DEVIZEVO *",
};
}  // namespace

// The span is constant-initialised from a constexpr array, so it is ready before descriptors in
// other files use it in their own static initialisation. Building it at run time would lose that
// guarantee.
const std::span<const std::string_view> tensor_fit_help = fit_help;

void x_tensor_reader(XTensor& t) {
  XMember& m = t.x;
  // The table file named by SAVE holds for this block only.
  std::string file(t.table_file);
  file.resize(FILE_LENGTH, ' ');
  // Returns false for a word that is not a tensor keyword. ERRON and ERROFF share their first four
  // letters, hence the longer tests for them.
  auto own = [&](I8*) {
    if (wd4("TOLL")) toll(m);
    else if (wd4("SAVE")) save(t, file);
    else if (wdn("FME", 3)) fmed(t);
    else if (wdn("ERRON", 5)) erron(t);
    else if (wdn("ERROFF", 6)) set_switch(t, 2, 0, "Monte Carlo error evaluation OFF");
    else if (wdn("FON", 3)) set_switch(t, 0, 1, "Tensor auto-update mode ON");
    else if (wd4("FOFF")) set_switch(t, 0, 0, "Tensor auto-update mode OFF");
    else if (wdn("SON", 3)) set_switch(t, 1, 1, "Saving mode ON");
    else if (wd4("SOFF")) set_switch(t, 1, 0, "Saving mode OFF");
    else if (wd4("FRUN")) frun(t, file);
    else if (wd4("COEF")) coefficients(m);
    else return false;
    return true;
  };
  x_block(m, own, [&](R8 threshold) { x_tensor_print(t, threshold); });
}

// Sums force * dev^2 over the restraints. With force 10 and dev 0.5 a restraint adds 2.5, and its
// gradient is scaled by 2 * 10 * 0.5 = 10.
void x_tensor_energy(XTensor& t, R8& slot, std::string_view mode) {
  XMember& m = t.x;
  const bool analyze = mode.substr(0, 7) == "ANALYZE";
  R8 e = 0.0;
  x_energy_walk(m, t.routine, [&](const XTable& tb, I8 r, I8 k) {
    Vec3 p[6];
    positions(tb, r, p);
    FrameValue fv;
    // A restraint without a valid frame adds no energy or gradient, and its CALC column keeps what
    // it held before.
    if (!metal_frame(p, m.s.r.coef[0][k - 1], m.s.r.coef[1][k - 1], t.power, !analyze, fv)) return false;
    if (analyze) tb.value[CALC][r] = fv.value;
    const R8 dev = x_deviation(fv.value, tb.value[OBS][r], tb.value[ERR][r]);
    const R8 force = m.s.r.force[k - 1];
    e += force * dev * dev;
    if (analyze || dev == 0.0) return true;
    // All six atoms take part, the frame atoms included. For pseudocontact shifts the metal
    // appears in two roles and receives both contributions.
    for (int a = 0; a < 6; ++a) add_derivative(tb.atom[a][r], 2.0 * force * dev, fv.grad[a]);
    return true;
  });
  slot = e;
  t.s.energy = e;
}

void x_tensor_print(XTensor& t, R8 threshold) {
  R8 local = 0.0;
  // Refreshes the CALC column that the rows below read; the total also replaces t.s.energy, while
  // the caller's own slot is left alone.
  x_tensor_energy(t, local, "ANALYZE");
  const XPrintRole roles[] = {{ROLE_M, t.set_m}, {ROLE_N, t.set_n}};
  const XPrintLayout layout{{t.heading, "deviation larger than or", "equal to the cutoff:"}, t.separator, roles};
  const I8 violations = x_violation_print(t.x, layout, threshold, [](const XTable& tb, I8 r, I8, XPrintRow& row) {
    // Must agree with the energy walk: such a restraint got no calculated value there, so its row
    // would show a stale one.
    if (coincident(tb, r)) return false;
    row = {tb.value[CALC][r], tb.value[OBS][r], tb.value[ERR][r], 0.0};
    row.delta = x_deviation(row.calc, row.obs, row.err);
    return true;
  });
  if (t.fviols) {
    t.s.viol = violations;
    outln(ffree({sv("FVIOLS ="), violations}));
  }
}

}  // namespace qvx
