// MINImize LBFGS: the limited-memory BFGS core with the energy of the free
// atoms as its function.
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/lbfgs.hpp"
#include "engine/minimize/minimizers.hpp"

namespace qvx {

namespace {

// Every caller of the core keeps six correction pairs.
constexpr I8 PAIRS = 6;

// Options of one statement; a fresh record is made for each run, so nothing carries over from an
// earlier minimisation.
struct LbfgsSettings {
  I8 nstep = 10;
  R8 tolg = 0.0001;
  R8 drop = 0.001;  // read and kept; the L-BFGS steps do not depend on it
  I8 nprint = 1;
  I8 maxfev = 10;
};

void lbfgs_query(const LbfgsSettings& s) {
  outln("");
  outln(" LBFGS-method :  NSTEp=" + fI(s.nstep, 7) + " TOLGradient=" + fF(s.tolg, 12, 9) +
        " MAXFevalulations=" + fI(s.maxfev, 4));
  outln("");
}

// The block takes no common statements.
void lbfgs_block(LbfgsSettings& s) {
  constexpr std::string_view P = "LBFGS>";
  run_bare_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-minimize-lbfgs");
    else if (wd4("NSTE")) nexti("NSTEp=", s.nstep);
    else if (wd4("STEP") || wd4("DROP")) nextf("DROP=", s.drop);
    else if (wd4("TOLG")) nextf("TOLGradient=", s.tolg);
    else if (wd4("NPRI")) nexti("NPRInt=", s.nprint);
    else if (wd4("MAXF")) nexti("MAXFev=", s.maxfev);
    else if (wdis("?")) lbfgs_query(s);
    else return false;
    return true;
  });
}

void cycle_report(I8 cycle) {
  outln(" ------------------------------ cycle=" + fI(cycle, 6) + " -----------------------------------");
  // Prints the terms held in dener without a new evaluation, so they belong to the last point
  // evaluated.
  printe(dener.ETERM);
  outln(" --------------------------------------------" + std::string("-----------------------------------"));
}

}  // namespace

// Copies between x and the free atoms, then evaluates. A print request must return first, as the
// core expects x, f and g untouched by it.
void enfunc(I8, R8* x, R8& f, R8* g, I8 cycle, bool print, void*) {
  if (print) {
    cycle_report(cycle);
    return;
  }
  // On the first call x has not been filled yet, so it is loaded from the current atoms; later
  // calls move the atoms to the trial point.
  if (cycle == 0) gather_free(x);
  else scatter_free(x);
  evaluate_free(f, g);
}

void lbfgs() {
  LbfgsSettings s;
  lbfgs_block(s);
  const I8 nfree = free_atoms();
  if (nfree == 0) {
    outln(" %LBFGS-ERR: all atoms fixed. No action");
    return;
  }
  const I8 n = 3 * nfree;
  outln(" LBFGS: number of degrees of freedom=" + fI(n, 6));
  // Grows with the system size: 100 free atoms at the default TOLGradient give 300 * 1e-8 = 3e-6.
  const R8 tolerance = static_cast<R8>(n) * s.tolg * s.tolg;
  // One vector of n, two blocks of PAIRS vectors and two scalars per pair: n = 300 needs 300 * 13
  // + 12 = 3912 reals.
  const I8 nw = n * (2 * PAIRS + 1) + 2 * PAIRS;
  I8 px = allhp(ireal8(n)), pg = allhp(ireal8(n)), pdiag = allhp(ireal8(n)), pbest = allhp(ireal8(n)),
     pw = allhp(ireal8(nw));
  R8 f = 0.0;
  zxlbfgs(enfunc, nullptr, n, PAIRS, hp<R8>(px), hp<R8>(pg), f, hp<R8>(pdiag), s.nprint, tolerance, s.nstep,
          hp<R8>(pw), hp<R8>(pbest), s.maxfev);
  // The atoms still stand at the last trial point, which may belong to an unfinished line search;
  // this puts them at the last completed iteration. It must come before pbest is freed.
  scatter_free(hp<R8>(pbest));
  frehp(pw, ireal8(nw));
  frehp(pbest, ireal8(n));
  frehp(pdiag, ireal8(n));
  frehp(pg, ireal8(n));
  frehp(px, ireal8(n));
}

}  // namespace qvx
