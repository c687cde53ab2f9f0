#include "clustering/common/superpose.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace vorlane::clustering {

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int len = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
  if (len > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  va_end(ap2);
  return out;
}

double scal_d(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double norm_d(const Vec3& a) { return std::sqrt(scal_d(a, a)); }

void normalize_d(Vec3& a) {
  const double len = norm_d(a);
  for (double& c : a) c /= len;
}

Vec3 vecprod_d(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void zero_vec_d(Vec3& a) { a = {0.0, 0.0, 0.0}; }

namespace {

// One Jacobi rotation of the element pair (f, g).
inline void rotate(double& f, double& g, double s, double tau) {
  const double f0 = f;
  const double g0 = g;
  f = f0 - s * (g0 + f0 * tau);
  g = g0 + s * (f0 - g0 * tau);
}

// Whether adding g to |x| changes it by less than the solver's tolerance.
inline bool negligible(double x, double g) { return std::fabs((std::fabs(x) + g) - std::fabs(x)) < 1e-6; }

void jacobi_rotate(Mat3& a, int n, Vec3& d, Mat3& v, Vec3& z, int p, int q) {
  const double apq = a[p][q];
  const double g = 100.0 * std::fabs(apq);
  double h = d[q] - d[p];
  double t;
  // For a coupling lost against the difference h, t = a_pq / h. The
  // tolerance is absolute, so it also holds when h is itself tiny (two nearly
  // equal eigenvalues, as of collinear or highly symmetric points); there the
  // quotient would be far from the rotation's tangent (at most 1 in size) and
  // wreck the eigenvalues, so the full formula is used instead.
  if (negligible(h, g) && std::fabs(apq) < std::fabs(h)) {
    t = apq / h;
  } else {
    const double theta = 0.5 * h / apq;
    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    if (theta < 0.0) t = -t;
  }
  const double c = 1.0 / std::sqrt(t * t + 1.0);
  const double s = t * c;
  const double tau = s / (1.0 + c);
  h = t * apq;
  z[p] -= h;
  z[q] += h;
  d[p] -= h;
  d[q] += h;
  a[p][q] = 0.0;
  for (int j = 0; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
  for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
  for (int j = q + 1; j < n; ++j) rotate(a[p][j], a[q][j], s, tau);
  for (int j = 0; j < n; ++j) rotate(v[j][p], v[j][q], s, tau);
}

}  // namespace

void myjacobi(Mat3& a, int n, Vec3& d, Mat3& v, int& nrot, std::string& log) {
  Vec3 b{};
  Vec3 z{};
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) v[p][q] = p == q ? 1.0 : 0.0;
    b[p] = d[p] = a[p][p];
  }
  nrot = 0;
  double sm = 0.0;
  for (int sweep = 1; sweep <= 500; ++sweep) {
    sm = 0.0;
    for (int p = 0; p < n - 1; ++p)
      for (int q = p + 1; q < n; ++q) sm += std::fabs(a[p][q]);
    if (sm == 0.0) return;
    const double tresh = sweep < 4 ? 0.2 * sm / (n * n) : 0.0;
    for (int p = 0; p < n - 1; ++p) {
      for (int q = p + 1; q < n; ++q) {
        const double g = 100.0 * std::fabs(a[p][q]);
        if (sweep > 4 && negligible(d[p], g) && negligible(d[q], g)) {
          a[p][q] = 0.0;
        } else if (std::fabs(a[p][q]) > tresh) {
          jacobi_rotate(a, n, d, v, z, p, q);
          ++nrot;
        }
      }
    }
    for (int p = 0; p < n; ++p) {
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0.0;
    }
  }
  log += format("Too many iterations in routine JACOBI %lf\n", sm);
}

double sum_squared_lengths(const double* xyz, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double len = norm_d({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
    sum += len * len;
  }
  return sum;
}

namespace {

// R[i][j] = sum over the points of y_n[i] x_n[j].
Mat3 correlation(const double* x, const double* y, int n) {
  double r00 = 0, r01 = 0, r02 = 0, r10 = 0, r11 = 0, r12 = 0, r20 = 0, r21 = 0, r22 = 0;
  for (int k = 0; k < n; ++k) {
    const double x0 = x[3 * k], x1 = x[3 * k + 1], x2 = x[3 * k + 2];
    const double y0 = y[3 * k], y1 = y[3 * k + 1], y2 = y[3 * k + 2];
    r00 += y0 * x0, r01 += y0 * x1, r02 += y0 * x2;
    r10 += y1 * x0, r11 += y1 * x1, r12 += y1 * x2;
    r20 += y2 * x0, r21 += y2 * x1, r22 += y2 * x2;
  }
  return {{{r00, r01, r02}, {r10, r11, r12}, {r20, r21, r22}}};
}

Vec3 mat_vec(const Mat3& m, const Vec3& b) {
  return {scal_d(m[0], b), scal_d(m[1], b), scal_d(m[2], b)};
}

Vec3 column(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

// Any unit vector perpendicular to the unit vector a (crossed with the axis
// along which a is smallest, so never parallel to it).
Vec3 perpendicular(const Vec3& a) {
  int m = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(a[i]) < std::fabs(a[m])) m = i;
  Vec3 e{};
  e[m] = 1.0;
  Vec3 p = vecprod_d(a, e);
  normalize_d(p);
  return p;
}

// The unit vectors a1, a2 that R turns b1 and b2 into. A collinear (or
// two-point) set makes R of rank one: one of R b1, R b2 is zero or rounding
// noise, and the rotation about the line is free, so that vector is any
// perpendicular of the other. Coincident points make R negligible against
// the sizes of the sets: the whole rotation is free, and a = b gives u = 1.
// Normalising either zero vector would make every element of u NaN. Input
// that is not a number goes the general way, so that it still shows in u.
void images(const Mat3& r, const Vec3& b1, const Vec3& b2, double size, Vec3& a1, Vec3& a2) {
  a1 = mat_vec(r, b1);
  a2 = mat_vec(r, b2);
  const double n1 = norm_d(a1), n2 = norm_d(a2);
  const bool first = n1 >= n2;
  const double big = first ? n1 : n2, small = first ? n2 : n1;
  if (std::isfinite(size) && big <= 1e-12 * size) {
    a1 = b1;
    a2 = b2;
    return;
  }
  if (small <= 1e-8 * big) {
    Vec3& along = first ? a1 : a2;
    normalize_d(along);
    (first ? a2 : a1) = perpendicular(along);
    return;
  }
  normalize_d(a1);
  normalize_d(a2);
}

// RᵀR has no negative eigenvalues; the solver can leave a rounding residue
// below zero for collinear points, whose root would make the RMSD NaN.
double root(double eigenvalue) { return eigenvalue < 0.0 ? 0.0 : std::sqrt(eigenvalue); }

}  // namespace

Alignment optimal_alignment(const PointSet& x, const PointSet& y, Mat3& u, std::string& log) {
  const double e0 = 0.5 * (x.sum_sq + y.sum_sq);
  const Mat3 r = correlation(x.xyz, y.xyz, x.n);
  if (std::isnan(e0)) log += "Found a NaN in Kabsch alignment at checkpoint 1\n";

  Mat3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
  Vec3 eval{};
  Mat3 evec{};
  int nrot = 0;
  myjacobi(a, 3, eval, evec, nrot, log);
  for (int i = 0; i < 3; ++i)
    if (std::isnan(eval[i])) log += format("Found a NaN in Kabsch alignment at checkpoint %d\n", i + 2);

  eval[0] += 1e-16;
  eval[1] += 1e-17;
  eval[2] += 2e-17;
  // The smallest offset eigenvalue; on a tie (or a NaN) the lower index wins.
  int m = 0;
  for (int i = 1; i < 3; ++i)
    if (eval[i] < eval[m]) m = i;
  const int i1 = m == 0 ? 1 : 0;
  const int i2 = m == 2 ? 1 : 2;
  const double e1 = eval[i1], e2 = eval[i2], e3 = eval[m];

  Vec3 b1 = column(evec, i1), b2 = column(evec, i2);
  normalize_d(b1);
  normalize_d(b2);
  Vec3 b3 = vecprod_d(b1, b2);
  normalize_d(b3);
  Vec3 a1, a2;
  images(r, b1, b2, std::sqrt(x.sum_sq * y.sum_sq), a1, a2);
  Vec3 a3 = vecprod_d(a1, a2);
  normalize_d(a3);

  double e;
  if (std::fabs(e3) < 1e-7) {
    e = e0 - root(e1) - root(e2);
  } else {
    const double sigma = scal_d(a3, mat_vec(r, b3)) < 0.0 ? -1.0 : 1.0;
    e = e0 - root(e1) - root(e2) - sigma * root(e3);
  }
  if (std::isnan(e)) {
    log += "Found a NaN in Kabsch alignment at checkpoint 5 | \n";
    log += format("e %lf e0 %lf e1 %lf e2 %lf e3 %lf\n", e, e0, e1, e2, e3);
  }

  Alignment out;
  out.v = 2.0 * e / x.n;
  if (out.v < 0.0) {
    if (std::fabs(out.v) < 0.001) {
      out.rmsd = 0.001;
    } else {
      out.negative_e = true;
      return out;
    }
  } else {
    out.rmsd = std::sqrt(out.v);
    if (std::isnan(out.rmsd)) log += "Found a NaN in Kabsch alignment at checkpoint 6\n";
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) u[i][j] = a1[i] * b1[j] + a2[i] * b2[j] + a3[i] * b3[j];
  return out;
}

std::string negative_e_message(double v) {
  return format("Error. In Kabsch alignment found negative value of e: (%lf)\n", v);
}

}  // namespace vorlane::clustering
