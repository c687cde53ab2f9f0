// Symmetric eigen-solvers: a direct port of the public-domain EISPACK
// routines TRED3, IMTQLV, TINVIT, TRBAK3 and TQL2 in their form with an
// explicit machine-precision constant. Loops keep the 1-based indices of the
// algorithms; the small accessors below turn them into array offsets.
#include "engine/core/eigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"

namespace qvx {

namespace {

// Double-precision epsilon, the machine precision that start-up records
// (2^-52); every convergence and perturbation threshold uses it. Taken as a
// constant so that the solvers work the same before start-up has run.
constexpr R8 machine_precision() { return std::numeric_limits<R8>::epsilon(); }

inline R8 fsign(R8 a, R8 b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// e(1..l) := A d over the packed leading l x l triangle of a. Every element is
// summed in one fixed order (row j's products over k ascending, then its
// diagonal; contributions to e(k) in row order), so that the results do not
// depend on how the loop is scheduled; two rows go through the loop together
// so that their sums form independent chains.
void packed_symv(I8 l, const R8* a, const R8* d, R8* e) {
  I8 j = 0;  // 0-based row; row j starts at a + j (j + 1) / 2
  const R8* row = a;
  for (; j + 1 < l; j += 2) {
    const R8* r0 = row;
    const R8* r1 = row + j + 1;
    const R8 f0 = d[j], f1 = d[j + 1];
    R8 g0 = 0.0, g1 = 0.0;
    for (I8 k = 0; k < j; ++k) {
      const R8 a0 = r0[k], a1 = r1[k];
      g0 += a0 * d[k];
      g1 += a1 * d[k];
      e[k] += a0 * f0;
      e[k] += a1 * f1;
    }
    e[j] = g0 + r0[j] * f0;
    g1 += r1[j] * d[j];
    e[j] += r1[j] * f1;
    e[j + 1] = g1 + r1[j + 1] * f1;
    row = r1 + j + 2;
  }
  if (j < l) {
    const R8 f = d[j];
    R8 g = 0.0;
    for (I8 k = 0; k < j; ++k) {
      g += row[k] * d[k];
      e[k] += row[k] * f;
    }
    e[j] = g + row[j] * f;
  }
}

}  // namespace

void tred3b(I8 n, I8 /*nv*/, R8* a, R8* d, R8* e, R8* e2) {
  auto A = [a](I8 k) -> R8& { return a[k - 1]; };
  auto D = [d](I8 k) -> R8& { return d[k - 1]; };
  auto E = [e](I8 k) -> R8& { return e[k - 1]; };
  for (I8 i = n; i >= 1; --i) {
    const I8 l = i - 1;
    I8 iz = (i * l) / 2;
    R8 h = 0.0;
    R8 scale = 0.0;
    for (I8 k = 1; k <= l; ++k) {
      ++iz;
      D(k) = A(iz);
      scale += std::fabs(D(k));
    }
    if (scale == 0.0) {
      E(i) = 0.0;
      e2[i - 1] = 0.0;
    } else {
      for (I8 k = 1; k <= l; ++k) {
        D(k) /= scale;
        h += D(k) * D(k);
      }
      e2[i - 1] = scale * scale * h;
      R8 f = D(l);
      R8 g = -fsign(std::sqrt(h), f);
      E(i) = scale * g;
      h -= f * g;
      D(l) = f - g;
      A(iz) = scale * D(l);
      if (l != 1) {
        packed_symv(l, a, d, e);  // p = A u (divided by h below)
        f = 0.0;
        for (I8 j = 1; j <= l; ++j) {
          E(j) /= h;
          f += E(j) * D(j);
        }
        const R8 hh = f / (h + h);
        for (I8 j = 1; j <= l; ++j) E(j) -= hh * D(j);
        I8 jk = 1;
        for (I8 j = 1; j <= l; ++j) {
          f = D(j);
          g = E(j);
          for (I8 k = 1; k <= j; ++k) {
            A(jk) = A(jk) - f * E(k) - g * D(k);
            ++jk;
          }
        }
      }
    }
    D(i) = A(iz + 1);
    A(iz + 1) = scale * std::sqrt(h);
  }
}

void imtqlv(I8 n, const R8* d, const R8* e, R8* e2, R8* w, I8* ind, I8& ierr,
            R8* rv1) {
  auto W = [w](I8 k) -> R8& { return w[k - 1]; };
  auto RV = [rv1](I8 k) -> R8& { return rv1[k - 1]; };
  auto E2 = [e2](I8 k) -> R8& { return e2[k - 1]; };
  ierr = 0;
  if (n < 1) return;
  const R8 machep = machine_precision();
  I8 k = 0;    // last split point found
  I8 tag = 0;  // current submatrix index
  for (I8 i = 1; i <= n; ++i) {
    W(i) = d[i - 1];
    if (i != 1) RV(i - 1) = e[i - 1];
  }
  E2(1) = 0.0;
  RV(n) = 0.0;
  for (I8 l = 1; l <= n; ++l) {
    I8 j = 0;
    for (;;) {
      I8 m = l;
      bool split_known = false;  // E2(m+1) already zero
      for (; m < n; ++m) {
        if (std::fabs(RV(m)) <= machep * (std::fabs(W(m)) + std::fabs(W(m + 1)))) break;
        if (E2(m + 1) == 0.0) {
          split_known = true;
          break;
        }
      }
      if (m > k) {
        if (!split_known && m != n) E2(m + 1) = 0.0;
        ++tag;
        k = m;
      }
      R8 p = W(l);
      if (m == l) {
        // Insert the converged value so that w(1..l) stays ascending; a new
        // value goes after equal ones.
        I8 i = l;
        for (; i >= 2; --i) {
          if (p >= W(i - 1)) break;
          W(i) = W(i - 1);
          ind[i - 1] = ind[i - 2];
        }
        W(i) = p;
        ind[i - 1] = tag;
        break;
      }
      if (j == 30) {
        ierr = l;
        return;
      }
      ++j;
      R8 g = (W(l + 1) - p) / (2.0 * RV(l));
      R8 r = std::sqrt(g * g + 1.0);
      g = W(m) - p + RV(l) / (g + fsign(r, g));
      R8 s = 1.0;
      R8 c = 1.0;
      p = 0.0;
      bool underflow = false;
      for (I8 i = m - 1; i >= l; --i) {
        const R8 f = s * RV(i);
        const R8 b = c * RV(i);
        if (f == 0.0 && g == 0.0) {
          // Both rotation entries vanished (underflow): the rotation is
          // undefined, so end the sweep here rather than divide 0 by 0.
          W(i + 1) -= p;
          RV(m) = 0.0;
          underflow = true;
          break;
        }
        if (std::fabs(f) >= std::fabs(g)) {
          c = g / f;
          r = std::sqrt(c * c + 1.0);
          RV(i + 1) = f * r;
          s = 1.0 / r;
          c *= s;
        } else {
          s = f / g;
          r = std::sqrt(s * s + 1.0);
          RV(i + 1) = g * r;
          c = 1.0 / r;
          s *= c;
        }
        g = W(i + 1) - p;
        r = (W(i) - g) * s + 2.0 * c * b;
        p = s * r;
        W(i + 1) = g + p;
        g = c * r - b;
      }
      if (!underflow) {
        W(l) -= p;
        RV(l) = g;
        RV(m) = 0.0;
      }
    }
  }
}

void tinvtb(I8 nm, I8 n, const R8* d, const R8* e, const R8* e2, I8 m,
            const R8* w, const I8* ind, R8* z, I8& ierr, R8* rv1, R8* rv2,
            R8* rv3, R8* rv4, R8* rv6) {
  auto D = [d](I8 k) { return d[k - 1]; };
  auto E = [e](I8 k) { return e[k - 1]; };
  auto R1 = [rv1](I8 k) -> R8& { return rv1[k - 1]; };
  auto R2 = [rv2](I8 k) -> R8& { return rv2[k - 1]; };
  auto R3 = [rv3](I8 k) -> R8& { return rv3[k - 1]; };
  auto R4 = [rv4](I8 k) -> R8& { return rv4[k - 1]; };
  auto R6 = [rv6](I8 k) -> R8& { return rv6[k - 1]; };
  auto Z = [z, nm](I8 i, I8 j) -> R8& { return z[(i - 1) + (j - 1) * nm]; };
  ierr = 0;
  if (m == 0) return;
  const R8 machep = machine_precision();
  I8 tag = 0;
  const R8 order = 1.0 - e2[0];
  I8 q = 0;
  R8 x0 = 0.0;
  do {
    // Next submatrix p..q, split where e2(q+1) = 0.
    const I8 p = q + 1;
    for (q = p; q < n; ++q)
      if (e2[q] == 0.0) break;
    ++tag;
    I8 s = 0;  // 0 until the submatrix's first root; then the entry to perturb
    I8 group = 0;
    R8 eps2 = 0.0, eps3 = 0.0, eps4 = 0.0, uk = 0.0;
    for (I8 r = 1; r <= m; ++r) {
      if (ind[r - 1] != tag) continue;
      R8 x1 = w[r - 1];
      R8 xu = 1.0;
      if (s == 0) {
        if (p == q) {
          R6(p) = 1.0;  // isolated root: the unit vector
          for (I8 i = 1; i <= n; ++i) Z(i, r) = 0.0;
          Z(p, r) = R6(p) * xu;
          x0 = x1;
          continue;
        }
        R8 norm = std::fabs(D(p));
        for (I8 i = p + 1; i <= q; ++i) norm += std::fabs(D(i)) + std::fabs(E(i));
        eps2 = 1.0e-3 * norm;   // grouping distance
        eps3 = machep * norm;  // replaces zero pivots, separates equal roots
        const R8 size = static_cast<R8>(q - p + 1);
        eps4 = size * eps3;     // small, to avoid overflow
        uk = eps4 / std::sqrt(size);
        s = p;
        group = 0;
      } else if (std::fabs(x1 - x0) >= eps2) {
        group = 0;
      } else {
        ++group;
        if (order * (x1 - x0) <= 0.0) x1 = x0 + order * eps3;
      }
      // Gaussian elimination of (T - x1 I) with row interchanges; the start
      // vector has all entries uk.
      R8 u = 0.0;
      R8 v = 0.0;
      for (I8 i = p; i <= q; ++i) {
        R6(i) = uk;
        if (i != p) {
          if (std::fabs(E(i)) >= std::fabs(u)) {
            xu = u / E(i);
            R4(i) = xu;
            R1(i - 1) = E(i);
            R2(i - 1) = D(i) - x1;
            R3(i - 1) = i != q ? E(i + 1) : 0.0;
            u = v - xu * R2(i - 1);
            v = -xu * R3(i - 1);
            continue;
          }
          xu = E(i) / u;
          R4(i) = xu;
          R1(i - 1) = u;
          R2(i - 1) = v;
          R3(i - 1) = 0.0;
        }
        u = D(i) - x1 - xu * v;
        if (i != q) v = E(i + 1);
      }
      if (u == 0.0) u = eps3;
      R1(q) = u;
      R2(q) = 0.0;
      R3(q) = 0.0;
      for (I8 its = 1;; ++its) {
        for (I8 i = q; i >= p; --i) {
          R6(i) = (R6(i) - u * R2(i) - v * R3(i)) / R1(i);
          v = u;
          u = R6(i);
        }
        // Orthogonalise against the earlier vectors of the group, one after
        // the other; the subtraction of one vector and the product with the
        // next share a pass (the arithmetic is that of two separate loops).
        I8 j = r;
        R8 dot = 0.0;
        const R8* prev = nullptr;  // the previous group vector, entries p..q
        for (I8 jj = 1; jj <= group; ++jj) {
          do --j;
          while (ind[j - 1] != tag);
          const R8* zj = &Z(p, j);
          R8 next = 0.0;
          if (prev == nullptr) {
            for (I8 i = 0; i <= q - p; ++i) next += rv6[p - 1 + i] * zj[i];
          } else {
            for (I8 i = 0; i <= q - p; ++i) {
              rv6[p - 1 + i] -= dot * prev[i];
              next += rv6[p - 1 + i] * zj[i];
            }
          }
          dot = next;
          prev = zj;
        }
        if (prev != nullptr)
          for (I8 i = 0; i <= q - p; ++i) rv6[p - 1 + i] -= dot * prev[i];
        R8 norm = 0.0;
        for (I8 i = p; i <= q; ++i) norm += std::fabs(R6(i));
        if (norm >= 1.0) {
          R8 ss = 0.0;
          for (I8 i = p; i <= q; ++i) ss += R6(i) * R6(i);
          xu = 1.0 / std::sqrt(ss);
          break;
        }
        if (its == 5) {
          ierr = -r;  // not converged: the vector is left zero
          xu = 0.0;
          break;
        }
        if (norm == 0.0) {
          R6(s) = eps4;
          ++s;
          if (s > q) s = p;
        } else {
          xu = eps4 / norm;
          for (I8 i = p; i <= q; ++i) R6(i) *= xu;
        }
        // Apply the elimination to the new right-hand side.
        for (I8 i = p + 1; i <= q; ++i) {
          u = R6(i);
          if (R1(i - 1) == E(i)) {  // rows i-1 and i were interchanged
            u = R6(i - 1);
            R6(i - 1) = R6(i);
          }
          R6(i) = u - R4(i) * R6(i - 1);
        }
      }
      for (I8 i = 1; i <= n; ++i) Z(i, r) = 0.0;
      for (I8 i = p; i <= q; ++i) Z(i, r) = R6(i) * xu;
      x0 = x1;
    }
  } while (q < n);
}

void trbk3b(I8 nm, I8 n, I8 /*nv*/, const R8* a, I8 m, R8* z) {
  if (m == 0 || n < 2) return;
  // Every vector is transformed on its own; eight at a time keep their
  // columns in cache while the Householder vectors stream past, and give
  // eight independent sums. Each column's arithmetic is that of the plain loop.
  constexpr I8 kBlock = 8;
  for (I8 jb = 0; jb < m; jb += kBlock) {
    const I8 nb = std::min(kBlock, m - jb);
    R8* zc[kBlock];
    for (I8 c = 0; c < nb; ++c) zc[c] = z + (jb + c) * nm;
    for (I8 i = 2; i <= n; ++i) {
      const I8 l = i - 1;
      const I8 iz = (i * l) / 2;
      const R8 h = a[iz + i - 1];
      if (h == 0.0) continue;
      const R8 rh = 1.0 / h;
      const R8* u = a + iz;  // u(k) = u[k-1], k = 1..l
      R8 s[kBlock] = {};
      if (nb == kBlock) {
        for (I8 k = 0; k < l; ++k) {
          const R8 uk = u[k];
          for (I8 c = 0; c < kBlock; ++c) s[c] += uk * zc[c][k];
        }
      } else {
        for (I8 c = 0; c < nb; ++c)
          for (I8 k = 0; k < l; ++k) s[c] += u[k] * zc[c][k];
      }
      for (I8 c = 0; c < nb; ++c) {
        const R8 sc = -s[c] * rh * rh;
        if (sc == 0.0) continue;
        R8* zj = zc[c];
        for (I8 k = 0; k < l; ++k) zj[k] += sc * u[k];
      }
    }
  }
}

void tql2(I8 nm, I8 n, R8* d, R8* e, R8* z, I8& ierr) {
  auto D = [d](I8 k) -> R8& { return d[k - 1]; };
  auto E = [e](I8 k) -> R8& { return e[k - 1]; };
  auto Z = [z, nm](I8 i, I8 j) -> R8& { return z[(i - 1) + (j - 1) * nm]; };
  ierr = 0;
  if (n <= 1) return;
  const R8 machep = machine_precision();
  for (I8 i = 2; i <= n; ++i) E(i - 1) = E(i);
  R8 f = 0.0;
  R8 b = 0.0;
  E(n) = 0.0;
  for (I8 l = 1; l <= n; ++l) {
    I8 j = 0;
    const R8 h0 = machep * (std::fabs(D(l)) + std::fabs(E(l)));
    if (b < h0) b = h0;
    I8 m = l;
    while (std::fabs(E(m)) > b) ++m;  // E(n) is zero: the search ends at n
    if (m != l) {
      do {
        if (j == 30) {
          ierr = l;
          return;
        }
        ++j;
        const I8 l1 = l + 1;
        R8 g = D(l);
        R8 p = (D(l1) - g) / (2.0 * E(l));
        R8 r = std::sqrt(p * p + 1.0);
        D(l) = E(l) / (p + fsign(r, p));
        R8 h = g - D(l);
        for (I8 i = l1; i <= n; ++i) D(i) -= h;
        f += h;
        p = D(m);
        R8 c = 1.0;
        R8 s = 0.0;
        for (I8 i = m - 1; i >= l; --i) {
          g = c * E(i);
          h = c * p;
          if (std::fabs(p) >= std::fabs(E(i))) {
            c = E(i) / p;
            r = std::sqrt(c * c + 1.0);
            E(i + 1) = s * p * r;
            s = c / r;
            c = 1.0 / r;
          } else {
            c = p / E(i);
            r = std::sqrt(c * c + 1.0);
            E(i + 1) = s * E(i) * r;
            s = 1.0 / r;
            c *= s;
          }
          p = c * D(i) - s * g;
          D(i + 1) = h + s * (c * g + s * D(i));
          for (I8 k = 1; k <= n; ++k) {
            h = Z(k, i + 1);
            Z(k, i + 1) = s * Z(k, i) + c * h;
            Z(k, i) = c * Z(k, i) - s * h;
          }
        }
        E(l) = s * p;
        D(l) = c * p;
      } while (std::fabs(E(l)) > b);
    }
    D(l) += f;
  }
  // Selection sort of the eigenvalues, exchanging vectors with them.
  for (I8 ii = 2; ii <= n; ++ii) {
    const I8 i = ii - 1;
    I8 k = i;
    R8 p = D(i);
    for (I8 j = ii; j <= n; ++j) {
      if (D(j) < p) {
        k = j;
        p = D(j);
      }
    }
    if (k == i) continue;
    D(k) = D(i);
    D(i) = p;
    for (I8 j = 1; j <= n; ++j) std::swap(Z(j, i), Z(j, k));
  }
}

void giveis(I8 n, I8 nev, I8 nm, R8* packed, R8* work, I8* iwork, R8* root,
            R8* vect, I8& ierr) {
  ierr = 0;
  if (n < 1) return;
  const I8 nv = n * (n + 1) / 2;
  R8* d = work;
  R8* e = work + n;
  R8* e2 = work + 2 * n;
  R8* rv1 = work + 3 * n;
  tred3b(n, nv, packed, d, e, e2);
  imtqlv(n, d, e, e2, root, iwork, ierr, rv1);
  if (ierr != 0 || nev < 1) return;
  tinvtb(nm, n, d, e, e2, nev, root, iwork, vect, ierr, rv1, work + 4 * n,
         work + 5 * n, work + 6 * n, work + 7 * n);
  if (ierr < 0) {
    if (nev != n) return;
    // Inverse iteration failed: fall back to the QL method with rotations.
    for (I8 j = 0; j < n; ++j)
      for (I8 i = 0; i < n; ++i) vect[i + j * nm] = i == j ? 1.0 : 0.0;
    tql2(nm, n, d, e, vect, ierr);
    for (I8 i = 0; i < n; ++i) root[i] = d[i];
    if (ierr != 0) return;
  }
  trbk3b(nm, n, nv, packed, nev, vect);
}

void csqltr(I8 n, I8 ld, const R8* a, R8* packed) {
  I8 k = 0;
  for (I8 i = 0; i < n; ++i)
    for (I8 j = 0; j <= i; ++j) packed[k++] = a[i + j * ld];
}

void diagsq(I8 nm, I8 n, const R8* a, R8* vect, R8* root) {
  if (n < 1) return;
  const I8 nv = n * (n + 1) / 2;
  I8 ppacked = allhp(ireal8(nv));
  I8 pwork = allhp(ireal8(8 * n));
  I8 piwork = allhp(integ4(n));
  csqltr(n, nm, a, hp<R8>(ppacked));
  I8 ierr = 0;
  giveis(n, n, nm, hp<R8>(ppacked), hp<R8>(pwork), hp<I8>(piwork), root, vect, ierr);
  frehp(piwork, integ4(n));
  frehp(pwork, ireal8(8 * n));
  frehp(ppacked, ireal8(nv));
  if (ierr != 0) outln(" %GIVEIS-ERR: diagonalization failed, IERR= " + fI(ierr, 3));
}

void matmul(I8 n1, I8 n2, I8 n3, I8 lda, const R8* a, bool ta, I8 ldb,
            const R8* b, bool tb, I8 ldc, R8* c) {
  for (I8 j = 0; j < n2; ++j) {
    R8* cj = c + j * ldc;
    for (I8 i = 0; i < n1; ++i) cj[i] = 0.0;
    for (I8 k = 0; k < n3; ++k) {
      const R8 bkj = tb ? b[j + k * ldb] : b[k + j * ldb];
      if (ta) {
        for (I8 i = 0; i < n1; ++i) cj[i] += a[k + i * lda] * bkj;
      } else {
        const R8* ak = a + k * lda;
        for (I8 i = 0; i < n1; ++i) cj[i] += ak[i] * bkj;
      }
    }
  }
}

}  // namespace qvx
