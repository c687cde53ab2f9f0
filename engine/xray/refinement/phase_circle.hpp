#pragma once
// Averages over the phase circle weighted by a Hendrickson-Lattman phase
// probability exp(A cos phi + B sin phi + C cos 2phi + D sin 2phi): the grid
// of trial phases with its sine and cosine tables, the log normalisation,
// the two-point distribution of centric reflections, and the functions of
// the reciprocal-space expression language built on them (GET_FOM,
// GET_NORM, GET_ML, GET_DML, GET_DSML and the Friedel-pair forms GET_AML,
// GET_DAML, GET_DSAML).
// Phases on the grid are in degrees (a density per degree: the step enters
// every sum); centric phases and the Friedel phase shift come from operator
// translations in units of 1/24. pi is the engine's 3.1415926535898, not the
// nearest double, so that results agree with the rest of the engine's phases.
#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_friedel.hpp"
#include "engine/xray/reflections/xdo_work.hpp"

namespace qvx {

constexpr R8 PHASE_PI = 3.1415926535898;
constexpr R8 PHASE_DEGREE = 0.017453292519943334;     // PHASE_PI / 180
constexpr R8 PHASE_TWO_DEGREES = 0.03490658503988667;  // for 2 phi

// The phase step of an option list (constant 1 of the item): steps below
// 1e-10 (none given, zero, negative) mean 1 degree and 360 points, otherwise
// n = NINT(360 / step), which need not close the circle and is 0 above 720.
struct PhaseStep {
  R8 step;
  I8 n;
};
PhaseStep phase_step(C8 option);

// The four tables of one block on the engine heap, allocated in the order
// SIN, COS, SIN2, COS2 and filled at construction (grid point k from 0).
class PhaseTables {
  XdoWork<R8> sin_, cos_, sin2_, cos2_;

 public:
  explicit PhaseTables(PhaseStep s);
  R8 step;
  I8 n;
  R8 *sin, *cos, *sin2, *cos2;
};

struct HlCoefficients {
  R8 a, b, c, d;
  R8 exponent(const PhaseTables& t, I8 k) const {
    return a * t.cos[k] + b * t.sin[k] + c * t.cos2[k] + d * t.sin2[k];
  }
};

// ln of the rectangle-rule integral of exp(e) over the circle, with the
// largest of 0 and all exponents taken out first so that exp cannot
// overflow; -inf on an empty grid.
R8 log_normalisation(const PhaseTables& t, const HlCoefficients& hl);
// The mean of exp(i phi) over the normalised distribution; (0, 0) on an
// empty grid.
C8 phase_centroid(const PhaseTables& t, const HlCoefficients& hl);

// A centric reflection's two allowed phases phic and phic + pi, with
// x = A cos phic + B sin phic (C and D are equal at both and drop out).
struct CentricPhase {
  R8 phic, x;
};
// The centric phase of stored reflection r (from 1) of type value v < 0.
CentricPhase centric_phase(const FriedelFrame& fr, I8 r, const HlCoefficients& hl);
// ln(e^x + e^-x) without overflow.
R8 two_point_log_norm(R8 x);
// tanh(x) exp(i phic), the centroid of the two-point distribution.
C8 two_point_centroid(const CentricPhase& c);

// What a lack-of-closure sum accumulates per phase, with z = Q + p exp(i phi)
// and r = |z| - f: r^2 (the target), 2 r z / |z| (its gradient in Q) or 2 r
// (minus its derivative in f).
enum class Closure { target, gradient, amplitude };

// One reflection's arguments of the nine-argument functions.
struct ClosureArgs {
  R8 p;
  C8 q;
  R8 f, w, g;
  HlCoefficients hl;
};
// w * step * sum_k term_k * exp(g + e_k) over the grid (0 when it is empty).
C8 closure_sum(const PhaseTables& t, Closure kind, const ClosureArgs& a);
// The same at the two centric phases, weighted exp(g + x) and exp(g - x).
C8 closure_centric(Closure kind, const ClosureArgs& a, const CentricPhase& c);
// The Friedel-pair form for reflection i (a) and its mate: the term uses
// d = |Q + p e^{i phi}| + (fm - f) - |qm + pm e^{-i phi}|, with the mate's
// value qm already in the frame of reflection i.
C8 friedel_sum(const PhaseTables& t, Closure kind, const ClosureArgs& a, R8 pm, C8 qm, R8 fm);
// The mate's value Q in the frame of its partner, for the phase shift of
// operator op (from 0) at the mate's indices (mate from 1).
C8 mate_value(const FriedelFrame& fr, I8 mate, I8 op, C8 q);

// The stack entries. Each takes its a arguments from levels sp-a+1..sp
// (argument 1 lowest), writes its value for every block position into level
// sp-a+1 and lowers sp by a-1, also for an empty block. option holds the
// item's constants (step in 1, centric switch in 2); fr the reflection store
// that list (reflection numbers from 1) refers to.
using PhaseEntry = void (*)(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr,
                            const I8* list);
void xdogetfom(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetnrm(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetdml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetdsml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
// The Friedel-pair forms read p, Q and f of the mate from its own block
// position: the whole pair must be in the block, or the value is 0; so are
// the values of centric reflections, of those without a stored mate and of
// all reflections of Hermitian data.
void xdogetaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetdaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);
void xdogetdsaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list);


}  // namespace qvx
