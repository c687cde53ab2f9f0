/*
 * Checks an eigen-solver for symmetric 3x3 matrices, then the least-squares superposition of two
 * point sets. Small helpers build rotation matrices and seeded, centred point sets stored flat as
 * x, y, z triples, and the tests pass these through set() to optimal_alignment. The returned
 * rotation u is judged against the known answer or by applying it to the first set and measuring
 * the distance to the second. Both routines append diagnostics to a log string, which stays empty
 * on good input, so several tests check that text as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "clustering/common/superpose.hpp"

namespace vorlane::clustering {
namespace {

// Expands along the first row. For an orthogonal matrix the result is +1 for a proper rotation and
// -1 for one that includes a reflection, which is how the tests tell them apart.
double det(const Mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Angles are in radians and the result is Rz * Ry * Rx, so on column vectors the turn about x acts
// first and the one about z last. Swapping the factors gives a different matrix for the same
// angles.
Mat3 rotation(double ax, double ay, double az) {
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
               sz = std::sin(az);
  const Mat3 rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
  const Mat3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Mat3 rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
  auto mul = [](const Mat3& a, const Mat3& b) {
    // Must start at zero because the loops below accumulate into it.
    Mat3 c{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  };
  return mul(rz, mul(ry, rx));
}

// Subtracts the mean on each axis, in place. An empty vector is left alone: with n = 0 the loop
// holding the division never runs.
void centre(std::vector<double>& xyz) {
  const std::size_t n = xyz.size() / 3;
  for (int d = 0; d < 3; ++d) {
    double c = 0;
    for (std::size_t i = 0; i < n; ++i) c += xyz[3 * i + d] / n;
    for (std::size_t i = 0; i < n; ++i) xyz[3 * i + d] -= c;
  }
}

// Computes r * p for each point p as a column vector, the same convention the tests use when they
// apply u. A transposed product here would make the comparison of u with r fail.
std::vector<double> rotate_points(const Mat3& r, const std::vector<double>& xyz) {
  std::vector<double> out(xyz.size());
  for (std::size_t i = 0; i < xyz.size() / 3; ++i)
    for (int a = 0; a < 3; ++a)
      out[3 * i + a] = r[a][0] * xyz[3 * i] + r[a][1] * xyz[3 * i + 1] + r[a][2] * xyz[3 * i + 2];
  return out;
}

// The squared lengths are taken about the origin, not the centroid, so callers pass points whose
// centroid is already at zero. The set is built from the vector's data pointer; keep the vector
// alive while the set is in use.
PointSet set(const std::vector<double>& xyz) {
  return {xyz.data(), static_cast<int>(xyz.size() / 3), sum_squared_lengths(xyz.data(), static_cast<int>(xyz.size() / 3))};
}

// The fixed seed makes a run repeatable, but the standard does not fix the algorithm of
// normal_distribution, so another standard library may give other points.
std::vector<double> random_points(int n, unsigned seed, double scale = 5.0) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, scale);
  std::vector<double> xyz(3 * n);
  for (double& v : xyz) v = g(gen);
  centre(xyz);
  return xyz;
}

TEST(Jacobi, DiagonalMatrixNeedsNoRotation) {
  Mat3 a{{{3, 0, 0}, {0, -1, 0}, {0, 0, 2}}};
  Vec3 d{};
  Mat3 v{};
  // Starts at -1 so that the check for 0 shows the solver really wrote the count.
  int nrot = -1;
  std::string log;
  myjacobi(a, 3, d, v, nrot, log);
  EXPECT_EQ(nrot, 0);
  // The eigenvalues are expected in diagonal order, not sorted.
  EXPECT_EQ(d, (Vec3{3, -1, 2}));
  EXPECT_EQ(v, (Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
  EXPECT_TRUE(log.empty());
}

TEST(Jacobi, SolvesSymmetricMatrices) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-10, 10);
  for (int trial = 0; trial < 50; ++trial) {
    Mat3 a{};
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) a[i][j] = a[j][i] = u(gen);
    // The residual check needs the original matrix, so the solver works on a copy.
    Mat3 work = a;
    Vec3 d{};
    Mat3 v{};
    int nrot = 0;
    std::string log;
    myjacobi(work, 3, d, v, nrot, log);
    EXPECT_TRUE(log.empty());
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        // Eigenvectors are the columns of v: this is row i of a times column k, to be compared
        // with d[k] times that column.
        const double av = a[i][0] * v[0][k] + a[i][1] * v[1][k] + a[i][2] * v[2][k];
        EXPECT_NEAR(av, d[k] * v[i][k], 1e-9);
      }
    // A zero column would pass the residual check, so the determinant must also have size 1. Its
    // sign is free, since negating an eigenvector leaves it valid.
    EXPECT_NEAR(std::fabs(det(v)), 1.0, 1e-12);
  }
}

TEST(Jacobi, DegenerateEigenvaluesStayExact) {
  // Rank-one and rank-two matrices: two equal eigenvalues (0 or not) with a
  // tiny coupling left between them after the first rotations.
  std::mt19937 gen(11);
  std::normal_distribution<double> g(0, 10);
  for (int trial = 0; trial < 40; ++trial) {
    const Vec3 p{g(gen), g(gen), g(gen)}, q{g(gen), g(gen), g(gen)};
    Mat3 a{};
    // Even trials give the rank-one matrix p p^T with eigenvalues |p|^2, 0 and 0; odd trials add q
    // q^T for rank two.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = p[i] * p[j] + (trial % 2 ? q[i] * q[j] : 0.0);
    Mat3 work = a;
    Vec3 d{};
    Mat3 v{};
    int nrot = 0;
    std::string log;
    myjacobi(work, 3, d, v, nrot, log);
    // The trace equals the sum of the eigenvalues, here |p|^2 plus |q|^2 on odd trials, so
    // tolerances grow with the matrix.
    const double scale = a[0][0] + a[1][1] + a[2][2];
    for (int k = 0; k < 3; ++k) {
      // Sums of outer products have no negative eigenvalues; only rounding may push one slightly
      // below zero.
      EXPECT_GT(d[k], -1e-9 * scale) << trial;
      for (int i = 0; i < 3; ++i) {
        const double av = a[i][0] * v[0][k] + a[i][1] * v[1][k] + a[i][2] * v[2][k];
        EXPECT_NEAR(av, d[k] * v[i][k], 1e-9 * scale) << trial;
      }
    }
  }
}

TEST(Jacobi, NotANumberRunsOutOfSweeps) {
  Mat3 a{{{NAN, 1, 0}, {1, 2, 0}, {0, 0, 1}}};
  a[0][1] = NAN;
  Vec3 d{};
  Mat3 v{};
  int nrot = 0;
  std::string log;
  myjacobi(a, 3, d, v, nrot, log);
  // rfind with position 0 tests for a prefix, so the message may carry further text.
  EXPECT_EQ(log.rfind("Too many iterations in routine JACOBI ", 0), 0u) << log;
}

TEST(Superposition, RecoversRotationAndRmsd) {
  const std::vector<double> x = random_points(40, 1);
  const Mat3 r = rotation(0.3, -1.1, 2.0);
  std::vector<double> y = rotate_points(r, x);
  // A known deviation: every point moved by 0.5 along a direction that the
  // fit cannot absorb (alternating signs keep the centroid).
  std::vector<double> noisy = y;
  // Twenty points move by +0.5 and twenty by -0.5 in z, so the centroid stays put and the RMSD
  // before refitting is exactly 0.5. The fit can still absorb a little of it, hence the tolerance
  // of 0.02 below.
  for (std::size_t i = 0; i < noisy.size() / 3; ++i) noisy[3 * i + 2] += (i % 2 ? 0.5 : -0.5);
  centre(noisy);
  Mat3 u{};
  std::string log;
  const Alignment exact = optimal_alignment(set(x), set(y), u, log);
  EXPECT_FALSE(exact.negative_e);
  EXPECT_LT(exact.rmsd, 0.0015);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(u[i][j], r[i][j], 1e-9);

  const Alignment moved = optimal_alignment(set(x), set(noisy), u, log);
  EXPECT_NEAR(moved.rmsd, 0.5, 0.02);
  EXPECT_NEAR(det(u), 1.0, 1e-9);
  EXPECT_TRUE(log.empty());
}

TEST(Superposition, IdenticalSetsGiveZeroOrTheFloor) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const std::vector<double> x = random_points(30, seed);
    Mat3 u{};
    std::string log;
    const Alignment a = optimal_alignment(set(x), set(x), u, log);
    EXPECT_FALSE(a.negative_e);
    EXPECT_LE(a.rmsd, 0.001) << seed;
    EXPECT_NEAR(det(u), 1.0, 1e-9);
  }
}

TEST(Superposition, MirrorImageKeepsAProperRotation) {
  const std::vector<double> x = random_points(25, 3);
  std::vector<double> y = x;
  // Steps by three to negate x alone, a reflection with determinant -1.
  for (std::size_t i = 0; i < y.size(); i += 3) y[i] = -y[i];
  Mat3 u{};
  std::string log;
  const Alignment a = optimal_alignment(set(x), set(y), u, log);
  EXPECT_NEAR(det(u), 1.0, 1e-9);
  EXPECT_GT(a.rmsd, 0.1);
  // The mirror cannot be fitted: the proper rotation leaves a residue that
  // the improper one would not, so the RMSD is above the reflection's 0.
  std::vector<double> fitted(x.size());
  double sum = 0;
  for (std::size_t n = 0; n < x.size() / 3; ++n)
    for (int i = 0; i < 3; ++i) {
      double v = 0;
      for (int j = 0; j < 3; ++j) v += u[i][j] * x[3 * n + j];
      sum += (v - y[3 * n + i]) * (v - y[3 * n + i]);
    }
  // Recomputing the RMSD from u ties the two outputs together: the reported value must belong to
  // the returned rotation.
  EXPECT_NEAR(a.rmsd, std::sqrt(sum / (x.size() / 3)), 1e-6);
}

TEST(Superposition, PlanarAndLinearSetsDropTheSmallestTerm) {
  // Points in the plane z = 0, rotated copies: the smallest eigenvalue is 0.
  std::vector<double> plane = {1, 0, 0, -1, 0, 0, 0, 2, 0, 0, -2, 0};
  // Every point lies along (1, 1, 1), so two eigenvalues vanish instead of one. Both lists already
  // sum to zero on each axis and need no centring.
  std::vector<double> line = {1, 1, 1, -1, -1, -1, 2, 2, 2, -2, -2, -2};
  for (const auto* x : {&plane, &line}) {
    const std::vector<double> y = rotate_points(rotation(0.5, 0.2, -0.7), *x);
    Mat3 u{};
    std::string log;
    const Alignment a = optimal_alignment(set(*x), set(y), u, log);
    EXPECT_FALSE(a.negative_e);
    EXPECT_LT(a.rmsd, 0.0015);
  }
}

TEST(Superposition, CollinearSetsNeverGiveNotANumber) {
  // The two small eigenvalues of a collinear set come out of the solver as
  // rounding residues of either sign.
  std::mt19937 gen(1);
  std::normal_distribution<double> g(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    const Vec3 dir{g(gen), g(gen), g(gen)};
    std::vector<double> x;
    for (int n = 0; n < 6; ++n) {
      const double s = 3 * g(gen);
      for (double c : dir) x.push_back(s * c);
    }
    centre(x);
    const std::vector<double> y = rotate_points(rotation(g(gen), g(gen), g(gen)), x);
    Mat3 u{};
    std::string log;
    const Alignment a = optimal_alignment(set(x), set(y), u, log);
    EXPECT_FALSE(a.negative_e) << trial;
    // A comparison with NaN is false, so this also fails if the RMSD is not a number.
    EXPECT_LT(a.rmsd, 0.0015) << trial;
    EXPECT_EQ(log, "") << trial;
  }
}

TEST(Superposition, DegenerateSetsGiveAProperRotationAndTheTrueRmsd) {
  // Collinear, two-point and coincident sets leave R of rank one or zero.
  // Then the optimal correlation is R's one singular value, its Frobenius
  // norm, and the RMSD follows from it without any eigen-solver.
  const std::vector<double> general = random_points(4, 5);
  const std::vector<double> x_axis = {-3, 0, 0, -1, 0, 0, 0.5, 0, 0, 3.5, 0, 0};
  const Vec3 d{0.48, -0.6, 0.64};
  std::vector<double> oblique;
  for (double t : {-2.5, -0.5, 1.0, 2.0})
    for (double c : d) oblique.push_back(t * c);
  centre(oblique);
  const std::vector<double> turned = rotate_points(rotation(0.4, 1.2, -0.3), oblique);
  const std::vector<double> coincident(12, 0.0);
  const std::vector<double> pair_x = {1, 2, -2, -1, -2, 2}, pair_y = {0.5, -3, 1, -0.5, 3, -1};
  struct Case {
    const char* what;
    const std::vector<double>& x;
    const std::vector<double>& y;
  } cases[] = {
      {"line along an axis", x_axis, general},     {"oblique line", oblique, general},
      {"model on a line", general, oblique},       {"line on a turned line", oblique, turned},
      {"two points", pair_x, pair_y},              {"coincident reference", coincident, general},
      {"coincident model", general, coincident},   {"both coincident", coincident, coincident},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size() / 3);
    Mat3 u{};
    std::string log;
    const Alignment a = optimal_alignment(set(c.x), set(c.y), u, log);
    EXPECT_EQ(log, "") << c.what;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double dot = u[i][0] * u[j][0] + u[i][1] * u[j][1] + u[i][2] * u[j][2];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << c.what << " u u^T " << i << j;
      }
    EXPECT_NEAR(det(u), 1.0, 1e-9) << c.what;
    double frob = 0, fitted = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double rij = 0;
        // Element i, j of R sums y_i * x_j over the points; frob collects the squares, and its
        // root is taken only in the formula for want.
        for (int k = 0; k < n; ++k) rij += c.y[3 * k + i] * c.x[3 * k + j];
        frob += rij * rij;
      }
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 3; ++i) {
        double v = 0;
        for (int j = 0; j < 3; ++j) v += u[i][j] * c.x[3 * k + j];
        fitted += (v - c.y[3 * k + i]) * (v - c.y[3 * k + i]);
      }
    // For the two-point case the squared sums are 18 and 20.5 and the norm is about 19.2094, so
    // want is sqrt(0.08125 / 2), about 0.2016. The max keeps rounding from putting a negative
    // number under the root when the sets match exactly.
    const double want = std::sqrt(std::max(0.0, (set(c.x).sum_sq + set(c.y).sum_sq - 2 * std::sqrt(frob)) / n));
    // Near zero the square root magnifies errors: 1e-6 in the mean square becomes 0.001 in the
    // RMSD, so exact fits get the wider tolerance.
    EXPECT_NEAR(a.rmsd, want, want < 0.01 ? 0.0015 : 1e-6) << c.what;  // the eigenvalue offsets add 1e-8
    EXPECT_NEAR(std::sqrt(fitted / n), want, 1e-6) << c.what << ": u does not give the RMSD";
  }
}

TEST(Superposition, NotANumberIsReportedAtEveryCheckpoint) {
  std::vector<double> x = random_points(5, 9);
  // Set after centring, so just one coordinate is NaN; centring afterwards would spread it to
  // every x.
  x[0] = NAN;
  Mat3 u{};
  std::string log;
  const Alignment a = optimal_alignment(set(x), set(x), u, log);
  EXPECT_TRUE(std::isnan(a.rmsd));
  const char* want[] = {"checkpoint 1\n", "JACOBI", "checkpoint 2\n", "checkpoint 3\n", "checkpoint 4\n",
                        "checkpoint 5 | \ne ", "checkpoint 6\n"};
  std::size_t at = 0;
  for (const char* w : want) {
    // Each search starts at the previous match, so the messages must also appear in this order.
    const std::size_t found = log.find(w, at);
    ASSERT_NE(found, std::string::npos) << w << "\n" << log;
    at = found;
  }
}

TEST(Superposition, LargeNegativeResidueIsFatal) {
  // Far-flung identical sets: the residue of E0 - sum of roots is far beyond
  // the 0.001 tolerance, and its sign is left to rounding.
  bool seen = false;
  for (unsigned seed = 1; seed <= 40 && !seen; ++seed) {
    // Thirty squared coordinates of about 1e18 sum to roughly 3e19, where neighbouring doubles lie
    // 4096 apart. A rounding residue that is not zero is therefore far larger than 0.001.
    const std::vector<double> x = random_points(10, seed, 1e9);
    Mat3 u{};
    std::string log;
    const Alignment a = optimal_alignment(set(x), set(x), u, log);
    if (a.negative_e) {
      seen = true;
      EXPECT_LE(a.v, -0.001);
      EXPECT_EQ(negative_e_message(-2.5), "Error. In Kabsch alignment found negative value of e: (-2.500000)\n");
    } else {
      EXPECT_GE(a.v, 0.0);
    }
  }
  // Without this the test could pass with no seed ever reaching the negative branch.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vorlane::clustering
