// Runs the FFT layer on data read from standard input and writes the results,
// for a comparison with numpy. Each request is a header line and its values:
//   3C ld1 ld2 n1 n2 n3   then ld1*ld2*n3 complex values (re im), box order
//   3RC ld1 ld2 n1 n2 n3  then ld1*ld2*(n3/2+1) complex values: packed real
//   3CR ld1 ld2 n1 n2 n3  data or half spectrum, through fft3rc2 or fft3cr2
//   1C n                  then n complex values
//   1CR n                 then n/2+1 complex values (the half spectrum)
// Results: the whole box, the n complex values, or the n real values, one
// value (or re im pair) a line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft3r.hpp"

using qvx::C8;
using qvx::I8;
using qvx::R4;

int main() {
  qvx::inithp();
  std::string kind;
  while (std::cin >> kind) {
    I8 ierr = 0, ws = 0, wp = 0;
    if (kind == "3C" || kind == "3RC" || kind == "3CR") {
      I8 ld1, ld2, n1, n2, n3;
      std::cin >> ld1 >> ld2 >> n1 >> n2 >> n3;
      const bool half = kind != "3C";
      std::vector<C8> box(static_cast<std::size_t>(ld1 * ld2 * (half ? n3 / 2 + 1 : n3)));
      for (C8& x : box) {
        double re, im;
        std::cin >> re >> im;
        x = C8(re, im);
      }
      std::vector<C8> work(static_cast<std::size_t>(n1));
      if (kind == "3C")
        qvx::fft3c(ld1, ld2, n1, n2, n3, box.data(), ierr);
      else if (kind == "3RC")
        qvx::fft3rc2(ld1, ld2, n1, n2, n3, box.data(), work.data(), ierr);
      else
        qvx::fft3cr2(ld1, ld2, n1, n2, n3, box.data(), work.data(), ierr);
      for (const C8& x : box) std::printf("%.17g %.17g\n", x.real(), x.imag());
    } else if (kind == "1C" || kind == "1CR") {
      I8 n;
      std::cin >> n;
      const bool cr = kind == "1CR";
      const I8 nc = cr ? n / 2 + 1 : n;
      std::vector<R4> d(static_cast<std::size_t>(2 * n + 4), 0.0f);
      for (I8 k = 0; k < nc; ++k) std::cin >> d[2 * k] >> d[2 * k + 1];
      if (cr) {
        qvx::sfft1cr(n, d.data(), ierr, ws, wp);
        qvx::sfft1cr(0, d.data(), ierr, ws, wp);
        for (I8 j = 0; j < n; ++j) std::printf("%.9g\n", static_cast<double>(d[j]));
      } else {
        qvx::sfft1c(n, d.data(), ierr, ws, wp);
        qvx::sfft1c(0, d.data(), ierr, ws, wp);
        for (I8 j = 0; j < n; ++j)
          std::printf("%.9g %.9g\n", static_cast<double>(d[2 * j]), static_cast<double>(d[2 * j + 1]));
      }
    } else {
      std::fprintf(stderr, "unknown request %s\n", kind.c_str());
      return 2;
    }
    if (ierr != 0) {
      std::fprintf(stderr, "transform refused\n");
      return 1;
    }
  }
  return 0;
}
