// The FFT translation search on small crystals against a direct evaluation of
// the correlation coefficient, the grid multipliers and the less-memory slots.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/search/tsmap.hpp"
#include "tsearch_test_util.hpp"

namespace qvx {
namespace {

using tstest::Op;

struct Atom {
  // Fractions of the cell edges, since the phase is formed directly as h.x.
  R8 x[3];
};

// Every atom scatters with unit weight and without a temperature factor, so only the geometry
// enters the sum.
C8 sf(const std::vector<Atom>& atoms, const R8 h[3], const R8 shift[3]) {
  C8 f(0, 0);
  for (const Atom& a : atoms) {
    R8 ph = 0;
    for (int i = 0; i < 3; ++i) ph += h[i] * (a.x[i] + shift[i]);
    f += std::polar(1.0, XTWOPI * ph);
  }
  return f;
}

// A hemisphere of reflections of one atom set, with the Fcalc of the model
// (at its own place), FP of a fixed part and Fobs of the crystal.
struct Crystal {
  tstest::Refl r;
  // Parallel to the reflections in r, as is fobs.
  std::vector<C8> fcalc, fp;
  std::vector<R8> fobs;
  std::vector<Op> ops;
  std::vector<Atom> model, part;
  // The model in the cell at translation t with every operator's copy, plus the part.
  C8 total(I8 i, const R8 t[3]) const {
    const R8 h[3] = {R8(r.h[i]), R8(r.k[i]), R8(r.l[i])};
    // The fixed part is added once, untouched by the operators and by t.
    C8 f = part.empty() ? C8(0, 0) : sf(part, h, zero);
    for (const Op& op : ops) {
      R8 hj[3] = {0, 0, 0};
      // Row vector times rotation, hj = h R, the same convention as in the operator table.
      for (int c = 0; c < 3; ++c)
        for (int rr = 0; rr < 3; ++rr) hj[c] += h[rr] * R8(op.r[rr][c]);
      R8 ht = 0, shift[3];
      // One loop body through the comma: the operator's translation gives a phase with the
      // original index, while t moves the model before the operator acts and so goes with hj.
      for (int q = 0; q < 3; ++q) ht += h[q] * R8(op.t[q]) / 24.0, shift[q] = t[q];
      f += sf(model, hj, shift) * std::polar(1.0, XTWOPI * ht);
    }
    return f;
  }
  static constexpr R8 zero[3] = {0, 0, 0};
};

// fobs is computed with the model at t0, so the correlation must reach 1 there; fcalc keeps the
// model at its own place.
Crystal make(const std::vector<Op>& ops, const R8 t0[3], bool with_part) {
  Crystal c;
  c.ops = ops;
  c.model = {{{0.11, 0.07, 0.23}}, {{0.19, 0.02, 0.31}}};
  if (with_part) c.part = {{{0.4, 0.35, 0.1}}};
  // The operators of P21 and P212121 only change signs, so |h| + |k| + |l| is the same for all
  // images of a reflection. (3, 1, 1) has the sum 5 and is deselected together with its images.
  for (I8 h = -3; h <= 3; ++h)
    for (I8 k = -3; k <= 3; ++k)
      for (I8 l = -3; l <= 3; ++l)
        if (rechem(h, k, l) > 0) c.r.add(h, k, l, (std::abs(h) + std::abs(k) + std::abs(l)) % 5 == 0 ? 0 : 1);  // closed under the operators
  // total() reads ops, model and part, which must therefore be set before this loop.
  for (I8 i = 0; i < c.r.n(); ++i) {
    const R8 h[3] = {R8(c.r.h[i]), R8(c.r.k[i]), R8(c.r.l[i])};
    c.fcalc.push_back(sf(c.model, h, Crystal::zero));
    c.fp.push_back(c.part.empty() ? C8(0, 0) : sf(c.part, h, Crystal::zero));
    c.fobs.push_back(std::abs(c.total(i, t0)));
  }
  return c;
}

// The weighted correlation of Io and Ic(t) over the used reflections.
R8 direct_cc(const Crystal& c, const std::vector<I8>& mult, const R8 t[3]) {
  R8 sw = 0, so = 0, sc = 0, soo = 0, scc = 0, soc = 0;
  for (I8 i = 0; i < c.r.n(); ++i) {
    if (mult[static_cast<std::size_t>(i)] <= 0) continue;
    // The correlation is between intensities, so the observed amplitude is squared, and the
    // calculated one includes the fixed part.
    const R8 w = R8(mult[static_cast<std::size_t>(i)]), io = c.fobs[i] * c.fobs[i], ic = std::norm(c.total(i, t));
    sw += w, so += w * io, sc += w * ic, soo += w * io * io, scc += w * ic * ic, soc += w * io * ic;
  }
  // Numerator and denominator both lack the division by sw, which cancels in the ratio. A map
  // point with constant intensities has no variance and gets 0 instead of a division by zero.
  const R8 cov = soc - so * sc / sw, var = (soo - so * so / sw) * (scc - sc * sc / sw);
  return var > 0 ? cov / std::sqrt(var) : 0.0;
}

// Selects the precision and the memory scheme of one run, with its tolerance against the direct
// value.
struct Path {
  bool single, lessmem;
  R8 tol;
};

// Every path on a P2(1) and a P2(1)2(1)2(1) flag map, with and without a fixed part.
TEST(Fastts, EveryPathEqualsTheDirectCorrelation) {
  // On the 8 x 6 x 8 grid this is exactly point (2, 3, 3), since 0.25 * 8 = 2, 0.5 * 6 = 3 and
  // 0.375 * 8 = 3.
  const R8 t0[3] = {0.25, 0.5, 0.375};
  const I8 n[3] = {8, 6, 8};
  for (const auto* ops : {&tstest::P21, &tstest::P212121})
    for (bool with_part : {false, true}) {
      const Crystal c = make(*ops, t0, with_part);
      const std::vector<I8> tab = tstest::table(*ops);
      std::vector<I8> mult(static_cast<std::size_t>(c.r.n()));
      ftsmult(c.r.n(), c.r.h.data(), c.r.k.data(), c.r.l.data(), mult.data(), c.r.sel.data(), true, 192,
              tab.data(), static_cast<I8>(ops->size()), false, 0);
      std::vector<R4> dense;  // the double-precision map, which the other paths must reproduce to 1e-5
      for (const Path p : {Path{false, false, 1e-4}, Path{true, false, 1e-4}, Path{false, true, 1e-4}}) {
        // A correlation lies between -1 and 1, so a point left at -9 cannot pass.
        std::vector<R4> map(static_cast<std::size_t>(n[0] * n[1] * n[2]), -9.0f);
        FasttsArgs a;
        a.h = c.r.h.data(), a.k = c.r.k.data(), a.l = c.r.l.data(), a.nref = c.r.n(), a.sel = c.r.sel.data();
        a.fobs = c.fobs.data(), a.fcalc = c.fcalc.data(), a.fp = c.fp.data(), a.fpart = with_part;
        a.ops = tab.data(), a.nsym = static_cast<I8>(ops->size());
        a.n[0] = n[0], a.n[1] = n[1], a.n[2] = n[2];
        a.map = map.data(), a.single = p.single, a.lessmem = p.lessmem;
        fastts(a);
        for (I8 j3 = 0; j3 < n[2]; ++j3)
          for (I8 j2 = 0; j2 < n[1]; ++j2)
            for (I8 j1 = 0; j1 < n[0]; ++j1) {
              // The map is stored with the first axis fastest, and point j stands for the fraction
              // j / n of each edge.
              const R8 t[3] = {R8(j1) / n[0], R8(j2) / n[1], R8(j3) / n[2]};
              ASSERT_NEAR(map[static_cast<std::size_t>(j1 + n[0] * (j2 + n[1] * j3))], direct_cc(c, mult, t), p.tol)
                  << "nsym " << ops->size() << " part " << with_part << " single " << p.single << " lm "
                  << p.lessmem << " at " << j1 << " " << j2 << " " << j3;
            }
        // The point of t0, where observed and calculated intensities agree.
        EXPECT_NEAR(map[static_cast<std::size_t>(2 + n[0] * (3 + n[1] * 3))], 1.0, 1e-4);
        // Only the first path fills this, so the double-precision path with full memory has to
        // stay first in the list.
        if (dense.empty()) dense = map;
        for (std::size_t i = 0; i < map.size(); ++i) ASSERT_NEAR(map[i], dense[i], 1e-5) << "point " << i;
      }
      // The less-memory slots outlive a call to fastts; they are emptied before the next crystal
      // brings other coefficients.
      tslmrst();
    }
}

TEST(Fastts, GridMultipliers) {
  struct Case {
    // The expected u is the smallest multiplier for which u * n is at least width * hfcg + 1,
    // raised where it has a prime factor above prime. In the first case 41 / 40 needs 2, while 49
    // / 60 needs only 1.
    I8 hfcg[3], n[3], width, prime, u[3];
  } cases[] = {
      {{10, 10, 12}, {40, 40, 60}, 4, 5, {2, 2, 1}},
      {{10, 10, 12}, {40, 40, 60}, 8, 5, {3, 3, 2}},
      {{3, 0, 6}, {4, 13, 49}, 8, 5, {8, 1, 1}},  // 25/4 needs 7, which becomes 8
      {{7, 7, 7}, {10, 10, 10}, 4, 3, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    I8 u[3];
    ftsgrid(c.hfcg, c.n, c.width, c.prime, u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(u[i], c.u[i]) << "axis " << i << " width " << c.width;
  }
}

// Slot lifecycle: rows persist with their counts, another grid rebuilds the
// slot, reset empties both, and a second run gives the same synthesis.
TEST(Tslm, SlotsPersistAndRebuild) {
  const R8 t0[3] = {0, 0, 0};
  const Crystal c = make(tstest::P21, t0, false);
  const std::vector<I8> tab = tstest::table(tstest::P21);
  std::vector<I8> mult(static_cast<std::size_t>(c.r.n()));
  ftsmult(c.r.n(), c.r.h.data(), c.r.k.data(), c.r.l.data(), mult.data(), c.r.sel.data(), true, 192, tab.data(), 2,
          false, 0);
  I8 lo[3], hf[3], nf[3];
  dimh3d(c.r.n(), c.r.h.data(), c.r.k.data(), c.r.l.data(), c.r.sel.data(), true, lo, hf, nf);
  std::vector<C8> fcg(static_cast<std::size_t>(nf[0] * nf[1] * nf[2]));
  fcgset(c.r.h.data(), c.r.k.data(), c.r.l.data(), c.fcalc.data(), c.r.sel.data(), c.r.n(), true, nf, fcg.data());
  std::vector<I8> ih(2), ik(2), il(2);
  std::vector<C8> ftil(2);
  TsSweep s;
  s.fcg = fcg.data(), s.nfcg = nf, s.h = c.r.h.data(), s.k = c.r.k.data(), s.l = c.r.l.data();
  s.mult = mult.data(), s.nref = c.r.n(), s.herm = true, s.ops = tab.data(), s.nsym = 2;
  s.ih = ih.data(), s.ik = ik.data(), s.il = il.data(), s.ftil = ftil.data();
  // Goes from the map grid n to the finer transform grid g = u * n and its padded size m, then
  // runs term 1 through the first slot. With hf = 3 on each axis and n = 8 x 6 x 8, u is 2, 3, 2
  // and g is 16 x 18 x 16.
  auto run = [&](const I8 n[3], std::vector<R4>& out) {
    I8 u[3], g[3], m[3];
    ftsgrid(hf, n, 4, 5, u);
    for (int i = 0; i < 3; ++i) g[i] = u[i] * n[i];
    mfftcr(3, g, 2, m);
    R8 cpu[3];
    // Refilled on every run, so values from an earlier run cannot stand in for missing output.
    out.assign(static_cast<std::size_t>(n[0] * n[1] * n[2]), -1.0f);
    tslm(false, cpu, 1, m, g, u, 2, s, n, out.data(), tslm_slot(1));
  };
  // The two grids differ only along the first axis, which is enough to force a rebuild.
  const I8 a[3] = {8, 6, 8}, b[3] = {10, 6, 8};
  std::vector<R4> first, second, other;
  run(a, first);
  // Slots are numbered from one in the call but from zero in the records: only the first may be in
  // use.
  ASSERT_EQ(tsint.allocated[0], 1);
  EXPECT_EQ(tsint.allocated[1], 0);
  const I8 rows = tsptr.rows[0];
  run(a, second);
  // An unchanged handle shows that the second run kept the rows and did not allocate new ones.
  EXPECT_EQ(tsptr.rows[0], rows);
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_FLOAT_EQ(first[i], second[i]);
  run(b, other);
  // The rebuilt slot must carry a size that is a multiple of 10; the 16 of the first grid is not.
  EXPECT_EQ(tsint.dims[0][0] % 10, 0);
  tslmrst();
  EXPECT_EQ(tsint.allocated[0], 0);
  // -1 matches no real grid, so the next run has to build the slot anew.
  EXPECT_EQ(tsint.dims[0][0], -1);
  EXPECT_EQ(tsptr.rows[0], 0);
  // From an empty slot again the result is unchanged.
  run(a, second);
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_FLOAT_EQ(first[i], second[i]);
  // The slots are global, so they are emptied for the tests that follow.
  tslmrst();
}

// The counts are set by hand, as the statistics need no stored coefficients, only the row table.
TEST(Tslm, RowStatisticsOfAnEmptyStore) {
  const I8 g[3] = {8, 4, 6};
  // 8 / 2 * 4 = 16 rows with four fields each.
  std::vector<I8> rows(static_cast<std::size_t>(4 * 4 * 4), 0);
  testing::internal::CaptureStdout();
  rowinfostat(g, rows.data());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("TSMAP: Number of non-empty rows =           0 =     0.00 % of 2D array"), std::string::npos)
      << out;
  // Even without any filled row one of the statistics prints 6, the length of the third axis, and
  // another prints 0.
  EXPECT_NE(out.find("per non-empty row =           6"), std::string::npos) << out;
  EXPECT_NE(out.find("per non-empty row =           0"), std::string::npos) << out;
  // The count is the first field of a row, so rows 5 and 9 now hold 3 and 1 coefficients. That
  // makes 2 of 16 rows = 12.50 %, 4 of 16 * 6 = 96 cells = 4.17 %, and a mean of 4 / 2 = 2.
  rows[4 * 5] = 3, rows[4 * 9] = 1;
  testing::internal::CaptureStdout();
  rowinfostat(g, rows.data());
  const std::string two = testing::internal::GetCapturedStdout();
  EXPECT_NE(two.find("rows =           2 =    12.50 % of 2D array"), std::string::npos) << two;
  EXPECT_NE(two.find("coefficients =           4 =     4.17 % of 3D array"), std::string::npos) << two;
  EXPECT_NE(two.find("Mean number of coefficients per non-empty row =    2.00000"), std::string::npos) << two;
}

}  // namespace
}  // namespace qvx
