#pragma once
// The multi-set scaling engine: the target data set F_o is matched by the
// complex sum F_c of the other sets, each multiplied by its scale K and an
// isotropic B term exp(-0.25 s^2 B) or an anisotropic B tensor, times an
// overall scale. Damped Gauss-Newton cycles refine the free K and B values.
//
// Parameter vectors hold NPS values per data set in list order (0-based in
// C++): K, then B (NPS = 2) or B11, B22, B33, B12, B13, B23 (NPS = 7).
// Reflection numbers, set numbers and stack levels count from 1.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Where and how the engine reads its data sets, and the model's shape.
struct ScaleSets {
  I8 nsets = 0;
  I8 target = 1;                // list position of the target set
  const I8* set_number = nullptr;  // per list position (indexes the labels)
  const I8* ptr = nullptr;      // heap pointers of the sets' value arrays
  const I8* type = nullptr;     // 1 complex, 2 real, 3 integer; else the value is 0
  const char* labels = nullptr;    // six characters per set number
  // Expression-stack input (stack = true): set j is level top - nsets + j of
  // a complex array ld rows deep; map[q-1] is the row of reflection q. The
  // reciprocal-space evaluator's value stack is such an array with ld = the
  // number of listed reflections and the row = the position in its list.
  bool stack = false;
  I8 top = 0;
  const C8* stk = nullptr;
  I8 ld = 0;
  const I8* map = nullptr;
  const I8* h = nullptr;        // Miller indices by reflection number - 1
  const I8* k = nullptr;
  const I8* l = nullptr;
  const R8* metric = nullptr;   // for xrssq
  bool aniso = false;
  bool iso_part = true;         // false: B tensors stay traceless
  I8 nps = 2;
  R8 rlen[3] = {0, 0, 0};       // a*, b*, c*
  R8 rcos[3] = {0, 0, 0};       // cos alpha*, cos beta*, cos gamma*
  std::string_view restriction = "";  // "ALL " or "OFFD"
  C8* vals = nullptr;           // scratch: nsets values of one reflection
};

// Overall scales, their free flags and the resolution split (1/d^2; used
// when above 1e-10).
struct ScaleFactors {
  R8 ffk = 1, ffk1 = 1, ffk2 = 1;
  bool ffk_free = true, ffk1_free = true, ffk2_free = true;
  R8 resk = 0;
};

// Sums of xscffko that xsctarg divides by.
struct ScaleSums {
  R8 so = 0, soo = 0, lo = 0, ho = 0;
};

struct ScaleStats {
  R8 r = 0, t = 0, rlow = 0, tlow = 0, rhigh = 0, thigh = 0;
};

// Value fetch: element i (from 1) of an array as a complex number.
void xschpin(const I8* a, I8 i, C8& z);
void xschpdp(const R8* a, I8 i, C8& z);
void xschpdc(const C8* a, I8 i, C8& z);
// All sets' values at reflection q, from the reflection store or the stack.
void xscdraw(I8 q, const ScaleSets& s);
void xscstack(I8 q, const ScaleSets& s);

// Model at reflection q: s^2, F_o (minus the target's scaled value) and F_c.
void xscfcal(I8 q, const ScaleSets& s, const R8* p, R8& ssq, C8& fo, C8& fc);
// |F_o|, |F_c| and s^2 of one reflection at one parameter vector: what the
// overall scales and the statistics read of the model.
struct ScaleAmplitudes {
  R8 a = 0, c = 0, ssq = 0;
};
// The amplitudes of the n selected reflections at p, so that the overall
// scales and the statistics at p evaluate the model (an exponential per set
// and reflection) once between them.
void xscamps(const ScaleSets& s, const R8* p, I8 n, const I8* sel, ScaleAmplitudes* amps);

// Overall scale(s) over the n selected reflections; err = 1 on zero sums.
void xscffko(const ScaleSets& s, const R8* p, I8 n, const I8* sel, ScaleFactors& f, ScaleSums& sums,
             I8& err);
void xscffko(const ScaleAmplitudes* amps, I8 n, ScaleFactors& f, ScaleSums& sums, I8& err);

// What xscffko adds up, one reflection at a time in the order they come
// (split: f.resk above 1e-10), for a caller that forms several fits in one
// pass over its reflections; xscffko_end then gives the scales, the reports
// and err from them as xscffko does.
struct ScaleFit {
  ScaleSums sums;
  R8 scc = 0, soc = 0, lcc = 0, loc = 0, hcc = 0, hoc = 0;
  void add(const ScaleAmplitudes& m, bool split, R8 resk) {
    const R8 a = m.a, c = m.c;
    sums.soo += a * a;
    sums.so += a;
    scc += c * c;
    soc += a * c;
    if (!split) return;
    if (resk > m.ssq) {
      sums.lo += a;
      lcc += c * c;
      loc += a * c;
    } else {
      sums.ho += a;
      hcc += c * c;
      hoc += a * c;
    }
  }
};
void xscffko_end(const ScaleFit& fit, ScaleFactors& f, ScaleSums& sums, I8& err);
// R-factor and target; a split R whose observed sum is zero reports 0.
ScaleStats xsctarg(const ScaleSets& s, const R8* p, I8 n, const I8* sel, const ScaleFactors& f,
                   const ScaleSums& sums);
ScaleStats xsctarg(const ScaleAmplitudes* amps, I8 n, const ScaleFactors& f, const ScaleSums& sums);

// Derivatives of X|F_c| in d[0..NP-1] and the residual |F_o| - X|F_c| in
// d[NP], with the tensor restrictions, fixed flags and FIXM rules applied.
void xscderi(I8 q, const ScaleSets& s, const R8* p, R8* d, const I8* fixed, I8 fixm, const ScaleFactors& f);
// Symmetry restrictions (and tracelessness) of every non-target B tensor.
void xscrstrc(std::string_view restriction, I8 nsets, I8 target, I8 nps, R8* v, const R8* rlen,
              const R8* rcos, bool iso_part);

// Reciprocal lengths and angle cosines of a cell (a, b, c, alpha, beta, gamma).
void xrabcs(R8* rlen, R8* rcos, const R8* cell, R8& volume);

// Free list: indices (from 1) of the free parameters, then np + 1.
void xscfixc(I8 np, const I8* fixed, I8* freel, I8& nfree, bool& all_fixed);

// Options and work arrays of the cycles.
struct LsqControl {
  I8 ncyc = 10;
  I8 diag = 0;       // 0 full, 1 diagonal, 2 two-by-two blocks
  R8 eps = 0.001;
  R8 ksmin = 0, bmin = -1e30, bmax = 1e30;
  I8 fixm = 0;       // 3 uniform K, 4 uniform B
  bool tlow = false;
  I8 report = 5;     // report lines when WRNLEV is at least this
};

struct LsqWork {
  R8* delta;    // np + 1
  R8* saved;    // np
  I8* freel;    // np + 1
  R8* a;        // np * (np + 1), column-major, leading dimension np
  R8* m;        // np * (np + 1)
  R8* scal;     // np + 1
  ScaleAmplitudes* amps;  // one per selected reflection
};

// Stop codes of xsclsq.
inline constexpr I8 XSC_CONVERGED = 0, XSC_CYCLES = 1, XSC_NODATA = 10, XSC_FIXED = 20,
                    XSC_DIVERGE = 30, XSC_ILL = 40;

// One damped step into w.delta at the free positions; state >= 0 rebuilds the
// normal equations at p, state < 0 reuses the stored ones.
void xsclsq2(const ScaleSets& s, const LsqControl& c, R8 tref, I8 state, R8 lambda, I8 n, const I8* sel,
             const R8* p, const I8* fixed, I8 nfree, const ScaleFactors& f, LsqWork& w, I8& err);
// The cycle loop; p holds the result, f the last overall scales.
void xsclsq(const ScaleSets& s, const LsqControl& c, I8 n, const I8* sel, R8* p, const I8* fixed,
            ScaleFactors& f, LsqWork& w, I8& err, I8& stop);

}  // namespace qvx
