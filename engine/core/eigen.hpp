#pragma once
// Eigen-solvers for real symmetric matrices, and two small matrix helpers.
//
// All routines take pointers to element 1 of column-major arrays (element
// (i, j) of a full matrix with leading dimension nm at [(i-1) + (j-1)*nm]) and
// 1-based counts. A packed matrix holds the lower triangle row by row: element
// (i, j), j <= i, at [i*(i-1)/2 + j - 1].
//
// Eigenvalues come out ascending and eigenvectors of unit length; their signs
// and the order among equal eigenvalues are whatever the reduction and the
// inverse iteration yield. Printed orientation matrices downstream depend on
// them, so a library solver (which picks other signs) is no substitute.
#include "engine/core/types.hpp"

namespace qvx {

// All n eigenvalues of the packed symmetric matrix, and the eigenvectors of
// the nev smallest as the columns of vect (nm x nev). work holds 8n reals,
// iwork n integers. The packed matrix is destroyed. ierr 0 on success; > 0
// the index of an eigenvalue that did not converge; < 0 minus the number of
// an eigenvector that did not converge (only when nev < n).
void giveis(I8 n, I8 nev, I8 nm, R8* packed, R8* work, I8* iwork, R8* root,
            R8* vect, I8& ierr);

// All eigenvalues and eigenvectors of the symmetric nm-leading matrix a (only
// its lower triangle is read; a is not changed). A failed diagonalisation is
// reported and the run goes on with whatever root and vect hold.
void diagsq(I8 nm, I8 n, const R8* a, R8* vect, R8* root);

// Householder reduction of a packed symmetric matrix to tridiagonal form
// (diagonal d, subdiagonal e with e[0] = 0, squares e2). The packed matrix
// keeps the Householder vectors for trbk3b.
void tred3b(I8 n, I8 nv, R8* a, R8* d, R8* e, R8* e2);

// Eigenvalues w (ascending) of the tridiagonal matrix by the implicit QL
// method, with the submatrix index of each in ind. d and e are not changed;
// e2[0] and negligible entries of e2 are set to 0 (marking the splits).
// rv1 is work space of n reals.
void imtqlv(I8 n, const R8* d, const R8* e, R8* e2, R8* w, I8* ind, I8& ierr,
            R8* rv1);

// Eigenvectors z (nm x m) of the tridiagonal matrix for w[0..m-1] by inverse
// iteration. ierr = -r when vector r did not converge (it is set to zero).
void tinvtb(I8 nm, I8 n, const R8* d, const R8* e, const R8* e2, I8 m,
            const R8* w, const I8* ind, R8* z, I8& ierr, R8* rv1, R8* rv2,
            R8* rv3, R8* rv4, R8* rv6);

// Back-transformation of m tridiagonal eigenvectors with the Householder
// vectors that tred3b left in the packed matrix.
void trbk3b(I8 nm, I8 n, I8 nv, const R8* a, I8 m, R8* z);

// Eigenvalues into d (ascending) by the QL method, z multiplied by the
// eigenvector matrix; e is destroyed. ierr = index of a non-converged value.
void tql2(I8 nm, I8 n, R8* d, R8* e, R8* z, I8& ierr);

// Packs the lower triangle of the full matrix a (leading dimension ld) row by
// row into packed.
void csqltr(I8 n, I8 ld, const R8* a, R8* packed);

// c (n1 x n2) := op(a) * op(b), op the matrix itself or its transpose when the
// flag is set; n3 is the inner dimension. c must not share storage with a or b.
void matmul(I8 n1, I8 n2, I8 n3, I8 lda, const R8* a, bool ta, I8 ldb,
            const R8* b, bool tb, I8 ldc, R8* c);

}  // namespace qvx
