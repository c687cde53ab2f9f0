/*
 * Inverts a column-major matrix in place by Gauss-Jordan elimination with full pivoting, keeping
 * each step's pivot row and column in lw and mw so the exchanges can be undone.
 */
#include <cmath>
#include <utility>

#include "engine/core/minvv.hpp"

namespace qvx {

namespace {

struct Sq {
  R8* a;
  I8 n;
  R8& operator()(I8 i, I8 j) const { return a[(i - 1) + n * (j - 1)]; }
};

// Row k and row l exchanged; what lands in row `neg` changes sign.
void swap_rows(const Sq& m, I8 k, I8 l, I8 neg) {
  for (I8 j = 1; j <= m.n; ++j) {
    std::swap(m(k, j), m(l, j));
    m(neg, j) = -m(neg, j);
  }
}

void swap_cols(const Sq& m, I8 k, I8 l, I8 neg) {
  for (I8 i = 1; i <= m.n; ++i) {
    std::swap(m(i, k), m(i, l));
    m(i, neg) = -m(i, neg);
  }
}

}  // namespace

bool minvv(R8* a, I8 n, R8& d, I8* lw, I8* mw) {
  d = 1.0;
  if (n < 1) return true;
  const Sq m{a, n};
  for (I8 k = 1; k <= n; ++k) {
    R8 p = m(k, k);
    lw[k - 1] = k;
    mw[k - 1] = k;
    for (I8 j = k; j <= n; ++j)
      for (I8 i = k; i <= n; ++i)
        if (std::fabs(p) < std::fabs(m(i, j))) {
          p = m(i, j);
          lw[k - 1] = i;
          mw[k - 1] = j;
        }
    // The sign change keeps the determinant, so d needs no swap count: rows (0 2) and (1 0) give 2
    // * -1 = -2.
    if (lw[k - 1] > k) swap_rows(m, k, lw[k - 1], lw[k - 1]);
    if (mw[k - 1] > k) swap_cols(m, k, mw[k - 1], mw[k - 1]);
    // No nonzero pivot is left; a stays partly reduced.
    if (p == 0.0) {
      d = 0.0;
      return false;
    }
    for (I8 i = 1; i <= n; ++i)
      if (i != k) m(i, k) /= -p;
    for (I8 i = 1; i <= n; ++i)
      for (I8 j = 1; j <= n; ++j)
        if (i != k && j != k) m(i, j) += m(i, k) * m(k, j);
    // Scaled only now, since the update above needs the old row k.
    for (I8 j = 1; j <= n; ++j)
      if (j != k) m(k, j) /= p;
    d *= p;
    m(k, k) = 1.0 / p;
  }
  // Row exchanges of the matrix become column exchanges of its inverse, undone last step first.
  for (I8 k = n - 1; k >= 1; --k) {
    if (lw[k - 1] > k) swap_cols(m, k, lw[k - 1], k);
    if (mw[k - 1] > k) swap_rows(m, k, mw[k - 1], k);
  }
  return true;
}

}  // namespace qvx
