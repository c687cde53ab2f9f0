// Runs one element-wise operation per request on the arrays that follow it:
//   OP <word> <n>, then n lines "a.re a.im b.re b.im"
// A one-operand word works on a, a two-operand word on (a, b); the answer is
// n lines "re im" of the result. A word the operations do not know answers
// "UNKNOWN".
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "engine/xray/reflections/xdo_math.hpp"

int main() {
  char op[8], word[32];
  long long n = 0;
  while (std::scanf("%7s %31s %lld", op, word, &n) == 3) {
    std::vector<qvx::C8> v(static_cast<std::size_t>(2 * n));
    for (long long i = 0; i < n; ++i) {
      double ar = 0, ai = 0, br = 0, bi = 0;
      if (std::scanf("%lf %lf %lf %lf", &ar, &ai, &br, &bi) != 4) return 2;
      v[static_cast<std::size_t>(i)] = qvx::C8(ar, ai);
      v[static_cast<std::size_t>(n + i)] = qvx::C8(br, bi);
    }
    qvx::RpnItem it;
    it.rpn[0] = word;
    const std::string w(word);
    const bool binary = w == "+" || w == "-" || w == "*" || w == "/" || w == "^";
    qvx::I8 sp = binary ? 2 : 1;
    if (!qvx::xdo_elementwise(it, qvx::XdoSpace::reflections, sp, 2, v.data(), n)) {
      std::puts("UNKNOWN");
      continue;
    }
    for (long long i = 0; i < n; ++i)
      std::printf("%.17g %.17g\n", v[static_cast<std::size_t>(i)].real(), v[static_cast<std::size_t>(i)].imag());
  }
  return 0;
}
