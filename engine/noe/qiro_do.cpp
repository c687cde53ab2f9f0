// QIRO DO: an assignment over the per-restraint values of every restraint, on
// the atom expression parser and evaluator with a fetch and a store of its own.
// The parser knows the six variables as properties (it expands abbreviations
// to their full names), which the atom DO itself leaves alone.
#include <array>
#include <string>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/selection/expr.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "QIRO-DO>";

enum Variable { DISTANCE, LOWER, UPPER, VOLUME, WEIGHT, TEST, NONE };
constexpr std::array<std::string_view, 6> NAMES = {"NOE_DISTANCE", "NOE_LOWER-ERROR", "NOE_HIGHER-ERROR",
                                                   "NOE_VOLUME",   "NOE_WEIGHT",      "NOE_TEST"};

Variable variable(std::string_view name) {
  for (std::size_t v = 0; v < NAMES.size(); ++v)
    if (name == NAMES[v]) return static_cast<Variable>(v);
  return NONE;
}

R8* real_array(Variable v) {
  switch (v) {
    case DISTANCE: return noe_distance();
    case LOWER: return noe_lower_error();
    case UPPER: return noe_upper_error();
    case VOLUME: return noe_volume();
    default: return noe_weight();
  }
}

R8 value_of(Variable v, I8 n) {
  if (v == TEST) return static_cast<R8>(noe_partition()[n - 1]);
  return real_array(v)[n - 1];
}

// Fetch: every entry naming a variable takes restraint n's value. The target
// is made real too, so that a target outside the six is evaluated and then
// ignored; other operands keep their types, so that a misspelt name is a type
// error rather than a silent zero.
void notbvl(I8 n) {
  Exptab& t = exptab;
  for (int k = 1; k <= t.NMOPS; ++k) {
    const Variable v = variable(t.VAREQ[k]);
    if (v != NONE) t.RVREQ[k] = value_of(v, n);
    if (v != NONE || k == 1) t.VRTYP[k] = Vt::DP;
  }
}

// Store: entry 1's value into restraint n's target; a partition is truncated
// toward zero, and a value no integer holds stops the assignment.
void noassn(I8 n, I8& err) {
  const Variable v = variable(exptab.VAREQ[1]);
  const R8 x = exptab.RVREQ[1];
  if (v == NONE) return;
  if (v != TEST) {
    real_array(v)[n - 1] = x;
    return;
  }
  I8 p = 0;
  if (r8toi8(x, p)) noe_partition()[n - 1] = p;
  else err = 1;
}

bool assign(I8 n, I8& err) {
  tabmgt(n, err);
  if (err == 0) notbvl(n);
  if (err == 0) evaltb("REAL", n, err);
  if (err == 0) noassn(n, err);
  return err == 0;
}

// The next word with its case kept: a lower-case help is not HELP.
void next_word_as_typed() {
  const bool upcase = lcomnd.upcase;
  lcomnd.upcase = false;
  nextwd(P);
  lcomnd.upcase = upcase;
}

}  // namespace

void qirman() {
  next_word_as_typed();
  if (wdis("HELP")) {
    qvxhelp("qvx-qiro-do");
    return;
  }
  savewd();
  next_word_as_typed();
  if (!wdis("(")) {
    dsperr(P, "Illegal computational mode");
    return;
  }
  savewd();
  I8 err = 0;
  hier("REAL", err);
  if (err != 0 || noe_count() == 0) return;
  for (I8 n = 1; n <= noe_count(); ++n) {
    if (assign(n, err)) continue;
    dsperr("NOEMAN>", "Assignment aborted");
    outln(" Starting with reflection index: " + fI(n, 7));
    return;
  }
}

}  // namespace qvx
