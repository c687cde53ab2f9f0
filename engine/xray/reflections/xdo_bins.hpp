#pragma once
// Resolution bins over an element list and the whole-set functions of the
// expression language that group the elements into them: AVE, SAVE, SUM,
// NORM, CORR, RVALUE and DISTRIBUTE. Bin 1 is the highest-resolution shell;
// bin 0 holds the elements outside every shell, which get 0 from every
// function. Stacks as in xdo_math.hpp; list holds reflection numbers from 1.
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/reflections/xdo_work.hpp"

namespace qvx {

// The inputs of a bin assignment: indices, fractionalisation matrix, the
// BINResolution limits (both 0: never given) and the shell limits
// limit[0..nbin] as s^2, decreasing.
struct BinFrame {
  const I8 *h, *k, *l;
  const R8* f;
  I8 nbin;
  R8 low, high;
  const R8* limit;
};

// The frame of the crystal database.
BinFrame xdo_bin_frame();

// Bin per element: the first b with limit[b] <= s2 <= limit[b-1], else 0.
// Without BINResolution it reports (level -1) and every bin is 0.
void xdobinpp(I8 n, const I8* list, const BinFrame& fr, I8* bins);
// One bin over the whole range (every element when no BINResolution was
// given); no messages.
void xdobinpo(I8 n, const I8* list, const BinFrame& fr, I8* bins);

// For an undefined bin j (1..nbin) of at least two defined ones, the two
// defined bins to interpolate or extrapolate from: n1 the nearest above and
// n2 the nearest below when both sides have one, else the nearest and the
// next on the one side. defined[b - 1] is bin b. Fewer than two defined bins
// are reported and leave n1 = n2 = 0.
void naybrs(const std::vector<bool>& defined, I8 nbin, I8 j, I8& n1, I8& n2);

// The binned whole-set functions on the evaluator's stack, their options read
// from the item's constants (OVERALL or BINWISE in the second, MULT and K as
// their brackets place them).
void xdo_ave(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_save(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_sum(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_norm(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_distribute(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_corr(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);
void xdo_rvalue(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list);

// RVALUE over n elements whose operands come in pieces, in element order:
// the moduli, the scale, the bins and their sums, the reports and the value
// of each element, of the item on the stack (which hands it its levels as
// one piece).
class XdoRvalue {
 public:
  XdoRvalue(const RpnItem& it, I8 n);
  // The next m elements: observed a and calculated b, list their reflection
  // numbers.
  void add(const C8* a, const C8* b, I8 m, const I8* list);
  // After the last piece: the scale, the bins' reports and sums.
  void finish();
  // Element i's value.
  C8 value(I8 i) const { return of_[i] > 0 ? r_[static_cast<std::size_t>(of_[i])] : C8(); }
  // sum plus the real and imaginary parts of every element's value, element
  // after element.
  R8 add_values(R8 sum) const;

 private:
  R8 scale_;
  bool overall_, by_mult_, binned_;
  I8 n_, added_ = 0, count_ = 1;
  R8 num_ = 0.0, den_ = 0.0;
  bool outside_ = false;
  I8 in_bin_ = 0;  // elements in the bin, without shells
  XdoWork<I8> of_;  // bin per element, 0..count_
  std::vector<C8> r_;
};

}  // namespace qvx
