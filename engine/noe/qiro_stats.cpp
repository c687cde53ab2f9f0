// Per-atom values from the contributions of the candidate pairs, written into
// the RMSD property: the shares of the restraints that each atom's pairs
// explain, and each atom's shift estimated from the peaks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro_slots.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 SMALLEST = 1.0e-10;
constexpr R8 NO_SHIFT = -9999.0;  // an atom without accepted peaks

// Each pair's fraction of its restraint, c/T with distances clamped at 1e-10.
void fractions(std::vector<SlotPair>& pairs, R8 h) {
  R8 total = 0.0;
  for (const SlotPair& p : pairs) total += p.c;
  const R8 d = std::max(std::pow(total, -1.0 / h), SMALLEST);
  for (SlotPair& p : pairs) p.w = std::pow(d / std::max(std::pow(p.c, -1.0 / h), SMALLEST), h);
}

// f(n, pairs with their fractions in w) for every restraint that has pairs.
template <class F>
void each_restraint(const I8* eq, F&& f) {
  std::vector<SlotPair> pairs;
  I8 slot = 0;
  for (I8 n = 1; n <= noe_count(); ++n) {
    if (!restraint_pairs(n, eq, slot, pairs)) return;  // the caller checked the slots
    if (pairs.empty()) {
      outln(" %AMBLIS-ERR: problem with restraint " + fI(n, 8) + fI(noe_peak()[n - 1], 8));
      continue;
    }
    fractions(pairs, noe_class_avexponent(noe_class()[n - 1]));
    f(n, pairs);
  }
}

R8* rmsd() { return cnstd.RMSD + 1; }  // atom a at [a - 1]
I8 atoms() { return std::max<I8>(imtf.NATOM, 0); }

void shares(const I8* eq, bool excluded) {
  std::fill_n(rmsd(), atoms(), 0.0);
  each_restraint(eq, [&](I8 n, const std::vector<SlotPair>& pairs) {
    if ((noe_partition()[n - 1] == 0) != excluded) return;
    for (const SlotPair& p : pairs) {
      cnstd.RMSD[p.a] += p.w;
      cnstd.RMSD[p.b] += p.w;
    }
  });
}

}  // namespace

void restat(const I8* eq) { shares(eq, false); }
void vistat(const I8* eq) { shares(eq, true); }

void frqupd(const I8* eq) {
  std::fill_n(rmsd(), atoms(), 0.0);
  std::vector<R8> weight(static_cast<std::size_t>(atoms()) + 1, 0.0);
  each_restraint(eq, [&](I8 n, const std::vector<SlotPair>& pairs) {
    const R8 p1 = noe_ppm1()[n - 1], p2 = noe_ppm2()[n - 1];
    if (noe_partition()[n - 1] < 1 || p1 <= NO_SHIFT || p2 <= NO_SHIFT) return;
    for (const SlotPair& p : pairs) {
      cnstd.RMSD[p.a] += p1 * p.w;
      cnstd.RMSD[p.b] += p2 * p.w;
      weight[static_cast<std::size_t>(p.a)] += p.w;
      weight[static_cast<std::size_t>(p.b)] += p.w;
    }
  });
  for (I8 a = 1; a <= atoms(); ++a) {
    const R8 w = weight[static_cast<std::size_t>(a)];
    cnstd.RMSD[a] = w > SMALLEST ? cnstd.RMSD[a] / w : NO_SHIFT;
  }
}

}  // namespace qvx
