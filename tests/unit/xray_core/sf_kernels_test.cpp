// Structure-factor kernels: closed forms for one atom, symmetry weights, and
// every derivative against central finite differences of a target.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <random>
#include <vector>

#include "engine/core/records.hpp"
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
void check_derivatives(SfModel& m, const Kernel& kernel, R8 tol) {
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

}  // namespace
