// Structure-factor kernels: closed forms for one atom, symmetry weights, and
// every derivative against central finite differences of a target.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/sf_kernels.hpp"
#include "tests/unit/xray_core/sf_model.hpp"

namespace {

using namespace qvx_test;
using qvx::SfGradients;

// One call of a kernel on the model: structure factors (both flags false) or
// a derivative mode.
using Kernel = std::function<void(SfModel& m, bool qdxyz, bool qdb, C8* f, SfGradients g)>;

Kernel direct(bool anomalous = true, bool skip_normal = false) {
  return [=](SfModel& m, bool qdxyz, bool qdb, C8* f, SfGradients g) {
    qvx::xrdrct(m.refl(), qdxyz, qdb, m.list(), f, g, anomalous, skip_normal, m.tables(), m.crystal());
  };
}

Kernel fft(R8 dmin, bool lookup = false) {
  return [=](SfModel& m, bool qdxyz, bool qdb, C8* f, SfGradients g) {
    EXPECT_TRUE(qvx::xfftup(m.refl(), qdxyz, qdb, m.list(), f, g, lookup, m.tables(), m.crystal(), dmin));
  };
}

std::vector<C8> structure_factors(SfModel& m, const Kernel& kernel) {
  std::vector<C8> f(m.h.size(), C8(0, 0));
  kernel(m, false, false, f.data(), {});
  return f;
}

TEST(DirectSum, OneAtomAtTheOriginIsItsFormFactor) {
  struct Case {
    bool anomalous, skip_normal;
    R8 re_scale, im;  // expected: re_scale * (f0 + f') + i * im
  } cases[] = {{false, false, 1.0, 0.0}, {true, false, 1.0, 0.7}, {true, true, 0.0, 0.7}, {false, true, 0.0, 0.0}};
  for (const Case& cs : cases) {
    qvx::ncs2.NCSNX = 1;
    SfModel m(20, 20, 20);
    m.add_atom(0, 0, 0, 0.0, 1.0, 1.0, -0.3, 0.7);
    m.reflections(2.0);
    m.flags[1] = -1;  // a test-set reflection is calculated like the others
    m.flags[2] = 0;   // an excluded one is never touched
    std::vector<C8> f(m.h.size(), C8(5, 5));
    direct(cs.anomalous, cs.skip_normal)(m, false, false, f.data(), {});
    for (std::size_t j = 0; j < f.size(); ++j) {
      const C8 want = j == 2 ? C8(0, 0) : C8(cs.re_scale * m.f0(0, m.ssq(m.h[j], m.k[j], m.l[j])), cs.im);
      EXPECT_NEAR(f[j].real() - 5, want.real(), 1e-12) << j;
      EXPECT_NEAR(f[j].imag() - 5, want.imag(), 1e-12) << j;
    }
  }
}

TEST(DirectSum, EmptyRangeOrNoNcsOperatorChangesNothing) {
  SfModel m(20, 20, 20);
  m.add_atom(1, 2, 3, 10.0, 1.0);
  m.reflections(4.0);
  std::vector<C8> f(m.h.size(), C8(1, 2));
  qvx::SfAtoms empty = m.list();
  empty.first = 2;
  qvx::xrdrct(m.refl(), false, false, empty, f.data(), {}, true, false, m.tables(), m.crystal());
  qvx::ncs2.NCSNX = 0;
  direct()(m, false, false, f.data(), {});
  for (const C8& v : f) EXPECT_EQ(v, C8(1, 2));
}

TEST(DirectSum, AtomOnATwofoldAxisWithWeightHalfCountsOnce) {
  SfModel p1(10, 12, 14, 90, 110, 90);
  p1.add_atom(0, 3.1, 0, 12.0, 0.8);
  p1.reflections(3.0);
  SfModel p2 = p1;
  p2.add_op({{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}}});
  p2.weight[1] = 0.5;
  const std::vector<C8> f1 = structure_factors(p1, direct()), f2 = structure_factors(p2, direct());
  for (std::size_t j = 0; j < f1.size(); ++j) EXPECT_NEAR(std::abs(f1[j] - f2[j]), 0.0, 1e-12);
}

// Structure factors and both derivative modes of one model, on the same D.
struct AllModes {
  std::vector<C8> f;
  std::vector<std::vector<R8>> xyz, bq;
};

AllModes all_modes(SfModel& m, const Kernel& kernel) {
  AllModes r{structure_factors(m, kernel), std::vector<std::vector<R8>>(3, std::vector<R8>(m.atoms.size() + 1)),
             std::vector<std::vector<R8>>(5, std::vector<R8>(m.atoms.size() + 1))};
  std::vector<C8> d(m.h.size());
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = C8(std::cos(0.3 * j), std::sin(0.7 * j));
  kernel(m, true, false, d.data(), {{r.xyz[0].data(), r.xyz[1].data(), r.xyz[2].data(), nullptr, nullptr}});
  kernel(m, false, true, d.data(), {{r.bq[0].data(), r.bq[1].data(), r.bq[2].data(), r.bq[3].data(), r.bq[4].data()}});
  return r;
}

TEST(DirectSum, AtomsSharingAClassAreSummedAsWithAClassEach) {
  // Classes 1..3 of distinct coefficients, taken by the atoms out of order;
  // the same atoms with a class each of the same coefficients must give the
  // same bits in every mode.
  SfModel own(13, 14, 15, 90, 100, 90);
  own.add_op({{{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}});
  std::mt19937 rng(9);
  std::uniform_real_distribution<R8> u(0, 1);
  const I8 order[] = {2, 0, 2, 1, 0, 1, 2};
  for (const I8 c : order)
    own.add_atom(13 * u(rng), 14 * u(rng), 15 * u(rng), 5 + 20 * u(rng), 0.5 + 0.5 * u(rng), 1.0, -0.2 * c,
                 0.3 * c, 0.6 + 0.4 * c);
  own.reflections(3.0);
  SfModel shared = own;
  for (std::size_t e = 0; e < std::size(order); ++e) {
    const std::size_t c = static_cast<std::size_t>(order[e]);
    shared.classes[e] = order[e] + 1;
    shared.a[c] = own.a[e], shared.b[c] = own.b[e], shared.c[c] = own.c[e];
    shared.fp[c] = own.fp[e], shared.fdp[c] = own.fdp[e];
  }
  for (const bool anomalous : {false, true}) {
    const AllModes a = all_modes(own, direct(anomalous)), b = all_modes(shared, direct(anomalous));
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.xyz, b.xyz);
    EXPECT_EQ(a.bq, b.bq);
  }
}

// Target E = sum |F - G|^2 with fixed G, so D = 2 (F - G).
struct Target {
  std::vector<C8> g;
  R8 value(const std::vector<C8>& f) const {
    R8 e = 0.0;
    for (std::size_t j = 0; j < f.size(); ++j) e += std::norm(f[j] - g[j]);
    return e;
  }
};

// Analytic gradients of every atom and class against central differences.
void check_derivatives(SfModel& m, const Kernel& kernel, R8 tol, bool with_fdp = true) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<R8> u(-5, 5);
  Target t;
  for (std::size_t j = 0; j < m.h.size(); ++j) t.g.push_back(C8(u(rng), u(rng)));
  const std::size_t n = m.atoms.size();
  std::vector<C8> d = structure_factors(m, kernel);
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = 2.0 * (d[j] - t.g[j]);
  std::vector<std::vector<R8>> xyz(3, std::vector<R8>(n + 1)), bq(5, std::vector<R8>(n + 1));
  std::vector<C8> dd = d;
  kernel(m, true, false, dd.data(), {{xyz[0].data(), xyz[1].data(), xyz[2].data(), nullptr, nullptr}});
  dd = d;
  kernel(m, false, true, dd.data(), {{bq[0].data(), bq[1].data(), bq[2].data(), bq[3].data(), bq[4].data()}});
  auto numeric = [&](R8& v, R8 step) {
    const R8 keep = v;
    v = keep + step;
    const R8 ep = t.value(structure_factors(m, kernel));
    v = keep - step;
    const R8 em = t.value(structure_factors(m, kernel));
    v = keep;
    return (ep - em) / (2 * step);
  };
  for (std::size_t e = 0; e < n; ++e) {
    const I8 a = m.atoms[e];
    struct Item {
      const char* what;
      R8* value;
      R8 analytic;
    } items[] = {{"x", &qvx::coord.X[a], xyz[0][a]},  {"y", &qvx::coord.Y[a], xyz[1][a]},
                 {"z", &qvx::coord.Z[a], xyz[2][a]},  {"B", &qvx::coord.B[a], bq[3][a]},
                 {"Q", &qvx::coord.Q[a], bq[4][a]},   {"f'", &m.fp[e], bq[0][a]},
                 {"f''", &m.fdp[e], bq[1][a]}};
    for (const Item& it : items) {
      if (!with_fdp && std::string(it.what) == "f''") continue;
      const R8 num = numeric(*it.value, 1e-5);
      EXPECT_NEAR(it.analytic, num, tol * (1.0 + std::fabs(num))) << it.what << " of atom " << a;
    }
  }
}

void random_atoms(SfModel& m, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<R8> u(0, 1);
  for (int i = 0; i < n; ++i)
    m.add_atom(u(rng) * m.cell[0], u(rng) * m.cell[1], u(rng) * m.cell[2], 5 + 20 * u(rng), 0.5 + 0.5 * u(rng),
               1.0, -0.5 + u(rng), u(rng));
}

const R8 ROT[3][3] = {{0.36, 0.48, -0.8}, {-0.8, 0.6, 0.0}, {0.48, 0.64, 0.6}};
const R8 SHIFT[3] = {1.5, -2.0, 0.7};

TEST(DirectSum, DerivativesEqualFiniteDifferences) {
  {
    SfModel m(11, 12, 13);
    random_atoms(m, 4, 1);
    m.reflections(3.0);
    check_derivatives(m, direct(), 1e-6);
  }
  {
    SfModel m(9, 11, 13, 90, 105, 90);
    m.add_op({{{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}});
    random_atoms(m, 4, 2);
    m.reflections(3.0);
    check_derivatives(m, direct(), 1e-6);
  }
  {
    SfModel m(15, 15, 15);
    add_ncs(ROT, SHIFT);
    random_atoms(m, 3, 3);
    m.reflections(3.0);
    check_derivatives(m, direct(), 1e-6);
  }
}

TEST(FftSum, DerivativesEqualFiniteDifferences) {
  // The FFT carries no f'': its B-and-Q mode gives dE/d(c + f') in slot 1.
  qvx::timer.wrnlev = 0;
  {
    SfModel m(11, 12, 13);
    random_atoms(m, 4, 1);
    m.reflections(3.0);
    check_derivatives(m, fft(3.0), 1e-6, false);
  }
  {
    SfModel m(9, 11, 13, 90, 105, 90);
    m.add_op({{{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 0}}});
    random_atoms(m, 4, 2);
    m.reflections(3.0, true);
    check_derivatives(m, fft(3.0), 1e-6, false);
  }
  {
    SfModel m(15, 15, 15);
    add_ncs(ROT, SHIFT);
    random_atoms(m, 3, 3);
    m.reflections(3.0, true);
    check_derivatives(m, fft(3.0), 1e-6, false);
  }
}

TEST(FftSum, AnAtomOfZeroOccupancyStillHasAnOccupancyDerivative) {
  SfModel m(15, 16, 17);
  m.add_atom(3, 4, 5, 12.0, 0.0);
  m.add_atom(8, 9, 10, 14.0, 1.0);
  m.reflections(2.5, true);
  std::vector<C8> d(m.h.size());
  for (std::size_t j = 0; j < d.size(); ++j) d[j] = C8(std::cos(0.3 * j), std::sin(0.7 * j));
  qvx::timer.wrnlev = 0;
  std::vector<R8> fdq(3), ddq(3), unused(3);
  std::vector<C8> dd = d;
  fft(2.5)(m, false, true, dd.data(), {{unused.data(), unused.data(), unused.data(), unused.data(), fdq.data()}});
  dd = d;
  direct(false)(m, false, true, dd.data(), {{unused.data(), unused.data(), unused.data(), unused.data(), ddq.data()}});
  // equal up to the density cut-off and the sampling
  EXPECT_GT(std::fabs(ddq[1]), 1.0);
  EXPECT_NEAR(fdq[1], ddq[1], 0.03 * std::fabs(ddq[1]));
}

TEST(FftSum, OneAtomAtTheOriginIsItsFormFactor) {
  SfModel m(20, 20, 20);
  // Densities are followed out to an absolute level, exp(-ELIMit); at the
  // default 7 a light atom loses about 2% of its scattering, so the closed
  // form is checked with the tails followed further.
  qvx::coxfft.elimit = 14;
  m.add_atom(0, 0, 0, 15.0, 0.8, 0.5, -0.3);
  m.reflections(2.0);
  testing::internal::CaptureStdout();
  const std::vector<C8> f = structure_factors(m, fft(2.0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " XFFT: using grid [  30,  30,  30] and sublattice [  30(  31),  30(  31),  30]\n");
  R8 worst = 0.0;
  for (std::size_t j = 0; j < f.size(); ++j) {
    const R8 s2 = m.ssq(m.h[j], m.k[j], m.l[j]);
    const R8 want = 0.5 * 0.8 * m.f0(0, s2) * std::exp(-15.0 * s2 / 4);
    worst = std::max(worst, std::abs(f[j] - want) / (0.4 * m.f0(0, 0.0)));
  }
  EXPECT_LT(worst, 1e-3);
}

TEST(SfKernels, TimerLinesAndTheGridLineOnlyForStructureFactors) {
  SfModel m(12, 12, 12);
  m.add_atom(1, 2, 3, 15.0, 1.0);
  m.reflections(3.0, true);
  std::vector<C8> f(m.h.size(), C8(0.1, 0.2));
  std::vector<R8> dx(2), dy(2), dz(2);
  auto run = [&](const Kernel& k, bool deriv) {
    testing::internal::CaptureStdout();
    k(m, deriv, false, f.data(), {{dx.data(), dy.data(), dz.data()}});
    return testing::internal::GetCapturedStdout();
  };
  const std::string grid = " XFFT: using grid [  12,  12,  12] and sublattice [  12(  13),  12(  13),  12]\n";
  EXPECT_EQ(run(fft(3.0), false), grid);
  EXPECT_EQ(run(fft(3.0), true), "");
  EXPECT_EQ(run(direct(), false), "");
  qvx::timer.timer = 1;
  const std::string sf = run(fft(3.0), false), der = run(fft(3.0), true), dir = run(direct(), true);
  qvx::timer.timer = 0;
  for (const std::string& out : {sf, der}) {
    EXPECT_NE(out.find(" XFFT: CPU-time:  electron-density-calc="), std::string::npos) << out;
    EXPECT_NE(out.find("\n XFFT: CPU-time:  FFT of electron density="), std::string::npos) << out;
    EXPECT_NE(out.find("\n XFFT: CPU-time:  transformation into A, B="), std::string::npos) << out;
  }
  EXPECT_EQ(sf.rfind(grid, 0), 0u);
  EXPECT_EQ(der.find(" XFFT: using grid"), std::string::npos);
  EXPECT_EQ(dir.rfind(" XPRED: CPU-time:  direct structure factor calculation=", 0), 0u) << dir;
}

TEST(FftSum, WithoutMapResolutionNothingChanges) {
  SfModel m(20, 20, 20);
  m.add_atom(1, 2, 3, 15.0, 1.0);
  m.reflections(4.0);
  qvx::timer.bomlev = -6;
  std::vector<C8> f(m.h.size(), C8(1, 2));
  std::vector<R8> dx(2, 3.0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(qvx::xfftup(m.refl(), false, false, m.list(), f.data(), {}, true, m.tables(), m.crystal(), 0.0));
  EXPECT_FALSE(qvx::xfftup(m.refl(), true, false, m.list(), f.data(), {{dx.data(), dx.data(), dx.data()}}, true,
                           m.tables(), m.crystal(), 0.0));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("MAPResolution is not set."), std::string::npos);
  for (const C8& v : f) EXPECT_EQ(v, C8(1, 2));
  EXPECT_EQ(dx[1], 3.0);
}

// Amplitude R factor between two sets.
R8 amplitude_r(const std::vector<C8>& a, const std::vector<C8>& b) {
  R8 num = 0.0, den = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    num += std::fabs(std::abs(a[j]) - std::abs(b[j]));
    den += std::abs(b[j]);
  }
  return num / den;
}

TEST(FftSum, AgreesWithTheDirectSumUnderSublatticesAndTables) {
  SfModel m(50, 60, 70);
  m.add_op({{{-1, 0, 0, 12}, {0, -1, 0, 0}, {0, 0, 1, 12}}});
  m.add_op({{{-1, 0, 0, 0}, {0, 1, 0, 12}, {0, 0, -1, 12}}});
  m.add_op({{{1, 0, 0, 12}, {0, -1, 0, 12}, {0, 0, -1, 0}}});
  std::mt19937 rng(5);
  std::uniform_real_distribution<R8> u(0, 1);
  for (int i = 0; i < 200; ++i)
    m.add_atom(50 * u(rng), 60 * u(rng), 70 * u(rng), 10 + 20 * u(rng), 0.5 + 0.5 * u(rng), 1.0, -0.4 * u(rng));
  m.reflections(2.0, true);
  const std::vector<C8> ref = structure_factors(m, direct(false));
  testing::internal::CaptureStdout();
  const std::vector<C8> exact = structure_factors(m, fft(2.0, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " XFFT: using grid [  75,  90, 108] and sublattice [  75(  75),  90(  91),  54]\n");
  // At the default ELIMit the density tails cut off give R = 6.8e-3
  // (measured, with and without the table); twice that is allowed.
  EXPECT_LT(amplitude_r(exact, ref), 1.4e-2);
  const std::vector<C8> tab = structure_factors(m, fft(2.0, true));
  EXPECT_LT(amplitude_r(tab, ref), 1.4e-2);
  EXPECT_GT(amplitude_r(tab, exact), 0.0);
  qvx::ioxfft.memory = 20000;
  qvx::timer.bomlev = -6;
  testing::internal::CaptureStdout();
  const std::vector<C8> split = structure_factors(m, fft(2.0, false));
  const std::string out = testing::internal::GetCapturedStdout();
  qvx::ioxfft.memory = 500000;
  EXPECT_NE(out.find(" XFFT: using grid [  75,  90, 108] and sublattice [  75(  75),  45(  45),   4]\n"
                     " *****************************************************\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" %XFFT: Factorization of FFT=    54\n %XFFT: This may cause excessive CPU time usage.\n"
                     " %XFFT: Resubmit with larger XRAY FFT MEMOry specification.\n"
                     " %XFFT: Recommendation: MEMOry=       90000 or larger.\n"),
            std::string::npos)
      << out;
  EXPECT_LT(amplitude_r(split, exact), 1e-9);
}

// Sum of |F - G| over sum of |G|: phases count as much as amplitudes.
R8 complex_r(const std::vector<C8>& a, const std::vector<C8>& b) {
  R8 num = 0.0, den = 0.0;
  for (std::size_t j = 0; j < a.size(); ++j) {
    num += std::abs(a[j] - b[j]);
    den += std::abs(b[j]);
  }
  return num / den;
}

// Very oblique cells, where one atom's density reaches across hundreds of
// cells along the two axes that nearly coincide: the FFT follows each
// density as far as it reaches.
TEST(FftSum, ObliqueCellsAgreeWithTheDirectSum) {
  struct Case {
    const char* name;
    R8 cell[6];
    R8 dmin;
  } cases[] = {
      {"ALPHa 0.5", {8, 9, 7, 0.5, 90, 90}, 2.0},
      {"ALPHa 1", {10, 10, 10, 1.0, 90, 90}, 2.0},
      {"BETA 0.7", {10, 8, 12, 90, 0.7, 90}, 2.0},
  };
  qvx::timer.wrnlev = 0;
  // Densities followed far and sampled finely, so that the FFT approaches
  // the direct sum: R 2e-6 to 4e-6 and gradients 1e-5 to 2e-5 in these cells
  // as in orthogonal ones (measured). A density cut short at the cell's edge
  // gives R 0.8 and more.
  qvx::coxfft.elimit = 14;
  qvx::coxfft.grid = 0.2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SfModel m(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
    random_atoms(m, 5, 8);
    m.reflections(c.dmin, true);
    ASSERT_GT(m.h.size(), 3u);
    const std::vector<C8> ref = structure_factors(m, direct(false));
    const std::vector<C8> got = structure_factors(m, fft(c.dmin));
    EXPECT_LT(complex_r(got, ref), 2e-5);
    // The coordinate gradient of a target through the same boxes.
    std::vector<C8> d(m.h.size());
    for (std::size_t j = 0; j < d.size(); ++j) d[j] = C8(std::cos(0.9 * j), std::sin(0.4 * j));
    const std::size_t n = m.atoms.size() + 1;
    std::vector<std::vector<R8>> gf(3, std::vector<R8>(n)), gd(3, std::vector<R8>(n));
    std::vector<C8> dd = d;
    fft(c.dmin)(m, true, false, dd.data(), {{gf[0].data(), gf[1].data(), gf[2].data()}});
    dd = d;
    direct(false)(m, true, false, dd.data(), {{gd[0].data(), gd[1].data(), gd[2].data()}});
    R8 num = 0.0, den = 0.0;
    for (int q = 0; q < 3; ++q)
      for (std::size_t a = 1; a < n; ++a) num += std::fabs(gf[q][a] - gd[q][a]), den += std::fabs(gd[q][a]);
    EXPECT_LT(num / den, 1e-4);
  }
}

// An atom whose B + BSCAle is not positive has no finite density: the FFT
// refuses it before anything is gridded, in both modes, and leaves the
// structure factors and gradients as they were; a positive sum is served.
TEST(FftSum, BPlusBscaleThatIsNotPositiveIsRefused) {
  struct Case {
    R8 b, bscale;
    bool refused;
    bool beyond = false;  // accepted, but too sharp for the grid: its structure factors exceed their bound
  } cases[] = {{0, 0, true}, {0, -40, true}, {30, -40, true}, {-5, 5, true}, {-5, 5.5, false, true}, {0, 20, false}};
  qvx::timer.bomlev = -6;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "B " << c.b << " BSCAle " << c.bscale);
    SfModel m(12, 12, 12);
    m.add_atom(1, 2, 3, 20.0, 1.0);
    m.add_atom(4, 5, 6, c.b, 1.0);
    m.reflections(3.0, true);
    qvx::coxfft.bscale = c.bscale;
    for (bool deriv : {false, true}) {
      std::vector<C8> f(m.h.size(), C8(1, 2));
      std::vector<R8> dx(3, 3.0);
      testing::internal::CaptureStdout();
      const bool done = qvx::xfftup(m.refl(), deriv, false, m.list(), f.data(), {{dx.data(), dx.data(), dx.data()}},
                                    true, m.tables(), m.crystal(), 3.0);
      const std::string out = testing::internal::GetCapturedStdout();
      if (c.beyond && !deriv) {
        EXPECT_FALSE(done) << out;
        EXPECT_NE(out.find(" %XFFT error encountered: structure factors beyond what the atoms scatter; none stored."),
                  std::string::npos)
            << out;
        for (const C8& v : f) EXPECT_EQ(v, C8(1, 2));
        continue;
      }
      EXPECT_EQ(done, !c.refused) << out;
      if (!c.refused) {
        for (const C8& v : f) ASSERT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
        continue;
      }
      EXPECT_NE(out.find(" %XFFT-ERR: the B-factor plus BSCAle is less or equal to zero for some atoms."),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(" %XFFT error encountered: B+BSCAle <=0 for some atoms."), std::string::npos) << out;
      EXPECT_EQ(out.find(" XFFT: using grid"), std::string::npos) << out;
      for (const C8& v : f) EXPECT_EQ(v, C8(1, 2));
      EXPECT_EQ(dx[1], 3.0);
      EXPECT_EQ(dx[2], 3.0);
    }
  }
  qvx::coxfft.bscale = qvx::CoxfftRec{}.bscale;
  qvx::timer.bomlev = 0;
}

// Calculations the FFT cannot serve stop before any density is put on a
// grid, with the structure factors as they were, and say why.
TEST(FftSum, CellsAndGridsThatCannotBeServedAreRefused) {
  struct Case {
    const char* name;
    R8 cell[6];
    R8 atom[3];
    I8 hkl[3];
    const char* report;
  } cases[] = {
      {"the density reaches across 17000 cells", {10, 10, 10, 0.001, 90, 90}, {1, 2, 5}, {1, 0, 0},
       " %XFFT-ERR: cell 10.0000 10.0000 10.0000 .100000E-02 90.0000 90.0000 is too small or too oblique for the "
       "FFT: one atom's density reaches across 17"},
      {"the density covers 10^8 cells", {0.01, 0.01, 0.01, 90, 90, 90}, {0.001, 0.002, 0.003}, {0, 0, 0},
       "is too small or too oblique for the FFT: one atom's density covers the volume of 1"},
      {"an atom 10^17 grid steps out", {10, 10, 10, 90, 90, 90}, {-1e17, 0, 0}, {1, 0, 0},
       "is too small or too oblique for the FFT: an atom lies 1.50E+17 grid steps from the origin:"},
      // A = 1e-30 gives one grid point along a: (1 0 0) fails the grid check,
      // and the calculation ends there instead of going on with that grid.
      {"the grid check fails", {1e-30, 10, 10, 90, 90, 90}, {1e-31, 2, 3}, {1, 0, 0},
       " %XFGRCHK error encountered: Grid in x-direction too coarse (FFT GRID or MAPRes)."},
      {"the grid check passes, a does not", {1e-30, 10, 10, 90, 90, 90}, {1e-31, 2, 3}, {0, 1, 0},
       "one atom's density reaches across 3.00E+30 cells along a:"},
  };
  qvx::timer.bomlev = -6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SfModel m(c.cell[0], c.cell[1], c.cell[2], c.cell[3], c.cell[4], c.cell[5]);
    m.add_atom(c.atom[0], c.atom[1], c.atom[2], 20.0, 1.0);
    m.h = {c.hkl[0]}, m.k = {c.hkl[1]}, m.l = {c.hkl[2]}, m.flags = {1};
    for (bool deriv : {false, true}) {
      std::vector<C8> f(1, C8(1, 2));
      std::vector<R8> dx(2, 3.0);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(qvx::xfftup(m.refl(), deriv, false, m.list(), f.data(), {{dx.data(), dx.data(), dx.data()}},
                               true, m.tables(), m.crystal(), 2.0));
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
      EXPECT_EQ(f[0], C8(1, 2));
      EXPECT_EQ(dx[1], 3.0);
    }
  }
  qvx::timer.bomlev = 0;
}

}  // namespace
