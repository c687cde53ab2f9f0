// Multiplicities, intensity sums and the structure-factor box.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "engine/core/records.hpp"
#include "engine/xray/core/xutils.hpp"
#include "tsearch_test_util.hpp"

namespace qvx {
namespace {

using namespace tstest;

// All indices of the box [-n, n]^3 except the origin; with herm only the
// stored hemisphere.
Refl sphere(I8 n, bool herm) {
  Refl r;
  for (I8 l = -n; l <= n; ++l)
    for (I8 k = -n; k <= n; ++k)
      for (I8 h = -n; h <= n; ++h) {
        const I8 hem = rechem(h, k, l);
        if (hem == 0 || (herm && hem < 0)) continue;
        r.add(h, k, l);
      }
  return r;
}

// Distinct members of the set of h (with Friedel mates for herm data),
// counted by brute force over the images h R_j.
I8 orbit_size(const std::vector<Op>& ops, I8 h, I8 k, I8 l, bool herm) {
  std::set<std::tuple<I8, I8, I8>> seen;
  for (const Op& o : ops) {
    // This is the row vector h times R, so the sum runs down a column of o.r; summing along a row
    // would apply the transposed operator.
    const I8 a = h * o.r[0][0] + k * o.r[1][0] + l * o.r[2][0];
    const I8 b = h * o.r[0][1] + k * o.r[1][1] + l * o.r[2][1];
    const I8 c = h * o.r[0][2] + k * o.r[1][2] + l * o.r[2][2];
    // The set merges images that coincide. Under P2, (0, 1, 0) maps to itself and counts 1, while
    // (1, 2, 3) counts 2; with Friedel mates these become 2 and 4.
    seen.insert({a, b, c});
    if (herm) seen.insert({-a, -b, -c});
  }
  return static_cast<I8>(seen.size());
}

TEST(TsMult, MultiplicityIsTheOrbitSizeOfOneRepresentative) {
  struct Case {
    const char* name;
    const std::vector<Op>* ops;
    bool herm;
  };
  for (const Case& c : {Case{"P1", &P1, false}, Case{"P1 herm", &P1, true}, Case{"P2", &P2, false},
                        Case{"P2 herm", &P2, true}, Case{"P212121", &P212121, false},
                        Case{"P212121 herm", &P212121, true}}) {
    SCOPED_TRACE(c.name);
    const Refl r = sphere(3, c.herm);
    const auto tab = table(*c.ops);
    const I8 nsym = static_cast<I8>(c.ops->size());
    std::vector<I8> mult(r.h.size());
    ftsmult(r.n(), r.h.data(), r.k.data(), r.l.data(), mult.data(), r.sel.data(), c.herm, CAP, tab.data(),
            nsym, false, 0);
    I8 total = 0;
    for (I8 i = 0; i < r.n(); ++i) {
      if (mult[i] == 0) continue;
      EXPECT_EQ(mult[i], orbit_size(*c.ops, r.h[i], r.k[i], r.l[i], c.herm))
          << r.h[i] << " " << r.k[i] << " " << r.l[i];
      total += mult[i];
    }
    // Every reflection of the full sphere is counted exactly once.
    EXPECT_EQ(total, c.herm ? 2 * r.n() : r.n());
    if (nsym == 1) {
      for (I8 m : mult) EXPECT_EQ(m, c.herm ? 2 : 1);
    }
  }
}

TEST(TsMult, CountsAndCheck) {
  // Under P2 the first two are images of each other and share one representative, (0, 1, 0) stands
  // alone and the last is not selected. That gives 4 in total, 3 selected, 2 used and 1
  // equivalent.
  Refl r;
  r.add(1, 2, 3);
  r.add(-1, 2, -3);
  r.add(0, 1, 0);
  r.add(2, 2, 2, 0);
  const auto tab = table(P2);
  std::vector<I8> mult(4);
  testing::internal::CaptureStdout();
  ftsmult(r.n(), r.h.data(), r.k.data(), r.l.data(), mult.data(), r.sel.data(), false, CAP, tab.data(), 2, false, 5);
  ftscheckmult(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), mult.data(), false, CAP, tab.data(), 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            " TSMAP: Total number of reflections      4\n"
            " TSMAP: Selected reflections             3\n"
            " TSMAP: Used reflections                 2\n"
            " TSMAP: Sym. equiv. reflections          1\n"
            " TSMAP: CheckMult OK.\n");
  EXPECT_EQ(mult[0] + mult[1], 2);  // one representative of the pair
  EXPECT_EQ(mult[2], 1);            // on the axis: fixed by both operators
  EXPECT_EQ(mult[3], 0);
}

TEST(TsMult, FatalInputs) {
  const auto p2 = table(P2);
  {
    // A mate whose representative is missing.
    Refl r;
    r.add(1, 2, 3);
    r.add(-1, 2, -3);
    std::vector<I8> mult(2);
    ftsmult(2, r.h.data(), r.k.data(), r.l.data(), mult.data(), r.sel.data(), false, CAP, p2.data(), 2, false, 0);
    // Which member of the pair becomes the representative is read from the result, not assumed;
    // the member with multiplicity 0 is then tested alone.
    const I8 mate = mult[0] == 0 ? 0 : 1;
    Refl only;
    only.add(r.h[mate], r.k[mate], r.l[mate]);
    // Starting from 7 shows that ftsmult writes the 0 itself. It does not object to the absent
    // representative; ftscheckmult is the call that stops on it.
    I8 m = 7;
    ftsmult(1, only.h.data(), only.k.data(), only.l.data(), &m, only.sel.data(), false, CAP, p2.data(), 2, false, 0);
    EXPECT_EQ(m, 0);
    EXPECT_FATAL(ftscheckmult(1, only.h.data(), only.k.data(), only.l.data(), only.sel.data(), &m, false, CAP,
                              p2.data(), 2),
                 "ERROR-DIAG: hkl  =.*ERROR-DIAG: hklM =.*Fatal Coding Error\\.");
  }
  Refl neg;
  neg.add(1, 1, -1);
  I8 m = 0;
  EXPECT_FATAL(ftsmult(1, neg.h.data(), neg.k.data(), neg.l.data(), &m, neg.sel.data(), true, CAP, p2.data(), 2,
                       false, 0),
               "Fatal Coding Error");
  // Three operators of which two fix (1, 1, 1): 3 is no multiple of 2.
  const auto bad = table({P2[0], P2[0], P2[1]});
  Refl one;
  one.add(1, 1, 1);
  EXPECT_FATAL(ftsmult(1, one.h.data(), one.k.data(), one.l.data(), &m, one.sel.data(), false, CAP, bad.data(), 3,
                       false, 0),
               "Corrupt Symmetry Operations\\.");
}

TEST(TsMult, IntensitySums) {
  // The sums are weighted by multiplicity, and di is fobs squared less the weighted mean. With di
  // = -2, 1 and |fp|^2 = 1, 4: smhdi2 = 4 + 2 = 6, smhff = 1 + 8 = 9, smhdiff = -2 + 8 = 6 and
  // smhf2f2 = 1 + 32 = 33. The third reflection has multiplicity 0, and its di is the filler -1.
  const I8 mult[3] = {1, 2, 0};
  const R8 fobs[3] = {1, 2, 3};
  const C8 fp[3] = {{1, 0}, {0, 2}, {5, 5}};
  R8 di[3];
  TsSums s;
  ftssmh(mult, fobs, fp, di, 3, true, s);
  EXPECT_EQ(s.smh, 3);
  EXPECT_DOUBLE_EQ(di[0], -2);  // <Io> = (1 + 2*4) / 3 = 3
  EXPECT_DOUBLE_EQ(di[1], 1);
  EXPECT_DOUBLE_EQ(di[2], -1);
  EXPECT_DOUBLE_EQ(s.smhdi2, 6);
  EXPECT_DOUBLE_EQ(s.smhff, 9);
  EXPECT_DOUBLE_EQ(s.smhdiff, 6);
  EXPECT_DOUBLE_EQ(s.smhf2f2, 33);
  // s still holds the sums of the first call, so the zeros show that they are reset when the flag
  // is false.
  ftssmh(mult, fobs, fp, di, 3, false, s);
  EXPECT_EQ(s.smhff + s.smhdiff + s.smhf2f2, 0);
  const I8 none[3] = {0, 0, 0};
  ftssmh(none, fobs, fp, di, 3, true, s);
  EXPECT_EQ(s.smh, 0);
  EXPECT_EQ(s.smhdi2 + s.smhff + s.smhdiff + s.smhf2f2, 0);
  for (R8 d : di) EXPECT_EQ(d, -1);
}

TEST(TsBox, LimitsAndCells) {
  Refl r;
  r.add(2, -1, 5);
  r.add(-3, 1, 0);
  r.add(9, 9, 9, 0);  // unselected: no influence on the limits
  // With Friedel data h and k run over plus and minus the largest magnitude found, here 3 and 1,
  // while l runs from 0 to 5. n is hi - lo + 1.
  I8 lo[3], hi[3], n[3];
  dimh3d(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, lo, hi, n);
  EXPECT_EQ(std::vector<I8>(lo, lo + 3), (std::vector<I8>{-3, -1, 0}));
  EXPECT_EQ(std::vector<I8>(hi, hi + 3), (std::vector<I8>{3, 1, 5}));
  EXPECT_EQ(std::vector<I8>(n, n + 3), (std::vector<I8>{7, 3, 6}));
  I8 c[3];
  // Negative indices are stored from the end, at index + n: h = -2 of 7 goes to cell 5. A true
  // result says that the Friedel mate was looked up, so the value found must be conjugated.
  EXPECT_TRUE(hkl2ihkl(2, -1, -3, n, true, c));  // Friedel mate (-2, 1, 3)
  EXPECT_EQ(std::vector<I8>(c, c + 3), (std::vector<I8>{5, 1, 3}));
  EXPECT_FALSE(hkl2ihkl(-3, 1, 5, n, true, c));
  EXPECT_EQ(std::vector<I8>(c, c + 3), (std::vector<I8>{4, 1, 5}));
  hkl2ihkl(4, -2, 6, n, true, c);  // beyond every limit
  EXPECT_EQ(std::vector<I8>(c, c + 3), (std::vector<I8>{-1, -1, -1}));

  dimh3d(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), false, lo, hi, n);
  EXPECT_EQ(lo[2], -5);
  EXPECT_EQ(n[2], 11);
  EXPECT_FALSE(hkl2ihkl(0, 0, -5, n, false, c));
  EXPECT_EQ(c[2], 6);
  // With the flag set, 11 cells span -5 to 5, so -6 is out; without it they span 0 to 10, so 11 is
  // out and 10 is the last cell.
  EXPECT_EQ(h2ih(-6, 11, true), -1);
  EXPECT_EQ(h2ih(11, 11, false), -1);
  EXPECT_EQ(h2ih(10, 11, false), 10);

  const I8 none[3] = {0, 0, 0};
  dimh3d(3, r.h.data(), r.k.data(), r.l.data(), none, false, lo, hi, n);
  EXPECT_EQ(std::vector<I8>(n, n + 3), (std::vector<I8>{1, 1, 1}));
  EXPECT_EQ(hi[0] + hi[1] + hi[2] + lo[0] + lo[1] + lo[2], 0);
}

TEST(TsBox, FillWithFriedelPlane) {
  Refl r;
  r.add(1, 1, 0);
  r.add(0, -1, 2);
  r.add(1, 1, 0);  // a duplicate: the later one wins
  const C8 f[3] = {{1, 2}, {3, 4}, {5, 6}};
  I8 lo[3], hi[3], n[3];
  dimh3d(r.n(), r.h.data(), r.k.data(), r.l.data(), r.sel.data(), true, lo, hi, n);
  // The box starts full of (9, 9), so the count of 3 below also shows that fcgset clears the
  // unused cells. The three are (1, 1, 0), its mate (-1, -1, 0), which lies in the same plane l =
  // 0, and (0, -1, 2).
  std::vector<C8> box(static_cast<std::size_t>(n[0] * n[1] * n[2]), C8(9, 9));
  fcgset(r.h.data(), r.k.data(), r.l.data(), f, r.sel.data(), r.n(), true, n, box.data());
  // The first index runs fastest. hkl2ihkl gives -1 outside the limits, which this lambda does not
  // check, so it may be asked only for indices within them.
  auto at = [&](I8 h, I8 k, I8 l) {
    I8 c[3];
    const bool conj = hkl2ihkl(h, k, l, n, true, c);
    const C8 v = box[c[0] + n[0] * (c[1] + n[1] * c[2])];
    return conj ? std::conj(v) : v;
  };
  EXPECT_EQ(at(1, 1, 0), C8(5, 6));
  EXPECT_EQ(at(-1, -1, 0), C8(5, -6));
  EXPECT_EQ(at(0, -1, 2), C8(3, 4));
  EXPECT_EQ(at(0, 1, -2), C8(3, -4));
  I8 filled = 0;
  for (const C8& v : box) filled += v != C8(0, 0);
  EXPECT_EQ(filled, 3);

  Refl neg;
  neg.add(0, 0, -1);
  EXPECT_FATAL(fcgset(neg.h.data(), neg.k.data(), neg.l.data(), f, neg.sel.data(), 1, true, n, box.data()),
               "Fatal Coding Error\\.");
  Refl out;
  // The h limit of this box is 1, so (5, 0, 0) has no cell in it.
  out.add(5, 0, 0);
  EXPECT_FATAL(fcgset(out.h.data(), out.k.data(), out.l.data(), f, out.sel.data(), 1, true, n, box.data()),
               "Fatal Coding Error\\.");
}

}  // namespace
}  // namespace qvx
