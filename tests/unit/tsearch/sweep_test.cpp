// Coefficient sweeps: the Hermitian series of every kernel against the
// intensities summed directly, the dense and sparse kernels against each
// other, and the workspace index rule.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/xutils.hpp"
#include "tsearch_test_util.hpp"

namespace qvx {
namespace {

using namespace tstest;
using Hkl = std::tuple<I8, I8, I8>;

// A cyclic permutation of the axes: images leave an anisotropic box.
const std::vector<Op> P3D = {P1[0],
                             {{{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}, {0, 0, 0}},
                             {{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}, {0, 0, 0}}};

// A reflection set with its box and random data, ready for the kernels.
struct Data {
  // Raw pointers to most of these members end up in s, so a copied Data would still lead the
  // kernels to the arrays of the original.
  std::vector<Op> ops;
  std::vector<I8> tab;
  Refl r;
  std::vector<I8> mult;
  std::vector<R8> fobs, di;
  std::vector<C8> fcalc, fp, fcg;
  std::map<Hkl, C8> fmap;  // Fcalc by index, Friedel mates included for herm data
  I8 nfcg[3] = {1, 1, 1};
  TsSums sums;
  std::vector<I8> ih, ik, il;
  std::vector<C8> ftil;
  TsSweep s;

  // The order of the steps matters: table and reflections come first, then the multiplicities, the
  // box and the arrays sized by it. The sweep record is filled last, once every vector has its
  // final size, because a later resize could move the storage it points to.
  Data(const std::vector<Op>& o, bool herm, bool fpart, I8 hmax, I8 kmax, I8 lmax, unsigned seed) : ops(o) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<R8> u(-1, 1);
    tab = table(ops);
    // Herm data keep one reflection of each Friedel pair. The draw lies in [-1, 1), so the
    // threshold -0.8 leaves about one reflection in ten unselected, and operator images can
    // therefore fall on absent reflections even inside the box.
    for (I8 l = -lmax; l <= lmax; ++l)
      for (I8 k = -kmax; k <= kmax; ++k)
        for (I8 h = -hmax; h <= hmax; ++h)
          if (!(herm && rechem(h, k, l) < 0)) r.add(h, k, l, u(gen) > -0.8 ? 1 : 0);
    const I8 n = r.n();
    mult.resize(n);
    fobs.resize(n);
    di.resize(n);
    fcalc.resize(n);
    fp.resize(n);
    for (I8 i = 0; i < n; ++i) {
      // In [0, 2), so an amplitude is never negative.
      fobs[i] = 1 + u(gen);
      fcalc[i] = C8(u(gen), u(gen));
      fp[i] = C8(u(gen), u(gen));
    }
    const I8 nsym = static_cast<I8>(ops.size());
    // The multiplicities have to exist before ftssmh, which takes them together with fobs and fp.
    ftsmult(n, r.h.data(), r.k.data(), r.l.data(), mult.data(), r.sel.data(), herm, CAP, tab.data(), nsym, false, 0);
    ftssmh(mult.data(), fobs.data(), fp.data(), di.data(), n, fpart, sums);
    I8 lo[3], hi[3];
    // The box size from here fixes the length of fcg; hmax = kmax = lmax = 1 with herm, for
    // example, gives 3 x 3 x 2 = 18 cells.
    dimh3d(n, r.h.data(), r.k.data(), r.l.data(), r.sel.data(), herm, lo, hi, nfcg);
    fcg.resize(static_cast<std::size_t>(nfcg[0] * nfcg[1] * nfcg[2]));
    fcgset(r.h.data(), r.k.data(), r.l.data(), fcalc.data(), r.sel.data(), n, herm, nfcg, fcg.data());
    for (I8 i = 0; i < n; ++i) {
      // fcgset gets the same selection flags, so an unselected reflection must be missing from the
      // reference map as well.
      if (!r.sel[i]) continue;
      fmap[{r.h[i], r.k[i], r.l[i]}] = fcalc[i];
      // F(-h) = conj(F(h)); without the mates the direct sum would lose the images that land in
      // the half that is not stored.
      if (herm) fmap[{-r.h[i], -r.k[i], -r.l[i]}] = std::conj(fcalc[i]);
    }
    // One work element per operator, handed to the kernels through s.
    ih.resize(nsym);
    ik.resize(nsym);
    il.resize(nsym);
    ftil.resize(nsym);
    s = TsSweep{fcg.data(), nfcg, r.h.data(), r.k.data(), r.l.data(), mult.data(), di.data(), fp.data(), n, herm,
                fpart, tab.data(), CAP, nsym, 24, ih.data(), ik.data(), il.data(), ftil.data()};
  }

  // The synthesis `term` at t, summed directly from the intensities.
  R8 direct(int term, const R8 t[3]) const {
    R8 sum = 0;
    for (I8 i = 0; i < r.n(); ++i) {
      // Reflections without a positive multiplicity take no part in the sums.
      if (mult[i] <= 0) continue;
      C8 f = s.fpart ? fp[i] : C8(0, 0);
      for (const Op& o : ops) {
        I8 g[3];
        // The index is a row vector multiplied from the left, g = h R, so component c runs down
        // column c of the rotation. Under the second operator of P21, (1, 3, 2) becomes (-1, 3,
        // -2).
        for (int c = 0; c < 3; ++c) g[c] = r.h[i] * o.r[0][c] + r.k[i] * o.r[1][c] + r.l[i] * o.r[2][c];
        const auto it = fmap.find({g[0], g[1], g[2]});
        // An image that was not selected or lies outside the box adds nothing, but the other
        // images of the same reflection still count.
        if (it == fmap.end()) continue;
        // In turns, not radians: the operator's translation counts in 1/24 against the original
        // index, while t acts on the rotated index g.
        const R8 phase = static_cast<R8>(r.h[i] * o.t[0] + r.k[i] * o.t[1] + r.l[i] * o.t[2]) / 24.0 +
                         static_cast<R8>(g[0]) * t[0] + static_cast<R8>(g[1]) * t[1] + static_cast<R8>(g[2]) * t[2];
        f += it->second * std::polar(1.0, 2 * M_PI * phase);
      }
      // The intensity of the fixed part alone does not depend on t and is taken out of each
      // synthesis.
      const R8 ic = std::norm(f), p = s.fpart ? std::norm(fp[i]) : 0;
      const R8 m = static_cast<R8>(mult[i]);
      // Term 1 is the plain intensity sum, term 2 weights it with di, and term 3 uses squared
      // intensities, which doubles the highest frequency.
      sum += term == 1 ? m * (ic - p) : term == 2 ? m * di[i] * (ic - p) : m * (ic * ic - p * p);
    }
    return sum;
  }
};

// The full Hermitian series of a workspace at t: the plane g1 = 0 as stored,
// the other stored coefficients twice (with their conjugates at -g).
template <class Cell>
R8 series(const std::vector<Cell>& w, const I8 m[3], const I8 g[3], const R8 t[3]) {
  R8 sum = 0;
  for (I8 i3 = 0; i3 < g[2]; ++i3)
    for (I8 i2 = 0; i2 < g[1]; ++i2)
      for (I8 i1 = 0; i1 < g[0] / 2; ++i1) {
        // m[0] counts reals, so a stored line has m[0] / 2 complex cells; the stride comes from
        // the padded sizes m, the loop limits from the logical sizes g.
        const C8 c = C8(w[i1 + m[0] / 2 * (i2 + m[1] * i3)]);
        // The upper half of an axis holds negative indices: with g = 9, cells 0 to 4 stand for
        // themselves and cell 5 means 5 - 9 = -4.
        const I8 g2 = i2 <= (g[1] - 1) / 2 ? i2 : i2 - g[1], g3 = i3 <= (g[2] - 1) / 2 ? i3 : i3 - g[2];
        const R8 ph = static_cast<R8>(i1) * t[0] + static_cast<R8>(g2) * t[1] + static_cast<R8>(g3) * t[2];
        sum += (i1 == 0 ? 1 : 2) * (c * std::polar(1.0, 2 * M_PI * ph)).real();
      }
  return sum;
}

struct Grid {
  // g is the logical transform size, m the allocated size with padding.
  I8 g[3], m[3];
  I8 cells() const { return m[0] / 2 * m[1] * m[2]; }
};
// Room for 4 hmax + 1 (U) or 8 hmax + 1 (V) on every axis, padded storage.
Grid grid_for(int term, I8 hmax) {
  // A product of two images reaches 2 hmax and its square 4 hmax, on both sides of zero. For hmax
  // = 2 that is -4..4, nine values, or -8..8, seventeen values. With n = 9 the grid is 10 x 9 x
  // 11, stored as 12 x 10 x 11; the first axis is n + 1 so that g[0] / 2 = 5 covers the indices 0
  // to 4.
  const I8 n = (term == 3 ? 8 : 4) * hmax + 1;
  return Grid{{n + 1, n, n + 2}, {2 * ((n + 4) / 2), n + 1, n + 2}};
}

using Dense = void (*)(I8, I8, I8, const I8*, C8*, const TsSweep&);
using Single = void (*)(I8, I8, I8, const I8*, C4*, const TsSweep&);
using Sparse = void (*)(const I8*, I8, I8*, const TsSweep&);
// Indexed by term - 1, so the three tables must keep the same order of terms.
const Dense dense[3] = {dftssw1, dftssw2, dftssw3};
const Single single[3] = {sftssw1, sftssw2, sftssw3};
const Sparse sparse[3] = {tslmsw1, tslmsw2, tslmsw3};

// Each kernel's coefficients are summed as a series and compared with the direct sum at three
// points, one of them the origin, where all phases of t vanish.
TEST(TsSweep, SeriesEqualsTheDirectSums) {
  struct Case {
    const char* name;
    const std::vector<Op>* ops;
    bool herm, fpart;
  };
  const R8 ts[3][3] = {{0, 0, 0}, {0.13, 0.71, 0.29}, {0.5, 0.25, 0.9}};
  for (const Case& c : {Case{"P1 herm fpart", &P1, true, true}, Case{"P1", &P1, false, false},
                        Case{"P21 herm fpart", &P21, true, true}, Case{"P21", &P21, false, true},
                        Case{"P212121 herm", &P212121, true, false}, Case{"P212121 fpart", &P212121, false, true},
                        Case{"P3D herm fpart", &P3D, true, true}}) {
    // The box is longer along h than along k and l. The first cyclic operator of P3D sends (2, 1,
    // 0) to (0, 2, 1), outside kmax = 1, so absent images are covered too.
    const Data d(*c.ops, c.herm, c.fpart, 2, 1, 1, 7);
    for (int term = 1; term <= 3; ++term) {
      SCOPED_TRACE(std::string(c.name) + " term " + std::to_string(term));
      const Grid gr = grid_for(term, 2);
      // Filled with a nonzero value, so a kernel that did not clear the workspace itself would
      // fail the comparison.
      std::vector<C8> w(static_cast<std::size_t>(gr.cells()), C8(5, 5));
      std::vector<C4> w4(static_cast<std::size_t>(gr.cells()), C4(5, 5));
      dense[term - 1](gr.m[0], gr.m[1], gr.m[2], gr.g, w.data(), d.s);
      single[term - 1](gr.m[0], gr.m[1], gr.m[2], gr.g, w4.data(), d.s);
      for (const auto& t : ts) {
        const R8 want = d.direct(term, t);
        // The added 1 keeps the tolerance usable when the expected sum is close to zero.
        EXPECT_NEAR(series(w, gr.m, gr.g, t), want, 1e-9 * (1 + std::abs(want)));
        EXPECT_NEAR(series(w4, gr.m, gr.g, t), want, 1e-4 * (1 + std::abs(want)));
      }
    }
  }
}

TEST(TsSweep, SparseRowsHoldTheDenseCoefficients) {
  // Taken before any row is allocated and compared again at the end, to detect a row array that
  // was never freed.
  const I8 held = heap_counter(2);
  for (bool fpart : {false, true}) {
    const Data d(P212121, true, fpart, 2, 2, 1, 11);
    for (int term = 1; term <= 3; ++term) {
      SCOPED_TRACE("term " + std::to_string(term) + (fpart ? " fpart" : ""));
      const Grid gr = grid_for(term, 2);
      std::vector<C8> w(static_cast<std::size_t>(gr.cells()));
      dense[term - 1](gr.m[0], gr.m[1], gr.m[2], gr.g, w.data(), d.s);
      // One row for each pair (i1, i2), each with four I8 fields; term 1 has 5 * 9 = 45 rows and
      // 180 fields.
      const I8 nrow = gr.g[0] / 2 * gr.g[1];
      std::vector<I8> rows(static_cast<std::size_t>(4 * nrow), 0);
      // Twice: the second run starts from rows sized by the first.
      for (int run = 0; run < 2; ++run) {
        // Works from the counts that the first run left in the rows, so freizcf must not clear
        // them.
        if (run == 1) allizcf(gr.g, gr.g[1], rows.data());
        sparse[term - 1](gr.g, gr.g[1], rows.data(), d.s);
        I8 entries = 0;
        for (I8 i1 = 0; i1 < gr.g[0] / 2; ++i1)
          for (I8 i2 = 0; i2 < gr.g[1]; ++i2) {
            const I8* row = &rows[4 * (i1 * gr.g[1] + i2)];
            if (run == 1) {
              // The same data give the same number of coefficients, so rows allocated to measure
              // end up exactly full.
              EXPECT_EQ(row[ROW_COUNT], row[ROW_CAP]);
            }
            std::vector<C8> col(static_cast<std::size_t>(gr.g[2]));
            // Keys are positions along the third axis. Spread into a zeroed column, a coefficient
            // missing from the row shows up as a difference from the dense value.
            for (I8 e = 0; e < row[ROW_COUNT]; ++e) col[hp<I8>(row[ROW_KEYS])[e]] = hp<C8>(row[ROW_VALUES])[e];
            entries += row[ROW_COUNT];
            for (I8 i3 = 0; i3 < gr.g[2]; ++i3) {
              const C8 want = w[i1 + gr.m[0] / 2 * (i2 + gr.m[1] * i3)];
              EXPECT_NEAR(std::abs(col[i3] - want), 0, 1e-12 * (1 + std::abs(want)));
            }
          }
        EXPECT_GT(entries, 0);
        freizcf(gr.g, gr.g[1], rows.data());
      }
    }
  }
  EXPECT_EQ(heap_counter(2), held);  // every row array freed
}

TEST(TsSweep, OperatorImagesAndPhases) {
  const auto tab = table(P21);
  I8 hj[3], r;
  // h.t = 3 * 12 = 36 = 24 + 12.
  EXPECT_EQ(hmulmt(1, 3, 2, tab.data(), CAP, 2, 24, hj, r), 1);
  EXPECT_EQ(std::vector<I8>(hj, hj + 3), (std::vector<I8>{-1, 3, -2}));
  EXPECT_EQ(r, 12);
  // -36 / 24 truncates to -1, while the remainder -12 is lifted by 24 to 12. Quotient and
  // remainder together then differ from -36 by one full turn, which leaves the phase unchanged.
  EXPECT_EQ(hmulmt(1, -3, 2, tab.data(), CAP, 2, 24, hj, r), -1);  // truncated toward zero
  EXPECT_EQ(r, 12);

  // Box of hmax = kmax = lmax = 1 (herm): an image reaching k = 3 has no cell.
  const I8 nfcg[3] = {3, 3, 2};
  std::vector<C8> fcg(18, C8(0.5, 0.25));
  C8 ftil;
  // Operators are numbered from one, so 2 selects the screw axis here.
  ftilset(1, 1, 1, tab.data(), CAP, 2, nfcg, fcg.data(), true, hj, r, ftil, 24, false);
  EXPECT_NEAR(std::abs(ftil - C8(-0.5, 0.25)), 0, 1e-12);  // conj(F) * exp(i pi): the mate of (-1, 1, -1)
  // The final flag decides about an image without a cell: false gives a zero coefficient, true
  // ends the program. ftil was nonzero before this call, so the zero must have been written by it.
  ftilset(1, 3, 1, tab.data(), CAP, 2, nfcg, fcg.data(), true, hj, r, ftil, 24, false);
  EXPECT_EQ(ftil, C8(0, 0));
  EXPECT_FATAL(ftilset(1, 3, 1, tab.data(), CAP, 2, nfcg, fcg.data(), true, hj, r, ftil, 24, true),
               "ftilSet.*Fatal Coding Error\\.");
}

TEST(TsSweep, WorkspaceCells) {
  const I8 g[3] = {9, 6, 5};
  I8 c[3];
  EXPECT_FALSE(hkl2wi(-1, 0, 0, g, c));
  EXPECT_EQ(c[0], -1);
  // 9 / 2 = 4, so only first indices 0 to 3 have a cell.
  EXPECT_FALSE(hkl2wi(4, 0, 0, g, c));  // G1 div 2
  // Negative indices wrap by the axis length: -2 + 6 = 4 and -2 + 5 = 3.
  EXPECT_TRUE(hkl2wi(3, -2, -2, g, c));
  EXPECT_EQ(std::vector<I8>(c, c + 3), (std::vector<I8>{3, 4, 3}));
  EXPECT_TRUE(hkl2wi(0, 2, 2, g, c));
  EXPECT_EQ(std::vector<I8>(c, c + 3), (std::vector<I8>{0, 2, 2}));
  // With six cells the largest index is (6 - 1) / 2 = 2; 3 and -3 would share cell 3, so this is
  // fatal and not merely refused like a first index out of range.
  EXPECT_FATAL(hkl2wi(0, 3, 0, g, c),
               " TSMAP: Fatal Error:\n  Workspace resolution is not sufficient\\.\n.*Set of reflections not "
               "consistent with local TSMAp symmetry\\.");
}

}  // namespace
}  // namespace qvx
