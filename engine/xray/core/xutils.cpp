/*
 * Supplies the lookups, grid arithmetic, line fitting, list parsing and complex-to-polar
 * conversions that the crystallographic commands share. For object names, getiobj reads a word and
 * leaves the search to fndiobj; the index can then go to chksftype, which lets zero and negative
 * codes through. f3dix and f3di are inverses and must keep the same index order.
 */
#include "engine/xray/core/xutils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

// Euclid's algorithm on the signed values.
I8 gcd_signed(I8 a, I8 b) {
  // The remainder takes the sign of a, so the result can be negative; ilcm applies the absolute
  // value at the end for that reason.
  while (b != 0) {
    const I8 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

void getiobj(I8& index, I8 count, const ObjName* names, std::string_view list, std::string_view keyword,
             std::string_view space, std::string_view prompt) {
  nextass(keyword);
  const std::string word(curwd());
  if (word == "?") {
    echoobj(index, names, keyword);
    return;
  }
  const I8 found = fndiobj(count, names, word);
  if (found > 0) {
    index = found;
    return;
  }
  index = 0;
  std::string_view hkl = list;
  while (!hkl.empty() && hkl.back() == ' ') hkl.remove_suffix(1);
  for (std::size_t p = 0; p < hkl.size(); ++p) {
    if (eqpad(word, hkl.substr(p, 1))) {
      index = -static_cast<I8>(p + 1);
      return;
    }
  }
  outln(" %" + std::string(prompt) + "-ERR: " + std::string(space) + " space object \"" + word +
        "\" not declared.");
  wrndie(0, prompt, "object undeclared.");
}

void chksftype(I8& index, const ObjName* names, const Word4* types, std::string_view required,
               std::string_view prompt) {
  if (index <= 0 || types[index - 1].is(required)) return;
  outln(" %" + std::string(prompt) + "-ERR: reciprocal space object \"" + std::string(names[index - 1].trimmed()) +
        "\" is of the wrong type.");
  wrndie(5, prompt, "TYPE MISMATCH.");
  index = 0;
}

I8 fndiobj(I8 count, const ObjName* names, std::string_view name) {
  for (I8 i = 0; i < count; ++i)
    if (eqpad(names[i].view(), name)) return i + 1;
  return 0;
}

void echoobj(I8 index, const ObjName* names, std::string_view label) {
  outln(" " + std::string(label) + std::string(index > 0 ? names[index - 1].trimmed() : "<undefined>"));
}

void echological(std::string_view label, bool flag) {
  outln(" " + std::string(label) + (flag ? "=true" : "=false"));
}

I8 lnblnk(std::string_view s) {
  I8 n = static_cast<I8>(s.size());
  while (n > 0 && s[static_cast<std::size_t>(n - 1)] == ' ') --n;
  return n;
}

void toupper(std::span<char> s) {
  for (char& c : s) c = chartab.upper[static_cast<unsigned char>(c)];
}

void e2piix(R8 x, C8& z) { z = C8(std::cos(XTWOPI * x), std::sin(XTWOPI * x)); }

I8 f3dix(const I8 i[3], const I8 n[3]) { return (i[2] * n[1] + i[1]) * n[0] + i[0] + 1; }

// With n = (10, 8, 6), index 104 has idx - 1 = 103, so i[2] = 103 / 80 = 1, r = 23, i[1] = 2 and
// i[0] = 3; f3dix gives back (1 * 8 + 2) * 10 + 3 + 1 = 104.
void f3di(I8 idx, const I8 n[3], I8 i[3]) {
  const I8 plane = n[0] * n[1];
  i[2] = (idx - 1) / plane;
  const I8 r = (idx - 1) % plane;
  i[1] = r / n[0];
  i[0] = r % n[0];
}

I8 imodpositive(I8 i, I8 m) {
  if (m <= 0) return i;
  const I8 r = i % m;
  return r < 0 ? r + m : r;
}

bool isutr(R8 x) {
  // fmod keeps the sign of x, so the next two lines bring the remainder into -0.5..0.5; 2.9999999
  // then leaves about -1e-7 and counts as whole.
  R8 r = std::fmod(x, 1.0);
  if (r < -0.5) r += 1.0;
  if (r > 0.5) r -= 1.0;
  return std::fabs(r) <= 1e-6;
}

void trcoor(const R8* m, R8 x, R8 y, R8 z, R8& xo, R8& yo, R8& zo) {
  const R8 a = m[0] * x + m[3] * y + m[6] * z;
  const R8 b = m[1] * x + m[4] * y + m[7] * z;
  const R8 c = m[2] * x + m[5] * y + m[8] * z;
  xo = a;
  yo = b;
  zo = c;
}

void trvec3(const R8* m, const R8 v[3], R8 w[3]) { trcoor(m, v[0], v[1], v[2], w[0], w[1], w[2]); }

void sum2bmc(I8 n, R8 xmin, R8 xmax, R8 ymin, R8 ymax, R8 sx, R8 sxx, R8 sy, R8 syy, R8 sxy, R8& a, R8& b,
             R8& r) {
  a = b = r = 0.0;
  if (n <= 0 || xmin == xmax) return;
  if (ymin == ymax) {
    a = ymin;
    return;
  }
  const R8 rn = static_cast<R8>(n);
  const R8 dx = std::max(std::fabs(xmin - sx / rn), std::fabs(xmax - sx / rn));
  if (dx == 0.0) return;
  const R8 dy = std::max(std::fabs(ymin - sy / rn), std::fabs(ymax - sy / rn));
  if (dy == 0.0) {
    a = sy / rn;
    return;
  }
  if (dy * 1e-6 > dx) return;  // x varies too little
  if (dx * 1e-6 > dy) {         // y is constant in effect
    a = sy / rn;
    return;
  }
  // The points (0,1), (1,3) and (2,5) give rn = 3, sx = 3, sxx = 5, sy = 9 and sxy = 13, so d = 6,
  // a = (45 - 39) / 6 = 1 and b = (39 - 27) / 6 = 2.
  const R8 d = rn * sxx - sx * sx;
  if (d != 0.0) {
    a = (sy * sxx - sx * sxy) / d;
    b = (rn * sxy - sx * sy) / d;
  }
  const R8 p = (sxx - sx * sx / rn) * (syy - sy * sy / rn);
  if (p > 0.0) r = (sxy - sx * sy / rn) / std::sqrt(p);
}

void mapstat(I8 n, const R4* map, std::string_view label, bool full) {
  R4 lo = 0.0f, hi = 0.0f;
  R8 ave = 0.0, sigma = 0.0;
  if (n > 0) {
    lo = hi = map[0];
    R8 sum = 0.0, sumsq = 0.0;
    for (I8 i = 0; i < n; ++i) {
      lo = std::min(lo, map[i]);
      hi = std::max(hi, map[i]);
      sum += map[i];
      sumsq += static_cast<R8>(map[i]) * map[i];
    }
    ave = sum / static_cast<R8>(n);
    // Round-off can make this slightly negative for a nearly constant map, hence the test before
    // the square root.
    const R8 v = sumsq / static_cast<R8>(n) - ave * ave;
    sigma = v > 0.0 ? std::sqrt(v) : 0.0;
  }
  const std::string head = " " + std::string(label);
  outln(head + "min =   " + fG(lo, 14, 6));
  outln(head + "max =   " + fG(hi, 14, 6));
  if (!full) return;
  outln(head + "ave =   " + fG(ave, 14, 6));
  outln(head + "sigma = " + fG(sigma, 14, 6));
}

void ivecpa(std::string_view text, I8* vector, I8 maxn, I8& count) {
  count = 0;
  std::fill(vector, vector + std::max<I8>(maxn, 0), I8{0});
  std::size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  if (p == text.size() || text[p] != '(') return;
  ++p;
  I8 n = 0;
  bool element_since_comma = false;
  for (; p < text.size(); ++p) {
    const char ch = text[p];
    if (ch == ' ') continue;
    if (ch == ',') {
      if (!element_since_comma) return;
      element_since_comma = false;
      continue;
    }
    if (ch == ')') {
      for (++p; p < text.size(); ++p)
        if (text[p] != ' ') return;
      // count is set only here, so each early return leaves 0 even when vector already holds some
      // numbers.
      count = n;
      return;
    }
    std::size_t e = p;
    while (e < text.size() && text[e] != ')' && text[e] != ',' && text[e] != ' ') ++e;
    bool ok = false;
    const R8 v = decodf(text.substr(p, e - p), ok);
    // The limit lies below the largest 64-bit integer, so the cast further down cannot overflow.
    if (!ok || std::fabs(v) > 9.0e18) return;
    const R8 nearest = std::round(v);
    if (std::fabs(v - nearest) > 1e-6 || n >= maxn) return;
    vector[n++] = static_cast<I8>(nearest);
    element_since_comma = true;
    // Steps back to the number's last character, because the loop's ++p must land on the
    // delimiter.
    p = e - 1;
  }
}

void fillc4(C4* a, I8 n, C4 z) {
  for (I8 i = 0; i < n; ++i) a[i] = z;
}

void shupi4(I8* a, I8 i, I8 n) {
  if (i >= n) return;
  // The ranges overlap, so memcpy would not do. With i = 2 and n = 5, elements 2 to 4 move to 3 to
  // 5; position 2 keeps its old value until the caller overwrites it.
  std::memmove(a + i, a + i - 1, static_cast<std::size_t>(n - i) * sizeof(I8));
}

void shupc8(C8* a, I8 i, I8 n) {
  if (i >= n) return;
  std::memmove(static_cast<void*>(a + i), a + i - 1, static_cast<std::size_t>(n - i) * sizeof(C8));
}

void xrssq(I8 h, I8 k, I8 l, R8& ssq, const R8* m) {
  const R8 rh = static_cast<R8>(h), rk = static_cast<R8>(k), rl = static_cast<R8>(l);
  ssq = 0.0;
  for (int j = 0; j < 3; ++j) {
    // m is column-major, so m[3 * j] starts column j and s is one component of the transposed
    // matrix times (h, k, l).
    const R8 s = rh * m[3 * j] + rk * m[3 * j + 1] + rl * m[3 * j + 2];
    ssq += s * s;
  }
}

void xphase(C8 f, R8& amplitude, R8& phase) {
  const R8 a = f.real(), b = f.imag();
  amplitude = std::sqrt(a * a + b * b);
  if (std::fabs(a) < 1e-10 && std::fabs(b) < 1e-10) phase = 1e-10;
  else if (a == 0.0) phase = b > 0.0 ? 1.5707963268949 : 4.7123889804847;
  else phase = std::atan2(b, a) + 6.2831853072796;
  // atan2 is never below -pi, so adding 2 pi makes the phase positive before fmod. The added
  // constant is XTWOPI plus 1e-10, which is why an angle of 0 ends as 1e-10.
  phase = std::fmod(phase, XTWOPI);
}

void xab(C8& f, R8 amplitude, R8 phase) { f = C8(amplitude * std::cos(phase), amplitude * std::sin(phase)); }

I8 ilcm(I8 a, I8 b) {
  const I8 a1 = a == 0 ? 1 : a;
  if (b == 0) return std::llabs(a1);
  // Dividing before multiplying keeps the intermediate small: 4 and 6 give 4 / 2 * 6 = 12.
  return std::llabs(a1 / gcd_signed(a1, b) * b);
}

}  // namespace qvx
