// The half-spectrum 3-D transforms against naive discrete Fourier sums: plane
// pairing for n3 = 2, n3 = 0 and 2 (mod 4), axes of length 1, padded boxes,
// the ignored parts of the input, and the round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft3r.hpp"
#include "fft_test_env.hpp"

namespace qvx {
namespace {

constexpr R8 TWO_PI = 6.283185307179586;

struct Shape {
  I8 ld1, ld2, n1, n2, n3;
  std::size_t size() const { return static_cast<std::size_t>(ld1 * ld2 * (n3 / 2 + 1)); }
  std::size_t at(I8 i, I8 j, I8 k) const { return static_cast<std::size_t>(i + j * ld1 + k * ld1 * ld2); }
};

// n3 = 2; n3 a multiple of 4 (self-paired middle plane); n3 = 2 mod 4; axes of
// length 1; odd first and second axes; padded storage.
const Shape kShapes[] = {{3, 4, 3, 4, 2},  {4, 3, 4, 3, 8},  {5, 4, 5, 4, 6},  {1, 5, 1, 5, 4},
                         {6, 1, 6, 1, 10}, {1, 1, 1, 1, 12}, {7, 6, 5, 3, 12}, {6, 7, 4, 5, 6}};

using Real = std::vector<R8>;  // r(x, y, z) at x + n1 (y + n2 z)

Real random_real(const Shape& s, std::mt19937_64& rng) {
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  Real r(static_cast<std::size_t>(s.n1 * s.n2 * s.n3));
  for (R8& v : r) v = u(rng);
  return r;
}

R8 real_at(const Real& r, const Shape& s, I8 x, I8 y, I8 z) {
  return r[static_cast<std::size_t>(x + s.n1 * (y + s.n2 * z))];
}

// Packs r two planes per complex element; padding and the top plane get junk.
std::vector<C8> pack(const Real& r, const Shape& s) {
  std::vector<C8> box(s.size(), C8(7.5, -3.25));
  for (I8 m = 0; m < s.n3 / 2; ++m)
    for (I8 y = 0; y < s.n2; ++y)
      for (I8 x = 0; x < s.n1; ++x) box[s.at(x, y, m)] = C8(real_at(r, s, x, y, 2 * m), real_at(r, s, x, y, 2 * m + 1));
  return box;
}

C8 direct(const Real& r, const Shape& s, I8 h, I8 k, I8 l) {
  C8 sum(0.0, 0.0);
  for (I8 z = 0; z < s.n3; ++z)
    for (I8 y = 0; y < s.n2; ++y)
      for (I8 x = 0; x < s.n1; ++x) {
        const R8 ph = TWO_PI * (static_cast<R8>(h * x) / s.n1 + static_cast<R8>(k * y) / s.n2 +
                                static_cast<R8>(l * z) / s.n3);
        sum += real_at(r, s, x, y, z) * std::polar(1.0, ph);
      }
  return sum;
}

TEST(Fft3rc2, HalfSpectrumEqualsDirectSums) {
  std::mt19937_64 rng(71);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.n1 << "x" << s.n2 << "x" << s.n3);
    const Real r = random_real(s, rng);
    std::vector<C8> box = pack(r, s), work(static_cast<std::size_t>(s.n1));
    I8 ierr = -1;
    fft3rc2(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), work.data(), ierr);
    EXPECT_EQ(ierr, 0);
    for (I8 l = 0; l <= s.n3 / 2; ++l)
      for (I8 k = 0; k < s.n2; ++k)
        for (I8 h = 0; h < s.n1; ++h) EXPECT_LT(std::abs(box[s.at(h, k, l)] - direct(r, s, h, k, l)), 1e-11);
  }
}

TEST(Fft3rc2, DeltaAndConstant) {
  const Shape s{4, 3, 4, 3, 4};
  std::vector<C8> box(s.size()), work(4);
  box[0] = C8(1.0, 0.0);
  I8 ierr = 0;
  fft3rc2(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), work.data(), ierr);
  for (const C8& v : box) EXPECT_LT(std::abs(v - C8(1.0, 0.0)), 1e-14);
  std::fill(box.begin(), box.end(), C8(0.0, 0.0));
  box[0] = C8(1.0, 0.0);
  fft3cr2(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), work.data(), ierr);
  for (I8 m = 0; m < s.n3 / 2; ++m)
    for (I8 y = 0; y < s.n2; ++y)
      for (I8 x = 0; x < s.n1; ++x) EXPECT_LT(std::abs(box[s.at(x, y, m)] - C8(1.0, 1.0)), 1e-14);
}

// Applying fft3cr2 to a half spectrum whose non-master parts of planes 0 and
// n3/2 hold junk must still give N r(-x, -y, -z): the junk is overwritten.
TEST(Fft3cr2, RoundTripNegatesIndicesAndIgnoresNonMasterPart) {
  std::mt19937_64 rng(20261219);
  std::uniform_int_distribution<I8> len(1, 9), pad(0, 2), half3(1, 6);
  for (int trial = 0; trial < 20; ++trial) {
    const I8 n1 = len(rng), n2 = len(rng), n3 = 2 * half3(rng);
    const Shape s{n1 + pad(rng), n2 + pad(rng), n1, n2, n3};
    SCOPED_TRACE(::testing::Message() << n1 << "x" << n2 << "x" << n3);
    const Real r = random_real(s, rng);
    std::vector<C8> box = pack(r, s), work(static_cast<std::size_t>(n1));
    I8 ierr = 0;
    fft3rc2(s.ld1, s.ld2, n1, n2, n3, box.data(), work.data(), ierr);
    for (I8 plane : {I8{0}, n3 / 2}) {
      for (I8 y = n2 / 2 + 1; y < n2; ++y)
        for (I8 x = 0; x < n1; ++x) box[s.at(x, y, plane)] = C8(99.0, -42.0);
      if (n1 > 2) box[s.at(n1 - 1, 0, plane)] = C8(-13.0, 5.0);
    }
    fft3cr2(s.ld1, s.ld2, n1, n2, n3, box.data(), work.data(), ierr);
    EXPECT_EQ(ierr, 0);
    const R8 npts = static_cast<R8>(n1 * n2 * n3);
    for (I8 m = 0; m < n3 / 2; ++m)
      for (I8 y = 0; y < n2; ++y)
        for (I8 x = 0; x < n1; ++x) {
          const I8 xm = (n1 - x) % n1, ym = (n2 - y) % n2;
          const C8 want(npts * real_at(r, s, xm, ym, (n3 - 2 * m) % n3), npts * real_at(r, s, xm, ym, n3 - 2 * m - 1));
          EXPECT_LT(std::abs(box[s.at(x, y, m)] - want), 1e-10 * npts);
        }
  }
}

TEST(Fft3rc2, RefusedTransformLeavesTheStatusOfFft3c) {
  const Shape s{1, MAXSEQ + 1, 1, MAXSEQ + 1, 2};
  std::vector<C8> box(s.size()), work(1);
  I8 ierr = 0;
  fft_test::capture_returning([&] { fft3rc2(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), work.data(), ierr); });
  EXPECT_NE(ierr, 0);
  ierr = 0;
  fft_test::capture_returning([&] { fft3cr2(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), work.data(), ierr); });
  EXPECT_NE(ierr, 0);
}

}  // namespace
}  // namespace qvx
