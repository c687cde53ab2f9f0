// Driver, bookkeeping and checks of the refinement frame.
#include "engine/xray/refinement/optimize_frame.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/minimize/cg.hpp"
#include "engine/minimize/lbfgs.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// The three records carry a run's state between the driver and the member being refined. xrdrive
// zeroes the counter and resets the best target, the minimizer reaches the member's evaluate
// through a callback, evaluate reports to xrcycle, and restore then returns the model to the best
// evaluation.
Ixropt ixropt;
Xropt xropt;
Lxropt lxropt;

void reset_xropt() {
  ixropt = Ixropt{};
  xropt = Xropt{};
  lxropt = Lxropt{};
}

namespace {

// Set by xrdrive while a minimizer works and null otherwise. The callbacks find their member here
// because the minimizers are handed a null user pointer.
const RefineMember* running = nullptr;

void cg_callback(I8 n, R8* x, R8& f, R8* g, void*) { running->evaluate(n, x, f, g); }
void lbfgs_callback(I8 n, R8* x, R8& f, R8* g, I8, bool, void*) { running->evaluate(n, x, f, g); }

}  // namespace

// Ask this before xrcycle, which overwrites the best target; afterwards the same f no longer
// counts as better and the state would not be saved.
bool xrbetter(R8 f) { return f < xropt.best_target; }

void xrcycle(R8 f, const std::string& value_line) {
  // With the counter at -1 the report is skipped, but the best target below is still updated.
  if (ixropt.counter >= 0) {
    ++ixropt.counter;
    outln(" --------------- cycle=" + fI(ixropt.counter, 6) + " " + std::string(50, '-'));
    outln(value_line);
    outln(" " + std::string(44, '-') + std::string(35, '-'));
  }
  // Strictly less, so of two equal targets the earlier evaluation stays the best.
  if (f < xropt.best_target) {
    xropt.best_target = f;
    ixropt.best_eval = ixropt.counter;
  }
}

std::string xratom_id(I8 a) {
  return std::string(cmtf.SEGID[a].view()) + " " + std::string(cmtf.RESNAME[a].view()) + " " +
         std::string(cmtf.RESID[a].view()) + " " + std::string(cmtf.NAME[a].view());
}

bool xroverlap(std::string_view text, const std::vector<I8>& count) {
  bool any = false;
  // Atom numbers start at 1, so element 0 is skipped.
  for (std::size_t a = 1; a < count.size(); ++a)
    if (count[a] > 1) {
      outln(std::string(text) + xratom_id(static_cast<I8>(a)) + " )");
      any = true;
    }
  return any;
}

void xrdrop_block(std::string_view prompt) {
  while (!lcomnd.done) {
    nextwd(prompt);
    if (lcomnd.qeof || wdn("END", 4)) chkend(prompt, lcomnd.done);
  }
}

std::string xrcode_line(std::string_view set, I8 code) {
  // Any set other than ZXCGR gets the XBREF wording.
  const bool own = set == "ZXCGR";
  switch (code) {
    case CG_CONVERGED: return own ? " ZXCGR: gradient converged" : " XBREF: gradient converged";
    case CG_LINE_SEARCH: return own ? " ZXCGR: Line search terminated" : " XBREF: Line search terminated";
    case CG_UPHILL: return own ? " %ZXCGR-ERR: Search direction uphill" : " %XBREF-ERR: Search Direction Uphill";
    case CG_LIMIT: return own ? " ZXCGR: NSTEP limit reached" : " XBREF: step limit reached";
    case CG_NO_DECREASE: return own ? " %ZXCGR-ERR: failure to reduce E" : " %XBREF-ERR: Failure to reduce E";
    default: return "";
  }
}

I8 xrdrive(const RefineMember& m, I8 n, R8* x, R8* g, I8 nstep, R8 drop, R8 threshold, std::string_view method,
           I8 maxfev) {
  ixropt.counter = 0;
  ixropt.best_eval = 0;
  xropt.best_target = 1.0e10;
  running = &m;
  R8 f = 0.0;
  I8 code = -1;
  // Method names are compared at six characters, so LBFGS needs its trailing blank.
  if (method == "POWELL") {
    std::vector<R8> w(static_cast<std::size_t>(6 * n));
    code = zxcgr(cg_callback, nullptr, n, threshold, nstep, drop, x, g, f, w.data());
    const std::string line = xrcode_line(m.cg_set, code);
    if (!line.empty()) outln(line);
  } else if (method == "LBFGS ") {
    std::vector<R8> diag(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(13 * n + 12)),
        best(static_cast<std::size_t>(n));
    zxlbfgs(lbfgs_callback, nullptr, n, 6, x, g, f, diag.data(), 1, threshold, nstep, w.data(), best.data(), maxfev);
  } else {
    wrndie(-5, m.routine, "unknown minimization method.");
  }
  running = nullptr;
  // Restore comes before the limit report, since the last evaluation may be a trial point other
  // than the best one.
  m.restore();
  outln(std::string(m.restore_text) + fI(ixropt.best_eval, 6) + ") which produce the minimum target. ");
  if (m.warn_limits) m.warn_limits();
  return code;
}

void xrlimit_warning(std::string_view routine, const LimitGroup& g, RefineLimit lo, RefineLimit hi) {
  I8 at_lo = 0, at_hi = 0, first_lo = 0, first_hi = 0;
  for (std::size_t i = 0; i < g.values.size(); ++i) {
    // The upper limit is tested first to agree with the clamp: with a minimum of 5 and a maximum
    // of 3, a value of 3 counts as at the maximum.
    if (g.values[i] >= hi.value) {
      if (at_hi++ == 0) first_hi = g.atoms[i];
    } else if (g.values[i] <= lo.value) {
      if (at_lo++ == 0) first_lo = g.atoms[i];
    }
  }
  const auto warn = [&](RefineLimit limit, I8 count, I8 first) {
    if (count == 0) return;
    std::string value = fF(limit.value, 12, 5);
    // Strips the padding of the 12-wide field, so 100 prints as 100.00000 without its three
    // leading blanks.
    value.erase(0, value.find_first_not_of(' '));
    outln(" %" + std::string(routine) + "-WRN: group " + std::to_string(g.number) + " (" + std::string(g.kind) +
          ") ends with " + std::to_string(count) + " of " + std::to_string(g.values.size()) + " atoms at " +
          std::string(limit.name) + "=" + value + ", first ( " + xratom_id(first) +
          " ); a value at a limit gets no gradient");
  };
  warn(lo, at_lo, first_lo);
  warn(hi, at_hi, first_hi);
}

void xrdebug(const RefineMember& m, I8 n, R8* x, R8* g, R8 h) {
  // Stays at -1 afterwards; the next xrdrive sets it back to 0.
  ixropt.counter = -1;
  R8 fp = 0.0, fm = 0.0, f = 0.0;
  for (I8 i = 0; i < n; ++i) {
    const R8 x0 = x[i];
    x[i] = x0 + h;
    m.evaluate(n, x, fp, g);
    x[i] = x0 - h;
    m.evaluate(n, x, fm, g);
    // Puts back the saved value rather than adding h again, which could leave a rounding error.
    x[i] = x0;
    // Evaluated last because both shifted calls overwrite g; only now does g[i] hold the gradient
    // at the unshifted point.
    m.evaluate(n, x, f, g);
    const auto value = [&](R8 v) { return m.debug_e ? fE(v, 12, 5) : fF(v, 12, 5); };
    // Central difference: for f = x*x at 3 with h = 0.5, (12.25 - 6.25) / 1 gives 6, matching the
    // analytic 2x.
    outln(std::string(m.debug_text) + fI(i + 1, 6) + " analyt.=" + value(g[i]) +
          " finite=" + value((fp - fm) / (2.0 * h)));
  }
}

}  // namespace qvx
