// MINImize and its POWEll minimiser: the conjugate-gradient iteration with
// the energy of the free atoms as its function.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/minimize/cg.hpp"
#include "engine/minimize/minimizers.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// The loops that pack and unpack x and g share this test; if one of them chose atoms differently,
// the same index would mean different atoms in the two vectors.
bool is_free(I8 i) { return imtf.FIXED[i] == 0; }

std::string general(R8 v) { return fG(v, 17, 10); }

// One energy evaluation per call of the iteration, with POWEll's prints.
struct CoordinateEvaluation {
  I8 ndof, nstep;
  R8 drop;
  bool debug;
  I8 nprint;

  // The trial point is unpacked into the main coordinates before the energy is taken, and x is
  // read back afterwards so that it agrees with them even if the energy call shifted an atom.
  // MINI_CYCLES is declared first, so it already holds n while the energy is computed.
  void evaluate(I8 n, R8 stepch, R8* x, R8& f, R8* g) const {
    declar_dp("MINI_CYCLES", static_cast<R8>(n));
    scatter_free(x);
    evaluate_free(f, g);
    gather_free(x);
    if (debug) outln(" POWELL: STEPCH=" + general(stepch));
    // The test for a positive NPRInt comes first because n % 0 is undefined; zero or a negative
    // value turns the cycle print off. With NPRInt=5, cycles 5, 10 and 15 are printed.
    if (nprint > 0 && n % nprint == 0) cycle_print(n, stepch);
  }
  static void cycle_print(I8 n, R8 stepch) {
    outln(" --------------- cycle=" + fI(n, 6) + " ------ stepsize=" + fF(stepch, 10, 4) +
          " -----------------------");
    printe(dener.ETERM);
    outln(" " + std::string(79, '-'));
  }
  bool at_limit(I8 n) const { return n == nstep; }
  // The first step moves the start's RMS gradient component, or DROP if larger.
  R8 first_decrease(R8 g2) const { return std::max(std::sqrt(g2 / static_cast<R8>(ndof)), drop); }
  void assessed(R8 gnew, R8 f) const {
    if (debug) outln(" POWELL: New search point. GNEW=" + general(gnew) + " Fnew=" + general(f));
  }
  void best() const {
    if (debug) outln(" POWELL: least energy point set to current point.");
  }
  void restored() const {
    if (debug) outln(" POWELL: Current point set to optimal point.");
  }
  void direction(R8 beta, R8 gama) const {
    if (debug) outln(" POWELL: New search direction. BETA=" + general(beta) + " GAMA=" + general(gama));
  }
  void restart(R8 beta) const {
    if (debug) outln(" POWELL: Applying restart procedure. BETA=" + general(beta));
  }
};

// Every return leaves the free atoms at the best point with its gradient.
void place_best(const R8* xb, const R8* gb) {
  scatter_free(xb);
  // The gradient gb has no gaps for fixed atoms, so k advances only past a free one. Fixed atoms
  // keep their coordinates and get zero derivatives.
  I8 k = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!is_free(i)) {
      deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
      continue;
    }
    deriv.DX[i] = gb[k], deriv.DY[i] = gb[k + 1], deriv.DZ[i] = gb[k + 2];
    k += 3;
  }
}

struct PowellSettings {
  I8 nstep = 500;
  R8 drop = 0.001;
  // Compared per degree of freedom, as an RMS gradient component; powell() turns it into a bound
  // on the sum of squares.
  R8 tolg = 0.0001;
  bool debug = false;
  I8 nprint = 1;
};

void powell_query(const PowellSettings& s) {
  outln("");
  outln(" POWELL-method :  NSTEp=" + fI(s.nstep, 7) + "  DROP=" + fF(s.drop, 12, 9) + "  TOLGradient=" +
        fF(s.tolg, 12, 9));
  outln("");
}

void powell_block(PowellSettings& s) {
  constexpr std::string_view P = "POWELL>";
  // The lambda returns false for a word it does not know, which leaves that word to
  // run_bare_block. STEP is a synonym of DROP and does not set the number of steps; that is NSTEp.
  run_bare_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-minimize-powell");
    else if (wd4("NSTE")) nexti("NSTEp=", s.nstep);
    else if (wd4("STEP") || wd4("DROP")) nextf("DROP=", s.drop);
    else if (wd4("TOLG")) nextf("TOLGradient=", s.tolg);
    else if (wd4("DEBU")) nextlo("DEBUg=", s.debug);
    else if (wd4("NPRI")) nexti("NPRInt=", s.nprint);
    else if (wdis("?")) powell_query(s);
    else return false;
    return true;
  });
}

// Any code without a case of its own is reported as a failure to reduce the energy. The closing
// line holds for each code, since powel2 places the best point whatever the iteration returned.
void powell_outcome(I8 code) {
  switch (code) {
    case CG_CONVERGED: outln(" POWELL: Gradient converged. Normal termination"); break;
    case CG_LINE_SEARCH: outln(" POWELL: Line search terminated"); break;
    case CG_UPHILL: outln(" %POWELL-ERR: Search direction uphill"); break;
    case CG_LIMIT: outln(" POWELL: STEP number limit. Normal termination"); break;
    default: outln(" %POWELL-ERR: Two consecutive iterations failed to reduce E"); break;
  }
  outln(" POWELL: Current coordinates set to last minimum");
}

}  // namespace

I8 free_atoms() {
  I8 count = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) count += is_free(i) ? 1 : 0;
  return count;
}

// x needs room for 3 * free_atoms() values. If atoms 1 and 3 of three are free, x[0..2] takes atom
// 1 and x[3..5] takes atom 3.
void gather_free(R8* x) {
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!is_free(i)) continue;
    x[0] = coord.X[i], x[1] = coord.Y[i], x[2] = coord.Z[i];
    x += 3;
  }
}

void scatter_free(const R8* x) {
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!is_free(i)) continue;
    coord.X[i] = x[0], coord.Y[i] = x[1], coord.Z[i] = x[2];
    x += 3;
  }
}

void evaluate_free(R8& f, R8* g) {
  energy();
  // Clearing must follow energy(), which fills the derivative arrays; fixed atoms then show no
  // force to later readers of deriv.
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (!is_free(i)) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;
  f = dener.ETERM[ENER];
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!is_free(i)) continue;
    g[0] = deriv.DX[i], g[1] = deriv.DY[i], g[2] = deriv.DZ[i];
    g += 3;
  }
}

// The start is taken from the main coordinates, so what x holds on entry is lost. x and g need
// ndof values each, and w at least 6 * ndof.
I8 powel2(I8 ndof, R8 accuracy, I8 nstep, R8 drop, bool debug, I8 nprint, R8* x, R8* g, R8* w) {
  gather_free(x);
  const CoordinateEvaluation ev{ndof, nstep, drop, debug, nprint};
  R8 f = 0.0;
  const I8 code = cg_iterate(ev, ndof, accuracy, x, g, f, w);
  // The last trial need not be the best one, so the result is taken from the work array: the point
  // at 4 * ndof, its gradient at 5 * ndof.
  place_best(w + 4 * ndof, w + 5 * ndof);
  return code;
}

void powell() {
  PowellSettings s;
  powell_block(s);
  const I8 nfree = free_atoms();
  // Checked after the block so that the statement's options are still read. Going on with no free
  // atom would make first_decrease divide by zero.
  if (nfree == 0) {
    outln(" %POWELL-ERR: all atoms fixed. No action");
    return;
  }
  const I8 ndof = 3 * nfree;
  outln(" POWELL: number of degrees of freedom=" + fI(ndof, 6));
  // One allocation serves x, g and the work array, in shares of 1, 1 and 6 times ndof. With 10
  // free atoms ndof is 30: x starts at 0, g at 30, w at 60, and the 240 values end with w.
  const I8 words = ireal8(8 * ndof);
  I8 p = allhp(words);
  R8* x = hp<R8>(p);
  // The accuracy is a squared gradient norm: for ndof=300 and TOLGradient=0.0001 it is 300 * 1e-8
  // = 3e-6.
  const I8 code = powel2(ndof, static_cast<R8>(ndof) * s.tolg * s.tolg, s.nstep, s.drop, s.debug, s.nprint, x,
                         x + ndof, x + 2 * ndof);
  powell_outcome(code);
  frehp(p, words);
}

void minimi() {
  nextwd("MINImize-qualifier=");
  if (wd4("HELP")) qvxhelp("qvx-minimize");
  else if (wd4("POWE")) powell();
  else if (wd4("RIGI")) mrigid();
  else if (wdn("LBFGS", 5)) lbfgs();
  else dsperr("MINIMIZE", "unknown qualifier");
}

}  // namespace qvx
