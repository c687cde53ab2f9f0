#pragma once
// Limited-memory BFGS minimisation with the Moré-Thuente line search.
//
// `zxlbfgs` minimises any smooth function of N reals through a callback and
// prints its own termination messages; it has no return code. It keeps M
// correction pairs, builds each direction by the two-loop recursion and finds
// each step with `mcsrch`/`mcstep`. Dot products and vector updates go through
// the reference level-1 BLAS linked by this folder, so that the iteration's
// rounding does not change with the BLAS a machine selects.
//
// Storage, all from the caller: X, G, DIAG, XBEST of N reals each (DIAG is
// work: the diagonal scaling, which the line search also uses as its copy of
// the start point) and W of N(2M+1)+2M reals, counted from 0:
//   W[0,N) gradient and recursion vector  W[N,N+M) rho = 1/(y.s) per pair
//   W[N+M,N+2M) alpha per pair  W[N+2M, +NM) steps s  then NM gradient changes y
// Pairs are stored cyclically; the step block at the pointer also holds the
// current search direction.
//
// The line search keeps its state in the global records below between the
// evaluations of one search, so the core is not re-entrant: a callback must
// not start another minimisation.
#include "engine/core/types.hpp"

namespace qvx {

// callback(n, x, f, g, cycle, print, context): with print false, evaluate F
// and G at X (cycle 0 is the first call, before anything else; then the
// iteration number of the trial); with print true, report on cycle and leave
// X, F, G alone. A callback that ignores the last arguments finds the start
// point in X at the first call and merely evaluates again when asked to print.
using LbfgsCallback = void (*)(I8 n, R8* x, R8& f, R8* g, I8 cycle, bool print, void* context);

// iprint: a print request after every iprint-th line search (none below 1);
// eps: the run converged when |g| / max(1, |x|) <= eps; maxiter: iteration
// limit (at least one iteration runs); maxfev: evaluations per line search.
// On return X, F, G are the last point evaluated and XBEST the point of the
// last completed iteration (the start when none completed).
void zxlbfgs(LbfgsCallback fcn, void* context, I8 n, I8 m, R8* x, R8* g, R8& f, R8* diag, I8 iprint, R8 eps,
             I8 maxiter, R8* w, R8* xbest, I8 maxfev);

// Line-search state, in the order the searches keep it.
struct Lbfgsd {
  R8 gtol, stpmin, stpmax;
  R8 dg, dginit, dgtest;  // slope at the trial, at the start, FTOL times the start slope
  R8 dgx, dgy;            // slopes at the best step and at the other end of the interval
  R8 finit, ftest1;       // value at the start; sufficient-decrease bound at the trial
  R8 fx, fy, stx, sty;    // values and steps of the two end points
  R8 stmin, stmax;        // limits of the current step interval
  R8 width, width1;       // interval width now and before
};
struct Lbfgsi {
  I8 infoc;  // status of the last step computation; 0 when mcstep rejected its input
};
struct Lbfgsl {
  bool brackt;  // the minimum lies inside [stx, sty]
  bool stage1;  // the modified function is in use
};
extern Lbfgsd lbfgsd;
extern Lbfgsi lbfgsi;
extern Lbfgsl lbfgsl;
// The records back to their state before start-up.
void reset_line_search();

// Reverse communication: returns info -1 whenever it wants F and G at the new
// X and is re-entered with info still -1. Ends: 1 both conditions hold, 0
// improper input or not a descent direction, 2 interval at machine precision,
// 3 maxfev evaluations, 4 / 5 step at the lower / upper bound, 6 rounding
// errors prevent progress. wa: the start point, saved on the first entry.
void mcsrch(I8 n, R8* x, R8 f, const R8* g, const R8* s, R8& stp, R8 ftol, R8 xtol, I8 maxfev, I8& info, I8& nfev,
            R8* wa);

// One safeguarded step: updates the interval end points (stx: best so far),
// the bracketed flag and stp inside [stpmin, stpmax]; info is the case 1..4,
// or 0 (nothing changed) for a step outside a bracketed interval, a start
// slope that does not point at stp, or stpmax < stpmin.
void mcstep(R8& stx, R8& fx, R8& dx, R8& sty, R8& fy, R8& dy, R8& stp, R8 fp, R8 dp, bool& brackt, R8 stpmin,
            R8 stpmax, I8& info);

}  // namespace qvx
