#pragma once
// The residual, vector and correlation targets of the expression language and
// their derivatives with respect to the calculated structure factors: RESI,
// DRESI, VECTOR, DVECTOR (three arguments a, b, w) and F1F1, F2F2, E1E1,
// E2E2 with their D forms (two arguments a, b). All are whole-set functions:
// a value function writes T/N into each element so that the elements sum to
// the target T; a derivative writes dT/dRe(b_i) + i dT/dIm(b_i) per element.
// The result replaces the first argument. Stacks as in xdo_math.hpp; list
// holds reflection numbers from 1.
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_work.hpp"

namespace qvx {

// The targets as the function rows name them.
enum class XdoTarget { resi, dresi, vector, dvector, f1f1, df1f1, f2f2, df2f2, e1e1, de1e1, e2e2, de2e2 };
// Target t on the evaluator's stack; the item's first constant is the
// bracket's K (RESI, VECTOR) or MULT (F1F1, F2F2) option.
void xdo_target(XdoTarget t, const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);

// The value form of RESI (neither VECTOR nor the derivative) over n elements
// whose operands come in pieces, in element order: the sums, the scale and
// its report, and the value every element takes, of the item on the stack.
// The stack form hands it its levels as one piece and reads them again for
// the residual; a caller that streams the operands lets it keep the parts it
// reads again (keep).
class XdoResidualValue {
 public:
  // given: the item's K option (below 1e-10 the scale is fitted).
  XdoResidualValue(R8 given, I8 n, bool keep);
  // The next m elements: the observed amplitudes a and the weights w by
  // their real parts, the calculated factors b.
  void add(const C8* a, const C8* b, const C8* w, I8 m);
  // The scale, fitted from the sums of every piece (reported when it cannot
  // be); then, for n >= 1, the value of each element, T/N. a and w are the
  // whole set's operands again, or null when they were kept.
  void fit();
  R8 element_value(const C8* a, const C8* w) const;

 private:
  template <class Operands>
  R8 residual(Operands at) const;
  bool fixed_, keep_;
  R8 k_;
  I8 n_, added_ = 0;
  R8 A_ = 0, B_ = 0, X_ = 0;
  XdoWork<R8> c_;  // |b| per element
};

}  // namespace qvx
