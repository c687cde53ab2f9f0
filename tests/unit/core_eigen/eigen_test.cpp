// Symmetric eigen-solvers, packing and matrix product.
#include "engine/core/eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using qvx::I8;
using qvx::R8;
using Mat = std::vector<R8>;  // column-major, n x n

// Column k of vect belongs to root[k], and the roots are in ascending order.
struct Eig {
  std::vector<R8> root;
  Mat vect;
};

Eig diag(const Mat& a, I8 n) {
  Eig r{std::vector<R8>(static_cast<std::size_t>(n)), Mat(static_cast<std::size_t>(n * n))};
  qvx::diagsq(n, n, a.data(), r.vect.data(), r.root.data());
  return r;
}

// Row i and column j count from 0, and the matrix is stored without gaps between columns.
R8 at(const Mat& m, I8 n, I8 i, I8 j) { return m[static_cast<std::size_t>(i + j * n)]; }

// Largest |A v_k - root_k v_k| and largest |V^T V - I| over the first nev vectors.
void expectEigenpairs(const Mat& a, I8 n, const std::vector<R8>& root, const Mat& v, I8 nev,
                      R8 tol) {
  // All n roots are checked for order, even if only nev vectors are given.
  for (I8 k = 1; k < n; ++k) EXPECT_LE(root[k - 1], root[k]) << "roots not ascending at " << k;
  R8 res = 0.0, orth = 0.0;
  for (I8 k = 0; k < nev; ++k) {
    R8 s = 0.0;
    for (I8 i = 0; i < n; ++i) {
      R8 av = 0.0;
      for (I8 j = 0; j < n; ++j) av += at(a, n, i, j) * at(v, n, j, k);
      // s collects the squared length of A v - root v for one vector; its square root is the
      // residual compared with tol.
      s += std::pow(av - root[k] * at(v, n, i, k), 2);
    }
    res = std::max(res, std::sqrt(s));
    for (I8 l = 0; l < nev; ++l) {
      R8 d = 0.0;
      for (I8 i = 0; i < n; ++i) d += at(v, n, i, k) * at(v, n, i, l);
      // The product of two vectors should be 1 for a vector with itself and 0 otherwise.
      orth = std::max(orth, std::fabs(d - (k == l ? 1.0 : 0.0)));
    }
  }
  EXPECT_LE(res, tol);
  EXPECT_LE(orth, tol);
}

Mat randomSymmetric(I8 n, std::mt19937_64& gen) {
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  Mat a(static_cast<std::size_t>(n * n));
  // Each draw fills an element and its mirror image, so the matrix is symmetric to the last bit.
  for (I8 j = 0; j < n; ++j)
    for (I8 i = j; i < n; ++i) a[i + j * n] = a[j + i * n] = u(gen);
  return a;
}

TEST(Diagsq, OneByOneGivesTheElementAndUnitVector) {
  Eig r = diag({-2.5}, 1);
  EXPECT_EQ(r.root[0], -2.5);
  EXPECT_EQ(r.vect[0], 1.0);
}

TEST(Diagsq, DiagonalMatrixGivesSortedRootsAndPositiveCoordinateVectors) {
  const std::vector<R8> d = {3.0, -1.0, 7.0, 0.0, 2.0};
  const I8 n = 5;
  Mat a(n * n, 0.0);
  for (I8 i = 0; i < n; ++i) a[i + i * n] = d[i];
  Eig r = diag(a, n);
  const std::vector<R8> want_root = {-1.0, 0.0, 2.0, 3.0, 7.0};
  // The smallest root, -1, stands at index 1 of d, so its vector is 1 at index 1 and 0 elsewhere.
  // The comparison is exact and also fixes the sign.
  const std::vector<I8> want_axis = {1, 3, 4, 0, 2};
  for (I8 k = 0; k < n; ++k) {
    EXPECT_EQ(r.root[k], want_root[k]);
    for (I8 i = 0; i < n; ++i) EXPECT_EQ(at(r.vect, n, i, k), i == want_axis[k] ? 1.0 : 0.0);
  }
}

TEST(Diagsq, TwoByTwo) {
  Eig r = diag({2.0, 1.0, 1.0, 2.0}, 2);
  EXPECT_NEAR(r.root[0], 1.0, 1e-15);
  EXPECT_NEAR(r.root[1], 3.0, 1e-15);
  const R8 h = 1.0 / std::sqrt(2.0);
  // A vector is determined only up to its sign, so the size is checked here and the relation
  // between the two parts on the next line.
  EXPECT_NEAR(std::fabs(r.vect[0]), h, 1e-15);
  EXPECT_NEAR(r.vect[0] + r.vect[1], 0.0, 1e-15);  // +-(1, -1)/sqrt 2
  EXPECT_NEAR(std::fabs(r.vect[2]), h, 1e-15);
  EXPECT_NEAR(r.vect[2] - r.vect[3], 0.0, 1e-15);  // +-(1, 1)/sqrt 2
}

TEST(Diagsq, RepeatedEigenvaluesGiveOrthonormalVectors) {
  // Identity plus a rank-one term: eigenvalue 1 (n - 1 times) and 1 + |u|^2.
  for (I8 n : {3, 8, 40}) {
    std::vector<R8> u(n);
    // The entries run from 0.3 to 0.7. For n = 3 the squares add up to 0.09 + 0.16 + 0.25 = 0.5,
    // so the last root is 1.5.
    for (I8 i = 0; i < n; ++i) u[i] = 0.3 + 0.1 * static_cast<R8>(i % 5);
    Mat a(n * n);
    R8 uu = 0.0;
    for (I8 i = 0; i < n; ++i) uu += u[i] * u[i];
    for (I8 j = 0; j < n; ++j)
      for (I8 i = 0; i < n; ++i) a[i + j * n] = (i == j ? 1.0 : 0.0) + u[i] * u[j];
    Eig r = diag(a, n);
    for (I8 k = 0; k + 1 < n; ++k) EXPECT_NEAR(r.root[k], 1.0, 1e-12) << "n=" << n;
    EXPECT_NEAR(r.root[n - 1], 1.0 + uu, 1e-12);
    // The vectors of a repeated root are not unique, so their residual and orthogonality are
    // tested instead of fixed values.
    expectEigenpairs(a, n, r.root, r.vect, n, 1e-12);
  }
}

TEST(Diagsq, RandomMatricesAndUpperTriangleIgnored) {
  // The fixed seed gives the same matrices on every run.
  std::mt19937_64 gen(7);
  for (I8 n : {2, 3, 6, 17, 60, 150}) {
    Mat a = randomSymmetric(n, gen);
    Mat junk = a;
    for (I8 j = 1; j < n; ++j)
      for (I8 i = 0; i < j; ++i) junk[i + j * n] = 1e6;  // only the lower triangle is read
    const Mat before = junk;
    Eig r = diag(junk, n);
    EXPECT_EQ(junk, before) << "input matrix changed";
    // The check uses a and not junk, because it multiplies with the full matrix, upper triangle
    // included.
    expectEigenpairs(a, n, r.root, r.vect, n, 1e-11);
  }
}

TEST(Diagsq, EmptyMatrixTouchesNothing) {
  R8 root = 42.0, vect = 43.0, a = 1.0;
  qvx::diagsq(1, 0, &a, &vect, &root);
  EXPECT_EQ(root, 42.0);
  EXPECT_EQ(vect, 43.0);
}

TEST(Diagsq, FailureIsReportedAndTheRunGoesOn) {
  const R8 nan = std::nan("");
  Mat a = {1.0, nan, nan, 2.0};
  // The -7 marks every element, so one that was written in spite of the failure would show.
  std::vector<R8> root(2), vect(4, -7.0);
  testing::internal::CaptureStdout();
  qvx::diagsq(2, 2, a.data(), vect.data(), root.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " %GIVEIS-ERR: diagonalization failed, IERR=   1\n");
  EXPECT_EQ(vect, std::vector<R8>(4, -7.0)) << "vectors must not be touched";
}

TEST(Giveis, FewerVectorsAndEigenvaluesOnly) {
  std::mt19937_64 gen(11);
  // nm is larger than n, so each vector takes 30 places of which 25 are used.
  const I8 n = 25, nm = 30;
  Mat a = randomSymmetric(n, gen);
  std::vector<R8> packed(n * (n + 1) / 2), work(8 * n);
  std::vector<I8> iwork(n);
  const Eig full = diag(a, n);
  for (I8 nev : {0, 1, 7}) {
    // giveis gets the packed matrix through a writable pointer, so it is packed anew for each nev.
    qvx::csqltr(n, n, a.data(), packed.data());
    std::vector<R8> root(n);
    // At least one column is allocated, so that vect[0] exists to be checked when nev is 0.
    Mat vect(nm * std::max<I8>(nev, 1), 99.0);
    I8 ierr = -1;
    qvx::giveis(n, nev, nm, packed.data(), work.data(), iwork.data(), root.data(),
                vect.data(), ierr);
    EXPECT_EQ(ierr, 0);
    // The roots and the leading vectors must equal those of diagsq exactly, whatever number of
    // vectors is asked for.
    EXPECT_EQ(root, full.root);
    if (nev == 0) {
      EXPECT_EQ(vect[0], 99.0);
    }
    for (I8 k = 0; k < nev; ++k)
      for (I8 i = 0; i < n; ++i) EXPECT_EQ(vect[i + k * nm], at(full.vect, n, i, k));
  }
}

TEST(Tql2, TridiagonalMatrixMatchesInverseIteration) {
  const I8 n = 6;
  std::vector<R8> d = {4.0, -1.0, 2.5, 0.0, 3.0, 1.0};
  std::vector<R8> e = {0.0, 1.0, 0.5, -2.0, 0.25, 1.5};  // e(1) unused
  Mat t(n * n, 0.0);
  for (I8 i = 0; i < n; ++i) t[i + i * n] = d[i];
  // e[i] couples rows i - 1 and i, which is why e[0] has no place in the matrix.
  for (I8 i = 1; i < n; ++i) t[i + (i - 1) * n] = t[(i - 1) + i * n] = e[i];
  Mat z(n * n, 0.0);
  // Starting from the identity makes z end up as the vectors of t itself.
  for (I8 i = 0; i < n; ++i) z[i + i * n] = 1.0;
  I8 ierr = -1;
  // The roots replace the diagonal in d, so t has to be built before this call.
  qvx::tql2(n, n, d.data(), e.data(), z.data(), ierr);
  EXPECT_EQ(ierr, 0);
  const Eig ref = diag(t, n);
  for (I8 k = 0; k < n; ++k) EXPECT_NEAR(d[k], ref.root[k], 1e-13);
  expectEigenpairs(t, n, d, z, n, 1e-13);
}

TEST(Csqltr, PacksLowerTriangleByRows) {
  // Column-major 3x3 with element (i, j) = 10 i + j.
  Mat a = {11, 21, 31, 12, 22, 32, 13, 23, 33};
  std::vector<R8> p(6);
  qvx::csqltr(3, 3, a.data(), p.data());
  // Row i starts after i(i - 1)/2 elements, counting from 1. Element (3, 2) is therefore number 3
  // + 2 = 5, the value 32.
  EXPECT_EQ(p, (std::vector<R8>{11, 21, 22, 31, 32, 33}));
}

TEST(Matmul, AllTransposeCombinationsAndClearedResult) {
  // A is 3x2 (lda 4), B is 2x4 (ldb 3); their transposed copies give the same product.
  const I8 lda = 4, ldb = 3, ldc = 5;
  Mat a(lda * 2, 0.0), at_(2 * 3, 0.0), b(ldb * 4, 0.0), bt(4 * 2, 0.0);
  for (I8 i = 0; i < 3; ++i)
    for (I8 k = 0; k < 2; ++k) a[i + k * lda] = at_[k + i * 2] = 1.0 + i - 2.0 * k;
  for (I8 k = 0; k < 2; ++k)
    for (I8 j = 0; j < 4; ++j) b[k + j * ldb] = bt[j + k * 4] = 0.5 * j + k - 1.0;
  Mat want(3 * 4, 0.0);
  for (I8 i = 0; i < 3; ++i)
    for (I8 j = 0; j < 4; ++j)
      for (I8 k = 0; k < 2; ++k) want[i + j * 3] += a[i + k * lda] * b[k + j * ldb];
  for (int ta = 0; ta < 2; ++ta) {
    for (int tb = 0; tb < 2; ++tb) {
      // The huge start value would remain in the sums if matmul added to c without clearing it
      // first.
      Mat c(ldc * 4, 1e300);
      qvx::matmul(3, 4, 2, ta ? 2 : lda, ta ? at_.data() : a.data(), ta, tb ? 4 : ldb,
                  tb ? bt.data() : b.data(), tb, ldc, c.data());
      // The factors are small multiples of 0.5, so products and sums are exact and can be compared
      // with EXPECT_EQ.
      for (I8 i = 0; i < 3; ++i)
        for (I8 j = 0; j < 4; ++j) EXPECT_EQ(c[i + j * ldc], want[i + j * 3]) << ta << tb;
      // c[3] is the fourth row of the first column, which lies in the gap between 3 used rows and
      // ldc = 5.
      EXPECT_EQ(c[3], 1e300) << "rows beyond N1 are not written";
    }
  }
}

}  // namespace
