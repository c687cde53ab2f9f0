#pragma once

#include <array>
#include <string>

namespace vorlane::clustering {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // by rows: m[i][j]

double scal_d(const Vec3& a, const Vec3& b);
double norm_d(const Vec3& a);
void normalize_d(Vec3& a);
Vec3 vecprod_d(const Vec3& a, const Vec3& b);
void zero_vec_d(Vec3& a);

// Cyclic Jacobi eigen-solver for a real symmetric n x n matrix (n <= 3):
// eigenvalues in d (in no particular order), eigenvectors as the columns of v.
// The elements of a above the diagonal are destroyed. The "too many
// iterations" diagnostic is appended to log rather than printed, so that
// callers running pairs in parallel can print diagnostics in pair order.
void myjacobi(Mat3& a, int n, Vec3& d, Mat3& v, int& nrot, std::string& log);

// Sum over the points of their squared lengths (each the length times itself).
double sum_squared_lengths(const double* xyz, int n);

// A centred point set: n rows of x y z and its sum_squared_lengths.
struct PointSet {
  const double* xyz = nullptr;
  int n = 0;
  double sum_sq = 0.0;
};

struct Alignment {
  double rmsd = 0.0;
  // 2e/N was negative beyond the tolerance: the result is unusable and the
  // run must stop; v holds the value for the message.
  bool negative_e = false;
  double v = 0.0;
};

// Kabsch superposition of the model y on the reference x, both centred and of
// equal size. Fills u with y_n ~ u x_n and returns the RMSD computed from the
// eigenvalues; not-a-number checkpoints are appended to log as lines.
Alignment optimal_alignment(const PointSet& x, const PointSet& y, Mat3& u, std::string& log);

// The message of a fatal negative 2e/N, as written to stdout and "error.dat".
std::string negative_e_message(double v);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vorlane::clustering
