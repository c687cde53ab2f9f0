// The FFT layer against naive discrete Fourier sums: sign of the exponent, no
// normalisation, box layout with padding, half-complex order, work-array
// handles, limits and their reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"
#include "fft_test_env.hpp"

namespace qvx {
namespace {

constexpr R8 TWO_PI = 6.283185307179586;

// The lengths of the start-up test: every 5-smooth length from 2 to 256, and 270.
std::vector<I8> smooth_lengths() {
  std::vector<I8> out;
  for (I8 n = 2; n <= 270; ++n) {
    I8 r = n;
    for (I8 p : {2, 3, 5})
      while (r % p == 0) r /= p;
    if (r == 1) out.push_back(n);
  }
  return out;
}

struct Shape {
  I8 ld1, ld2, n1, n2, n3;
};

// Box of ld1 x ld2 x n3 with random values inside the transform and a
// sentinel in the padding.
std::vector<C8> random_box(const Shape& s, unsigned seed, C8 pad) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<R8> u(-1.0, 1.0);
  std::vector<C8> box(static_cast<std::size_t>(s.ld1 * s.ld2 * s.n3), pad);
  for (I8 k = 0; k < s.n3; ++k)
    for (I8 j = 0; j < s.n2; ++j)
      for (I8 i = 0; i < s.n1; ++i) box[i + j * s.ld1 + k * s.ld1 * s.ld2] = C8(u(rng), u(rng));
  return box;
}

// X(h, k, l) = sum x(x, y, z) exp(+2 pi i (h x / n1 + k y / n2 + l z / n3)).
std::vector<C8> naive3(const Shape& s, const std::vector<C8>& x) {
  std::vector<C8> out(x.size(), C8(0.0, 0.0));
  for (I8 l = 0; l < s.n3; ++l)
    for (I8 k = 0; k < s.n2; ++k)
      for (I8 h = 0; h < s.n1; ++h) {
        C8 sum(0.0, 0.0);
        for (I8 z = 0; z < s.n3; ++z)
          for (I8 y = 0; y < s.n2; ++y)
            for (I8 xx = 0; xx < s.n1; ++xx) {
              const R8 ph = TWO_PI * (static_cast<R8>((h * xx) % s.n1) / s.n1 +
                                      static_cast<R8>((k * y) % s.n2) / s.n2 +
                                      static_cast<R8>((l * z) % s.n3) / s.n3);
              sum += x[xx + y * s.ld1 + z * s.ld1 * s.ld2] * std::polar(1.0, ph);
            }
        out[h + k * s.ld1 + l * s.ld1 * s.ld2] = sum;
      }
  return out;
}

TEST(Fft3c, MatchesNaiveSumAndLeavesPaddingUntouched) {
  const Shape shapes[] = {
      {13, 16, 12, 15, 10},  // the self-test box, padded on both leading dimensions
      {12, 15, 12, 15, 10},  // no padding
      {7, 3, 5, 1, 1},       // one axis only, padded
      {1, 9, 1, 9, 1},       // second axis only
      {2, 1, 1, 1, 8},       // third axis only
      {4, 5, 3, 4, 6},
  };
  const C8 pad(1234.5, -6789.25);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.n1 << "x" << s.n2 << "x" << s.n3 << " in " << s.ld1 << "x"
                                    << s.ld2);
    std::vector<C8> box = random_box(s, 7, pad);
    const std::vector<C8> want = naive3(s, box);
    I8 ierr = -1;
    fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr);
    EXPECT_EQ(ierr, 0);
    R8 err = 0.0;
    for (I8 k = 0; k < s.n3; ++k)
      for (I8 j = 0; j < s.ld2; ++j)
        for (I8 i = 0; i < s.ld1; ++i) {
          const std::size_t e = static_cast<std::size_t>(i + j * s.ld1 + k * s.ld1 * s.ld2);
          if (i < s.n1 && j < s.n2)
            err = std::max(err, std::abs(box[e] - want[e]));
          else
            ASSERT_EQ(box[e], pad) << "padding element " << i << "," << j << "," << k;
        }
    EXPECT_LT(err, 1e-9);
  }
}

TEST(Fft3c, PositiveExponentOnEveryAxis) {
  // A unit impulse one step along an axis gives exp(+2 pi i h / n) along it.
  const Shape s{12, 15, 12, 15, 10};
  const I8 step[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const I8 n[3] = {s.n1, s.n2, s.n3};
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<C8> box(static_cast<std::size_t>(s.ld1 * s.ld2 * s.n3), C8(0.0, 0.0));
    box[step[axis][0] + step[axis][1] * s.ld1 + step[axis][2] * s.ld1 * s.ld2] = 1.0;
    I8 ierr = -1;
    fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr);
    ASSERT_EQ(ierr, 0);
    for (I8 h = 0; h < n[axis]; ++h) {
      const I8 idx[3] = {axis == 0 ? h : 0, axis == 1 ? h : 0, axis == 2 ? h : 0};
      const C8 got = box[idx[0] + idx[1] * s.ld1 + idx[2] * s.ld1 * s.ld2];
      const C8 want = std::polar(1.0, TWO_PI * static_cast<R8>(h) / static_cast<R8>(n[axis]));
      EXPECT_LT(std::abs(got - want), 1e-12) << "axis " << axis << " h " << h;
    }
  }
}

TEST(Fft3c, ConjugateRoundTripReturnsConjugateOfInput) {
  const Shape s{13, 15, 12, 15, 10};
  std::vector<C8> box = random_box(s, 3, C8(0.0, 0.0));
  const std::vector<C8> orig = box;
  I8 ierr = 0;
  fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr);
  for (C8& x : box) x = std::conj(x) / static_cast<R8>(s.n1 * s.n2 * s.n3);
  fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr);
  R8 err = 0.0;
  for (std::size_t e = 0; e < box.size(); ++e) err = std::max(err, std::abs(box[e] - std::conj(orig[e])));
  EXPECT_LT(err, 1e-12);
}

TEST(Fft3c, LengthLimits) {
  // 4096 on the second or third axis and 5000 on the first are accepted: an
  // impulse at the origin transforms into ones.
  const Shape ok[] = {{1, 4096, 1, 4096, 1}, {1, 1, 1, 1, 4096}, {5000, 1, 5000, 1, 1}};
  for (const Shape& s : ok) {
    std::vector<C8> box(static_cast<std::size_t>(s.ld1 * s.ld2 * s.n3), C8(0.0, 0.0));
    box[0] = 1.0;
    I8 ierr = -1;
    fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr);
    EXPECT_EQ(ierr, 0);
    for (const C8& x : box) ASSERT_LT(std::abs(x - C8(1.0, 0.0)), 1e-12);
  }
  // 4097 on either strided axis is refused, the data untouched.
  const Shape refused[] = {{1, 4097, 1, 4097, 1}, {1, 1, 1, 1, 4097}};
  for (const Shape& s : refused) {
    std::vector<C8> box(static_cast<std::size_t>(s.ld1 * s.ld2 * s.n3), C8(2.0, 3.0));
    I8 ierr = 0;
    const std::string out =
        fft_test::capture_returning([&] { fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, box.data(), ierr); });
    EXPECT_EQ(ierr, 1);
    EXPECT_NE(out.find(" %FFT3C error encountered: MaxSeq too small --> recompile program"),
              std::string::npos)
        << out;
    for (const C8& x : box) ASSERT_EQ(x, C8(2.0, 3.0));
  }
  // A first axis the library cannot be given as an int is refused the same
  // way, before the box (here a single element) is touched.
  C8 one(2.0, 3.0);
  I8 ierr = 0;
  const std::string out =
      fft_test::capture_returning([&] { fft3c(MAX_FFT_LENGTH + 1, 1, MAX_FFT_LENGTH + 1, 1, 1, &one, ierr); });
  EXPECT_EQ(ierr, 1);
  EXPECT_NE(out.find(" %FFT3C error encountered: first axis too long for the transform library"), std::string::npos)
      << out;
  EXPECT_EQ(one, C8(2.0, 3.0));
}

TEST(FftLayer, ArraysOffTheSimdAlignmentGiveTheSameResults) {
  // Heap arrays are only 8-byte aligned; a plan made for one alignment must
  // not be run on an array of another.
  const Shape s{13, 15, 12, 15, 10};
  const std::size_t nbox = static_cast<std::size_t>(s.ld1 * s.ld2 * s.n3);
  const std::vector<C8> box = random_box(s, 9, C8(0.0, 0.0));
  std::vector<R8> raw(2 * nbox + 2);
  std::vector<C8> want;
  for (std::size_t off : {0u, 1u, 0u, 1u}) {
    C8* a = reinterpret_cast<C8*>(raw.data() + off);
    std::copy(box.begin(), box.end(), a);
    I8 ierr = 0;
    fft3c(s.ld1, s.ld2, s.n1, s.n2, s.n3, a, ierr);
    if (want.empty()) want.assign(a, a + nbox);
    R8 err = 0.0;
    for (std::size_t e = 0; e < nbox; ++e) err = std::max(err, std::abs(a[e] - want[e]));
    EXPECT_LT(err, 1e-12) << "offset " << off;
  }
  for (I8 n : {12, 45}) {
    std::vector<R4> ref;
    std::vector<R4> buf(static_cast<std::size_t>(2 * n + 8));
    for (std::size_t off : {0u, 1u, 2u, 1u}) {
      R4* d = buf.data() + off;
      for (I8 j = 0; j < 2 * n; ++j) d[j] = static_cast<R4>(std::cos(0.3 * static_cast<R8>(j)));
      I8 ierr = 0, ws = 0, wp = 0, ws2 = 0, wp2 = 0;
      sfft1c(n, d, ierr, ws, wp);
      sfft1cr(n, d, ierr, ws2, wp2);
      sfft1c(0, d, ierr, ws, wp);
      sfft1cr(0, d, ierr, ws2, wp2);
      if (ref.empty()) ref.assign(d, d + n);
      for (I8 j = 0; j < n; ++j) ASSERT_NEAR(d[j], ref[j], 1e-4) << "n " << n << " offset " << off;
    }
  }
}

TEST(Fft3c, SinglePointBoxUnchanged) {
  C8 x(3.5, -1.25);
  I8 ierr = -1;
  fft3c(1, 1, 1, 1, 1, &x, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(x, C8(3.5, -1.25));
}

// c(j) = sum c(k) exp(+2 pi i j k / n), in double precision.
std::vector<C8> naive1(const std::vector<C8>& c) {
  const I8 n = static_cast<I8>(c.size());
  std::vector<C8> out(c.size());
  for (I8 j = 0; j < n; ++j) {
    C8 s(0.0, 0.0);
    for (I8 k = 0; k < n; ++k) s += c[k] * std::polar(1.0, TWO_PI * static_cast<R8>((j * k) % n) / n);
    out[j] = s;
  }
  return out;
}

TEST(Sfft1c, MatchesNaiveSumAtEveryLengthAndManagesItsHandle) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (I8 n : smooth_lengths()) {
    SCOPED_TRACE(n);
    std::vector<R4> data(static_cast<std::size_t>(2 * n));
    std::vector<C8> c(static_cast<std::size_t>(n));
    for (I8 k = 0; k < n; ++k) {
      data[2 * k] = u(rng);
      data[2 * k + 1] = u(rng);
      c[k] = C8(data[2 * k], data[2 * k + 1]);
    }
    const std::vector<C8> want = naive1(c);
    I8 ierr = -1, wsize = 0, wptr = 0;
    sfft1c(n, data.data(), ierr, wsize, wptr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(wsize, 4 * n + 15);
    EXPECT_NE(wptr, 0);
    // The same handle serves a second call of the same length.
    const I8 held = wptr;
    std::vector<R4> again = data;
    sfft1c(n, again.data(), ierr, wsize, wptr);
    EXPECT_EQ(wptr, held);
    R8 err = 0.0;
    for (I8 j = 0; j < n; ++j) err = std::max(err, std::abs(C8(data[2 * j], data[2 * j + 1]) - want[j]));
    EXPECT_LT(err, 2e-5 * static_cast<R8>(n));
    sfft1c(0, data.data(), ierr, wsize, wptr);
    EXPECT_EQ(wsize, 0);
    EXPECT_EQ(wptr, 0);
    // Freeing an empty handle again does nothing.
    sfft1c(-1, data.data(), ierr, wsize, wptr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(wsize, 0);
  }
}

TEST(Sfft1c, LengthOneLeavesTheNumberUnchanged) {
  R4 d[2] = {2.5f, -7.0f};
  I8 ierr = -1, wsize = 0, wptr = 0;
  sfft1c(1, d, ierr, wsize, wptr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(wsize, 19);
  EXPECT_EQ(d[0], 2.5f);
  EXPECT_EQ(d[1], -7.0f);
  sfft1c(0, d, ierr, wsize, wptr);
  EXPECT_EQ(wsize, 0);
}

TEST(Sfft1cr, HermitianSumAtEveryLengthIgnoringTheFreeImaginaryParts) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (I8 n : smooth_lengths()) {
    SCOPED_TRACE(n);
    const I8 half = n / 2;
    std::vector<R4> data(static_cast<std::size_t>(2 * ((n + 3) / 2)) + 2, 0.0f);
    std::vector<C8> full(static_cast<std::size_t>(n));
    for (I8 k = 0; k <= half; ++k) {
      data[2 * k] = u(rng);
      data[2 * k + 1] = u(rng);  // Im c(0) and Im c(n/2) hold garbage on purpose
    }
    for (I8 k = 0; k <= half; ++k) {
      C8 ck(data[2 * k], data[2 * k + 1]);
      if (k == 0 || 2 * k == n) ck = ck.real();
      full[k] = ck;
      full[(n - k) % n] = std::conj(ck);
    }
    const std::vector<C8> want = naive1(full);
    I8 ierr = -1, wsize = 0, wptr = 0;
    sfft1cr(n, data.data(), ierr, wsize, wptr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(wsize, 2 * n + 15);
    R8 err = 0.0;
    for (I8 j = 0; j < n; ++j) {
      EXPECT_LT(std::fabs(want[j].imag()), 1e-9);
      err = std::max(err, std::fabs(static_cast<R8>(data[j]) - want[j].real()));
    }
    EXPECT_LT(err, 2e-5 * static_cast<R8>(n));
    sfft1cr(0, data.data(), ierr, wsize, wptr);
    EXPECT_EQ(wsize, 0);
    EXPECT_EQ(wptr, 0);
  }
}

TEST(Sfft1cr, LengthOneCopiesRealThreeIntoRealTwo) {
  R4 d[3] = {4.0f, 9.0f, -2.0f};
  I8 ierr = -1, wsize = 0, wptr = 0;
  sfft1cr(1, d, ierr, wsize, wptr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(d[0], 4.0f);
  EXPECT_EQ(d[1], -2.0f);
  EXPECT_EQ(d[2], -2.0f);
  sfft1cr(0, d, ierr, wsize, wptr);
  EXPECT_EQ(wsize, 0);
}

TEST(Sfft1cr, InvertsSfft1cForRealInputReversed) {
  // For real x: sfft1c then sfft1cr on the first n/2+1 results gives
  // n x((n - j) mod n) at position j.
  for (I8 n : {2, 7, 12, 15, 64, 270}) {
    SCOPED_TRACE(n);
    std::vector<R4> c(static_cast<std::size_t>(2 * n + 4), 0.0f);
    std::vector<R8> x(static_cast<std::size_t>(n));
    for (I8 j = 0; j < n; ++j) {
      x[j] = std::sin(0.7 * static_cast<R8>(j)) + 0.1 * static_cast<R8>(j % 3);
      c[2 * j] = static_cast<R4>(x[j]);
    }
    I8 ierr = 0, ws = 0, wp = 0;
    sfft1c(n, c.data(), ierr, ws, wp);
    sfft1c(0, c.data(), ierr, ws, wp);
    sfft1cr(n, c.data(), ierr, ws, wp);
    sfft1cr(0, c.data(), ierr, ws, wp);
    for (I8 j = 0; j < n; ++j)
      EXPECT_NEAR(c[j] / static_cast<R8>(n), x[(n - j) % n], 1e-5) << "j " << j;
  }
}

TEST(FftLayer, DebugLinesAtHighMessageLevelOnly) {
  std::vector<C8> box(8, C8(1.0, 0.0));
  R4 d[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  I8 ierr = 0, ws = 0, wp = 0;
  const I8 level = timer.wrnlev;
  auto run = [&] {
    fft3c(2, 2, 2, 2, 2, box.data(), ierr);
    sfft1c(4, d, ierr, ws, wp);
    sfft1c(0, d, ierr, ws, wp);
    sfft1cr(4, d, ierr, ws, wp);
    sfft1cr(0, d, ierr, ws, wp);
  };
  // Above 14 the heap traces its calls too.
  timer.wrnlev = 11;
  testing::internal::CaptureStdout();
  run();
  const std::string loud = testing::internal::GetCapturedStdout();
  timer.wrnlev = 10;
  testing::internal::CaptureStdout();
  run();
  const std::string quiet = testing::internal::GetCapturedStdout();
  timer.wrnlev = level;
  EXPECT_EQ(loud,
            " FFT3C: Using FFTPACK4.1\n"
            " SFFT1C: Using FFTPACK4.1\n SFFT1C: Using FFTPACK4.1\n"
            " SFFT1CR: Using FFTPACK4.1\n SFFT1CR: Using FFTPACK4.1\n");
  EXPECT_EQ(quiet, "");
}

TEST(FftLayer, LibraryProperties) {
  I8 base = 0, prime = 0, avoid = 0;
  fftprp(base, prime, avoid);
  EXPECT_EQ(base, 1);
  EXPECT_EQ(prime, 5);
  EXPECT_EQ(avoid, 2);
}

}  // namespace
}  // namespace qvx
