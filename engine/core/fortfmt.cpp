// Fortran edit-descriptor output and input editing.
//
// Written here rather than on top of printf because the layout rules (optional
// leading zero, exponent forms without the letter, scale factors, G switching
// between F and E, asterisks on overflow, signed zero) are Fortran's, not C's.
// Rounding uses std::to_chars with an explicit precision, which rounds the exact
// binary value to nearest with ties to even, as gfortran's runtime does.
#include "engine/core/fortfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qvx {
namespace {

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Scratch for digit generation: big enough for any double in fixed notation
// with the requested number of decimals.
char* scratch(std::size_t need) {
  thread_local std::vector<char> buf(512);
  if (buf.size() < need) buf.resize(need);
  return buf.data();
}

// Decimal digits of |v| as a digit run and the position of the decimal point
// (value = 0.d1d2... * 10^pt, leading zeros possible).
struct Digits {
  const char* d = nullptr;
  int n = 0;
  int pt = 0;
};

// Digits with `prec` decimals (prec >= 0).
Digits fixedDigits(R8 a, int prec) {
  std::size_t need = 330 + static_cast<std::size_t>(prec);
  char* b = scratch(need * 2);
  char* raw = b + need;
  auto r = std::to_chars(raw, raw + need, a, std::chars_format::fixed, prec);
  Digits g;
  int n = 0;
  int pt = -1;
  for (char* p = raw; p < r.ptr; ++p) {
    if (*p == '.') {
      pt = n;
    } else {
      b[n++] = *p;
    }
  }
  g.d = b;
  g.n = n;
  g.pt = pt < 0 ? n : pt;
  return g;
}

// `sig` significant digits (sig >= 1); pt is the decimal exponent + 1.
Digits sciDigits(R8 a, int sig) {
  thread_local char small[2 * 160];  // plain storage: no guard on the hot path
  std::size_t need = 40 + static_cast<std::size_t>(sig);
  char* b = need <= 160 ? small : scratch(need * 2);
  char* raw = b + need;
  auto r = std::to_chars(raw, raw + need, a, std::chars_format::scientific, sig - 1);
  Digits g;
  int n = 0;
  char* p = raw;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') b[n++] = *p;
  int ex = 0;
  if (p < r.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, ex);
  g.d = b;
  g.n = n;
  g.pt = ex + 1;
  return g;
}

bool allZero(const Digits& g) {
  for (int i = 0; i < g.n; ++i)
    if (g.d[i] != '0') return false;
  return true;
}

// Infinity and NaN in a numeric field.
void infNan(std::string& out, R8 v, int w) {
  if (std::isnan(v)) {
    if (w > 0 && w < 3) return stars(out, w);
    int pad = w > 3 ? w - 3 : 0;
    out.append(static_cast<std::size_t>(pad), ' ');
    out += "NaN";
    return;
  }
  bool neg = std::signbit(v);
  std::string_view t;
  if (w == 0) {
    t = neg ? "-Inf" : "Inf";
  } else if (neg) {
    if (w < 4) return stars(out, w);
    t = w >= 9 ? "-Infinity" : "-Inf";
  } else {
    if (w < 3) return stars(out, w);
    t = w >= 8 ? "Infinity" : "Inf";
  }
  int pad = w > static_cast<int>(t.size()) ? w - static_cast<int>(t.size()) : 0;
  out.append(static_cast<std::size_t>(pad), ' ');
  out += t;
}

// Room for a field of `len` characters at the end of out, filled in place
// (resizing once is much cheaper than many appends).
char* grow(std::string& out, int len) {
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(len));
  return out.data() + at;
}

char* put(char* p, std::string_view s) {
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Lays out sign, integer digits, point and fraction digits in a field of w
// (w == 0: minimal width). The leading zero of a value below one is dropped
// when the field is too narrow for it, and always in a minimal-width field,
// unless it would be the only digit.
void layoutF(std::string& out, bool neg, std::string_view ip, std::string_view fp, int w) {
  bool lead0 = ip.empty();
  int len = (neg ? 1 : 0) + static_cast<int>(ip.size()) + 1 + static_cast<int>(fp.size());
  if (ip.empty() && fp.empty()) {
    ++len;  // no digit at all: the zero is required ("0.")
    if (w > 0 && len > w) return stars(out, w);
  } else if (w == 0) {
    lead0 = false;  // minimal width: no optional zero
  } else {
    if (len > w) return stars(out, w);
    if (lead0 && len == w) lead0 = false;
    if (lead0) ++len;
  }
  int pad = w > len ? w - len : 0;
  char* p = grow(out, pad + len);
  std::memset(p, ' ', static_cast<std::size_t>(pad));
  p += pad;
  if (neg) *p++ = '-';
  if (lead0) *p++ = '0';
  p = put(p, ip);
  *p++ = '.';
  put(p, fp);
}

}  // namespace

void apI(std::string& out, I8 v, int w, int m) {
  char buf[24];
  std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  int nd = static_cast<int>(r.ptr - buf);
  if (m == 0 && v == 0) nd = 0;  // Iw.0 writes zero as blanks
  int zeros = m > nd ? m - nd : 0;
  int len = (v < 0 ? 1 : 0) + zeros + nd;
  if (w == 0) {
    w = len > 0 ? len : 1;
  }
  if (len > w) return stars(out, w);
  char* p = grow(out, w);
  std::memset(p, ' ', static_cast<std::size_t>(w - len));
  p += w - len;
  if (v < 0) *p++ = '-';
  std::memset(p, '0', static_cast<std::size_t>(zeros));
  std::memcpy(p + zeros, buf, static_cast<std::size_t>(nd));
}

namespace {

// Z, O and B editing: the digits of the value's two's-complement bit pattern
// in a kind of `bits` bits, as gfortran writes a negative integer.
void apRadix(std::string& out, std::uint64_t bitsval, int shift, int w, int m) {
  char buf[64];
  int nd = 0;
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  for (std::uint64_t u = bitsval; u != 0; u >>= shift) buf[nd++] = "0123456789ABCDEF"[u & mask];
  if (nd == 0 && m != 0) buf[nd++] = '0';  // Zw.0 writes zero as blanks
  const int zeros = m > nd ? m - nd : 0;
  const int len = zeros + nd;
  if (w == 0) w = len > 0 ? len : 1;
  if (len > w) return stars(out, w);
  char* p = grow(out, w);
  std::memset(p, ' ', static_cast<std::size_t>(w - len));
  p += w - len;
  std::memset(p, '0', static_cast<std::size_t>(zeros));
  p += zeros;
  for (int k = nd - 1; k >= 0; --k) *p++ = buf[k];
}

std::uint64_t pattern(I8 v, int bits) {
  const auto u = static_cast<std::uint64_t>(v);
  return bits >= 64 ? u : u & ((std::uint64_t{1} << bits) - 1);
}

}  // namespace

void apZ(std::string& out, I8 v, int w, int m, int bits) { apRadix(out, pattern(v, bits), 4, w, m); }
void apO(std::string& out, I8 v, int w, int m, int bits) { apRadix(out, pattern(v, bits), 3, w, m); }
void apB(std::string& out, I8 v, int w, int m, int bits) { apRadix(out, pattern(v, bits), 1, w, m); }

namespace {

// F editing when the scale factor asks for fewer decimals than the value has
// integer digits (d + k < 0): round to nearest, ties to even, on the exact
// integer digits plus a sticky bit for a nonzero fraction. Rare, so it may
// allocate.
void apFCoarse(std::string& out, bool neg, R8 a, int w, int d, int scale) {
  int prec = d + scale;
  R8 fl = std::floor(a);
  Digits g = fixedDigits(fl, 0);
  std::string r(g.d, static_cast<std::size_t>(g.n));
  if (r == "0") r.clear();
  int n0 = static_cast<int>(r.size());
  int keep = n0 + prec;
  bool up = false;
  if (keep >= 0 && keep < n0) {
    char first = r[static_cast<std::size_t>(keep)];
    bool rest = a != fl || r.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    bool oddBefore = keep > 0 && (r[static_cast<std::size_t>(keep) - 1] - '0') % 2 == 1;
    up = first > '5' || (first == '5' && (rest || oddBefore));
  }
  r.resize(static_cast<std::size_t>(keep > 0 ? keep : 0));
  if (up) {
    int i = static_cast<int>(r.size()) - 1;
    while (i >= 0 && r[static_cast<std::size_t>(i)] == '9') r[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0)
      ++r[static_cast<std::size_t>(i)];
    else
      r.insert(r.begin(), '1');
  }
  if (r.empty()) r.push_back('0');
  r.append(static_cast<std::size_t>(-prec), '0');  // back to units
  int ipn = static_cast<int>(r.size()) + scale;
  if (ipn < 0) {
    r.insert(0, static_cast<std::size_t>(-ipn), '0');
    ipn = 0;
  }
  std::string_view all = r;
  std::string_view ip = all.substr(0, static_cast<std::size_t>(ipn));
  std::string_view fp = all.substr(static_cast<std::size_t>(ipn), static_cast<std::size_t>(d));
  while (!ip.empty() && ip[0] == '0') ip.remove_prefix(1);
  layoutF(out, neg, ip, fp, w);
}

// F editing without a scale factor for a * 10^d below 2^52, the usual case,
// in integer arithmetic: a * 10^d is split exactly into hi + lo (10^d is exact
// for d <= 22, fma gives the rounding error), and hi + lo is rounded to the
// nearest integer with ties to even, as exact decimal conversion does.
bool fixedFast(std::string& out, bool neg, R8 a, int w, int d) {
  static constexpr R8 p10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const R8 scale = p10[d];
  const R8 hi = a * scale;
  if (!(hi < 4503599627370496.0)) return false;  // 2^52: hi must still hold fractions
  const R8 lo = std::fma(a, scale, -hi);
  R8 n = std::nearbyint(hi);
  const R8 diff = hi - n;  // exact: n is within one half of hi
  if (diff == 0.5 && lo > 0) n += 1;
  if (diff == -0.5 && lo < 0) n -= 1;
  char dig[24];
  auto r = std::to_chars(dig, dig + sizeof dig, static_cast<std::uint64_t>(n));
  std::size_t nd = static_cast<std::size_t>(r.ptr - dig);
  std::size_t du = static_cast<std::size_t>(d);
  if (nd > du) {
    std::string_view all(dig, nd);
    return layoutF(out, neg, all.substr(0, nd - du), all.substr(nd - du), w), true;
  }
  char frac[16];
  std::memset(frac, '0', du - nd);
  std::memcpy(frac + (du - nd), dig, nd);
  if (n == 0) std::memset(frac, '0', du);
  layoutF(out, neg, std::string_view(), std::string_view(frac, du), w);
  return true;
}

}  // namespace

void apF(std::string& out, R8 v, int w, int d, int scale) {
  if (!std::isfinite(v)) return infNan(out, v, w);
  if (d < 0) d = 0;
  bool neg = std::signbit(v);
  R8 a = std::fabs(v);
  // A value of at least 2^(3.33 (w + 2 - k)) > 10^(w + 2 - k) cannot fit: skip its digits.
  if (w > 0 && a >= 1.0 && std::ilogb(a) > 333 * (w + 2 - scale) / 100) return stars(out, w);
  if (d + scale < 0) return apFCoarse(out, neg, a, w, d, scale);
  if (scale == 0 && d <= 15 && fixedFast(out, neg, a, w, d)) return;
  if (scale == 0 && d <= 64) {
    // The common case: the digits as to_chars writes them, point included.
    // (a < 10^(w+3) here unless w is 0, so 400 characters always suffice.)
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, d);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t du = static_cast<std::size_t>(d);
    std::string_view ip = d > 0 ? t.substr(0, t.size() - du - 1) : t;
    std::string_view fp = d > 0 ? t.substr(t.size() - du) : std::string_view();
    if (ip == "0") ip = std::string_view();
    return layoutF(out, neg, ip, fp, w);
  }
  Digits g = fixedDigits(a, d + scale);
  std::string_view dg(g.d, static_cast<std::size_t>(g.n));
  int ipn = g.pt + scale;  // integer digits once the point is shifted
  std::string_view ip;
  std::string_view fp;
  char zeros[64];
  std::string lead;
  if (ipn >= 0) {
    ip = dg.substr(0, static_cast<std::size_t>(ipn));
    fp = dg.substr(static_cast<std::size_t>(ipn));
  } else {
    // fraction begins with -ipn zeros (only with a negative scale factor)
    std::size_t nz = static_cast<std::size_t>(-ipn);
    if (nz + dg.size() <= sizeof zeros) {
      std::memset(zeros, '0', nz);
      std::memcpy(zeros + nz, dg.data(), dg.size());
      fp = std::string_view(zeros, nz + dg.size());
    } else {
      lead.assign(nz, '0');
      lead += dg;
      fp = lead;
    }
  }
  while (!ip.empty() && ip[0] == '0') ip.remove_prefix(1);
  layoutF(out, neg, ip, fp, w);
}

namespace {

// Exponent part: with e == 0, "E+nn" up to 99 and "+nnn" up to 999; with e > 0,
// "E+" and e digits. Returns false when the exponent does not fit.
bool expPart(char* buf, int& len, int ex, int e, char letter) {
  int mag = ex < 0 ? -ex : ex;
  char sign = ex < 0 ? '-' : '+';
  int digits;
  len = 0;
  if (e == 0) {
    if (mag <= 99) {
      buf[len++] = letter;
      digits = 2;
    } else if (mag <= 999) {
      digits = 3;
    } else {
      return false;
    }
  } else {
    int need = 1;
    for (int t = mag; t >= 10; t /= 10) ++need;
    if (need > e) return false;
    buf[len++] = letter;
    digits = e;
  }
  buf[len++] = sign;
  for (int i = digits - 1; i >= 0; --i) {
    buf[len + i] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  }
  len += digits;
  return true;
}

void layoutE(std::string& out, R8 v, int w, int d, int e, int scale, char letter, bool es) {
  if (!std::isfinite(v)) return infNan(out, v, w);
  if (d < 0) d = 0;
  if (!es && (scale <= -d || scale >= d + 2)) return stars(out, w);
  bool neg = std::signbit(v);
  R8 a = std::fabs(v);
  int k = es ? 1 : scale;
  int sig = k <= 0 ? d + k : d + 1;
  Digits g = sciDigits(a, sig < 1 ? 1 : sig);
  int ex = allZero(g) ? 0 : g.pt - k;
  // The letter, the sign and up to max(e, 3) digits: an exponent field may be
  // as wide as the format asks.
  std::string ebuf(static_cast<std::size_t>(std::max(e, 3) + 2), ' ');
  char* eb = ebuf.data();
  int elen;
  if (!expPart(eb, elen, ex, e, letter)) return stars(out, w);
  std::string_view dg(g.d, static_cast<std::size_t>(g.n));
  // k <= 0: "0." then -k zeros and the digits; k > 0: k digits, ".", the rest
  std::size_t kz = k <= 0 ? static_cast<std::size_t>(-k) : 0;
  std::string_view ip = k > 0 ? dg.substr(0, static_cast<std::size_t>(k)) : std::string_view();
  std::string_view fp = k > 0 ? dg.substr(static_cast<std::size_t>(k)) : dg;
  bool lead0 = ip.empty();
  int len = (neg ? 1 : 0) + static_cast<int>(ip.size() + 1 + kz + fp.size()) + elen;
  if (w == 0) {
    lead0 = false;  // minimal width: no optional zero
  } else {
    if (len > w) return stars(out, w);
    if (lead0 && len == w) lead0 = false;
    if (lead0) ++len;
  }
  int pad = w > len ? w - len : 0;
  char* p = grow(out, pad + len);
  std::memset(p, ' ', static_cast<std::size_t>(pad));
  p += pad;
  if (neg) *p++ = '-';
  if (lead0) *p++ = '0';
  p = put(p, ip);
  *p++ = '.';
  std::memset(p, '0', kz);
  p = put(p + kz, fp);
  std::memcpy(p, eb, static_cast<std::size_t>(elen));
}

}  // namespace

void apE(std::string& out, R8 v, int w, int d, int e, int scale) {
  layoutE(out, v, w, d, e, scale, 'E', false);
}

void apES(std::string& out, R8 v, int w, int d, int e) { layoutE(out, v, w, d, e, 1, 'E', true); }

namespace {

// 10^k by repeated multiplication: the F/E switch points of G editing are
// compared in floating point exactly as the Fortran runtime computes them, so
// that values on a switch point take the same branch.
R8 pow10rep(int k) {
  R8 r = 1.0;
  for (int i = 0; i < (k >= 0 ? k : -k); ++i) r *= 10.0;
  return k >= 0 ? r : 1.0 / r;
}

// Decimals of the F form of G editing for 0 < m < 10^d - 0.5: a binary search
// over the bands [10^(s-1) - 0.5*10^(s-1-d), 10^s - 0.5*10^(s-d)).
int gDecimals(R8 m, int d, R8 rsc) {
  int low = 0;
  int high = d + 1;
  int lbound = 0;
  int ubound = d + 1;
  int mid = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    R8 temp = pow10rep(mid - 1) * rsc;
    if (m < temp) {
      ubound = mid;
      if (ubound == lbound + 1) break;
      high = mid - 1;
    } else if (m > temp) {
      lbound = mid;
      if (ubound == lbound + 1) {
        ++mid;
        break;
      }
      low = mid + 1;
    } else {
      ++mid;
      break;
    }
  }
  return d + 1 - mid;
}

}  // namespace

void apG(std::string& out, R8 v, int w, int d, int e, int scale) {
  if (!std::isfinite(v)) return infNan(out, v, w);
  R8 m = std::fabs(v);
  R8 expd = pow10rep(d);
  R8 rsc = 1.0 - 0.5 / expd;
  if (d <= 0 || (m > 0.0 && (m < 0.1 * rsc || 0.5 >= expd - m))) return apE(out, v, w, d, e, scale);
  int dd = m == 0.0 ? d - 1 : gDecimals(m, d, rsc);
  int npad = e <= 0 ? 4 : e + 2;  // blanks standing in for the exponent
  if (w == 0) npad = 0;
  if (npad >= w && w > 0) npad = w - 1;
  std::size_t before = out.size();
  apF(out, v, w - npad, dd, 0);
  if (out.size() > before && out[before] == '*') {
    out.resize(before);  // an overflow fills the whole field, blanks included
    return stars(out, w);
  }
  out.append(static_cast<std::size_t>(npad), ' ');
}

void apL(std::string& out, bool v, int w) {
  if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
  out += v ? 'T' : 'F';
}

void apA(std::string& out, std::string_view s, int w) {
  if (w < 0) {
    out += s;
    return;
  }
  std::size_t uw = static_cast<std::size_t>(w);
  if (s.size() >= uw) {
    out += s.substr(0, uw);
  } else {
    out.append(uw - s.size(), ' ');
    out += s;
  }
}

std::string fI(I8 v, int w, int m) {
  std::string s;
  apI(s, v, w, m);
  return s;
}
std::string fIwide(I8 v, int w) {
  std::string s = fI(v, 0);
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}
std::string fF(R8 v, int w, int d, int scale) {
  std::string s;
  apF(s, v, w, d, scale);
  return s;
}
std::string fE(R8 v, int w, int d, int e, int scale) {
  std::string s;
  apE(s, v, w, d, e, scale);
  return s;
}
std::string fES(R8 v, int w, int d, int e) {
  std::string s;
  apES(s, v, w, d, e);
  return s;
}
std::string fG(R8 v, int w, int d, int e, int scale) {
  std::string s;
  apG(s, v, w, d, e, scale);
  return s;
}
std::string fL(bool v, int w) {
  std::string s;
  apL(s, v, w);
  return s;
}
std::string fA(std::string_view s, int w) {
  std::string r;
  apA(r, s, w);
  return r;
}

// ---------------------------------------------------------------------------
// Whole formats.
namespace {

enum class Op : unsigned char { I, Z, O, B, F, E, ES, D, G, L, A, X, Slash, P, Lit, Colon, Group };

bool integerOp(Op op) { return op == Op::I || op == Op::Z || op == Op::O || op == Op::B; }

struct Item {
  explicit Item(Op o) : op(o) {}
  Op op;
  int rep = 1;
  int w = -1;
  int d = -1;
  int e = 0;
  std::string lit;
  std::vector<Item> sub;  // group contents
};

struct Parsed {
  std::vector<Item> items;
  // Index of the last top-level group (reversion point) or -1.
  int revert = -1;
  int revertRep = 1;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  bool parse(Parsed& p) {
    skip();
    if (!eat('(')) return false;
    if (!list(p.items)) return false;
    if (!eat(')')) return false;
    skip();
    if (i_ != s_.size()) return false;
    for (std::size_t k = 0; k < p.items.size(); ++k)
      if (p.items[k].op == Op::Group) p.revert = static_cast<int>(k);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  char peekUp() {
    skip();
    if (i_ >= s_.size()) return 0;
    char c = s_[i_];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  bool num(int& v) {
    skip();
    std::size_t b = i_;
    long long acc = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      acc = acc * 10 + (s_[i_] - '0');
      if (acc > 100000) return false;
      ++i_;
    }
    if (i_ == b) return false;
    v = static_cast<int>(acc);
    return true;
  }
  bool signedNum(int& v) {
    skip();
    bool neg = false;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) {
      neg = s_[i_] == '-';
      ++i_;
    }
    if (!num(v)) return false;
    if (neg) v = -v;
    return true;
  }
  bool list(std::vector<Item>& items) {
    if (peekUp() == ')') return true;
    for (;;) {
      if (!item(items)) return false;
      char c = peekUp();
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ')') return true;
      // '/' and ':' and literals may follow without a comma
      if (c == '/' || c == ':' || c == '\'' || c == '"' || c == 0) {
        if (c == 0) return false;
        continue;
      }
      if (!items.empty() && (items.back().op == Op::Slash || items.back().op == Op::Colon ||
                             items.back().op == Op::P || items.back().op == Op::Lit))
        continue;
      return false;
    }
  }
  bool literal(std::vector<Item>& items) {
    char q = s_[i_++];
    Item it(Op::Lit);
    for (;;) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == q) {
        if (i_ < s_.size() && s_[i_] == q) {
          it.lit += q;
          ++i_;
          continue;
        }
        break;
      }
      it.lit += c;
    }
    items.push_back(std::move(it));
    return true;
  }
  bool item(std::vector<Item>& items) {
    char c = peekUp();
    if (c == '\'' || c == '"') return literal(items);
    if (c == '/') {
      ++i_;
      items.push_back(Item(Op::Slash));
      return true;
    }
    if (c == ':') {
      ++i_;
      items.push_back(Item(Op::Colon));
      return true;
    }
    int rep = 1;
    bool hasRep = false;
    if (c == '-' || c == '+') {
      int k;
      if (!signedNum(k) || peekUp() != 'P') return false;
      ++i_;
      Item it(Op::P);
      it.w = k;
      items.push_back(it);
      return true;
    }
    if (c >= '0' && c <= '9') {
      if (!num(rep)) return false;
      hasRep = true;
      c = peekUp();
    }
    if (c == 'P') {
      if (!hasRep) return false;
      ++i_;
      Item it(Op::P);
      it.w = rep;
      items.push_back(it);
      return true;
    }
    if (c == 'X') {
      ++i_;
      Item it(Op::X);
      it.w = rep;
      items.push_back(it);
      return true;
    }
    if (c == '(') {
      // A group repeated zero times would leave reversion nothing to consume.
      if (rep < 1) return false;
      ++i_;
      Item it(Op::Group);
      it.rep = rep;
      if (!list(it.sub) || !eat(')')) return false;
      items.push_back(std::move(it));
      return true;
    }
    if (rep < 1) return false;
    Item it(Op::I);
    it.rep = rep;
    ++i_;
    switch (c) {
      case 'I': it.op = Op::I; break;
      case 'Z': it.op = Op::Z; break;
      case 'O': it.op = Op::O; break;
      case 'B': it.op = Op::B; break;
      case 'F': it.op = Op::F; break;
      case 'D': it.op = Op::D; break;
      case 'G': it.op = Op::G; break;
      case 'L': it.op = Op::L; break;
      case 'A': it.op = Op::A; break;
      case 'E':
        it.op = Op::E;
        if (peekUp() == 'S') {
          ++i_;
          it.op = Op::ES;
        }
        break;
      default: return false;
    }
    if (it.op == Op::A) {
      int w;
      std::size_t save = i_;
      if (num(w))
        it.w = w;
      else
        i_ = save;
      items.push_back(std::move(it));
      return true;
    }
    if (!num(it.w)) return false;
    if (it.op == Op::L) {
      items.push_back(std::move(it));
      return true;
    }
    if (peekUp() == '.') {
      ++i_;
      if (!num(it.d)) return false;
    } else if (!integerOp(it.op)) {
      return false;
    }
    if ((it.op == Op::E || it.op == Op::ES || it.op == Op::G) && peekUp() == 'E') {
      ++i_;
      if (!num(it.e) || it.e < 1) return false;
    }
    items.push_back(std::move(it));
    return true;
  }
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Formats are parsed once; a format that does not parse is remembered as such.
std::shared_ptr<const Parsed> parsedFormat(std::string_view f) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<const Parsed>, TextHash, std::equal_to<>> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(f);
  if (it != cache.end()) return it->second;
  auto p = std::make_shared<Parsed>();
  std::shared_ptr<const Parsed> res;
  if (Parser(f).parse(*p)) res = p;
  if (cache.size() > 4096) cache.clear();  // user formats cannot grow it without bound
  cache.emplace(std::string(f), res);
  return res;
}

struct Writer {
  std::string& out;
  const FArg* arg;
  const FArg* end;
  std::size_t limit;  // out may not grow beyond this size
  int scale = 0;
  bool ok = true;
  bool stop = false;  // values exhausted at a data edit descriptor
  std::size_t starred = 0;  // integer fields that overflowed into asterisks

  // Whether n more characters fit; checked before every literal, X and record
  // end, so that nested repeat counts never build more text than the caller
  // can take.
  bool room(std::size_t n) {
    if (n <= limit && out.size() <= limit - n) return true;
    return bad();
  }

  bool data(const Item& it) {
    if (arg == end) {
      stop = true;
      return false;
    }
    const FArg& a = *arg++;
    switch (it.op) {
      case Op::I:
      case Op::Z:
      case Op::O:
      case Op::B: return intArg(a, it);
      case Op::L:
        if (auto* b = std::get_if<bool>(&a)) {
          apL(out, *b, it.w);
          return fits();
        }
        return bad();
      case Op::A:
        if (auto* s = std::get_if<std::string_view>(&a)) {
          apA(out, *s, it.w);
          return fits();
        }
        return bad();
      case Op::G:
        // G on integers, logicals and texts edits them as I, L and A.
        if (std::holds_alternative<I8>(a) || std::holds_alternative<int>(a)) {
          Item ii = it;
          ii.d = -1;
          return intArg(a, ii);
        }
        if (auto* b = std::get_if<bool>(&a)) {
          apL(out, *b, it.w);
          return fits();
        }
        if (auto* s = std::get_if<std::string_view>(&a)) {
          apA(out, *s, it.w);
          return fits();
        }
        break;
      default: break;
    }
    R8 v;
    if (auto* r = std::get_if<R8>(&a))
      v = *r;
    else if (auto* i8 = std::get_if<I8>(&a))
      v = static_cast<R8>(*i8);
    else if (auto* i4 = std::get_if<int>(&a))
      v = *i4;
    else
      return bad();
    switch (it.op) {
      case Op::F: apF(out, v, it.w, it.d, scale); break;
      case Op::E: apE(out, v, it.w, it.d, it.e, scale); break;
      case Op::D: layoutE(out, v, it.w, it.d, 0, scale, 'D', false); break;
      case Op::ES: apES(out, v, it.w, it.d, it.e); break;
      case Op::G: apG(out, v, it.w, it.d, it.e, scale); break;
      default: return bad();
    }
    return fits();
  }
  // A data field is at most one descriptor's width (or one text) wide, so it
  // is checked once written.
  bool fits() { return out.size() <= limit || bad(); }
  bool intArg(const FArg& a, const Item& it) {
    I8 v;
    int bits = 64;
    if (auto* i8 = std::get_if<I8>(&a)) {
      v = *i8;
    } else if (auto* i4 = std::get_if<int>(&a)) {
      v = *i4;
      bits = 32;
    } else {
      return bad();
    }
    const std::size_t at = out.size();
    switch (it.op) {
      case Op::Z: apZ(out, v, it.w, it.d, bits); break;
      case Op::O: apO(out, v, it.w, it.d, bits); break;
      case Op::B: apB(out, v, it.w, it.d, bits); break;
      default: apI(out, v, it.w, it.d);
    }
    // No integer is written as its field full of asterisks but an overflow.
    if (out.size() > at && out.find_first_not_of('*', at) == std::string::npos) ++starred;
    return fits();
  }
  bool bad() {
    ok = false;
    return false;
  }

  // Runs a list of items once; returns false when output must end.
  bool run(const std::vector<Item>& items, std::size_t from = 0) {
    for (std::size_t i = from; i < items.size(); ++i) {
      const Item& it = items[i];
      switch (it.op) {
        case Op::Lit:
          if (!room(it.lit.size())) return false;
          out += it.lit;
          break;
        case Op::X:
          if (!room(static_cast<std::size_t>(it.w))) return false;
          out.append(static_cast<std::size_t>(it.w), ' ');
          break;
        case Op::Slash:
          if (!room(1)) return false;
          out += '\n';
          break;
        case Op::P: scale = it.w; break;
        case Op::Colon:
          if (arg == end) {
            stop = true;
            return false;
          }
          break;
        case Op::Group:
          for (int r = 0; r < it.rep; ++r) {
            const std::size_t size = out.size();
            const FArg* at = arg;
            if (!run(it.sub)) return false;
            // A pass that wrote nothing and took no value leaves every later
            // pass the same: 100(100(100(:))) must not loop a million times.
            if (out.size() == size && arg == at) break;
          }
          break;
        default:
          for (int r = 0; r < it.rep; ++r)
            if (!data(it)) return false;
      }
    }
    return true;
  }
};

bool hasData(const std::vector<Item>& items, std::size_t from = 0) {
  for (std::size_t i = from; i < items.size(); ++i) {
    const Item& it = items[i];
    if (it.op == Op::Group && hasData(it.sub)) return true;
    if (integerOp(it.op) || it.op == Op::F || it.op == Op::E || it.op == Op::ES || it.op == Op::D ||
        it.op == Op::G || it.op == Op::L || it.op == Op::A)
      return true;
  }
  return false;
}

}  // namespace

bool ffmt(std::string& out, std::string_view format, std::initializer_list<FArg> args, std::size_t max) {
  return ffmtv(out, format, std::span<const FArg>(args.begin(), args.size()), max);
}

bool ffmtv(std::string& out, std::string_view format, std::span<const FArg> args, std::size_t max,
           std::size_t* overflowed) {
  auto p = parsedFormat(format);
  if (!p) return false;
  std::size_t start = out.size();
  std::size_t limit = max > std::string::npos - start ? std::string::npos : start + max;
  Writer wr{out, args.data(), args.data() + args.size(), limit};
  bool more = wr.run(p->items);
  if (wr.ok && more && wr.arg != wr.end) {
    // Values left over: format reversion to the last top-level group (or the
    // whole format), each pass a new record; the scale factor stays in force.
    // Without a data descriptor from there on no pass would take a value.
    std::size_t from = p->revert >= 0 ? static_cast<std::size_t>(p->revert) : 0;
    if (!hasData(p->items, from)) wr.ok = false;
    while (wr.ok && wr.arg != wr.end) {
      if (!wr.room(1)) break;
      out += '\n';
      if (!wr.run(p->items, from)) break;
    }
  }
  if (overflowed) *overflowed = wr.ok ? wr.starred : 0;
  if (!wr.ok) {
    out.resize(start);
    return false;
  }
  return true;
}

namespace {

bool onlyIntegerFields(const std::vector<Item>& items) {
  for (const Item& it : items) {
    if (it.op == Op::Group) {
      if (!onlyIntegerFields(it.sub)) return false;
    } else if (integerOp(it.op)) {
      if (it.w < 1) return false;
    } else if (it.op != Op::X && it.op != Op::Slash) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool integer_format(std::string_view format) {
  auto p = parsedFormat(format);
  return p && hasData(p->items) && onlyIntegerFields(p->items);
}

std::string ffmt(std::string_view format, std::initializer_list<FArg> args) {
  std::string s;
  if (!ffmt(s, format, args)) s.clear();
  return s;
}

// ---------------------------------------------------------------------------
// Input editing.
namespace {

// Converts digits * 10^ex exactly through "digits e exponent" text.
R8 toReal(std::string_view mant, I8 ex, bool neg, bool& ok) {
  if (mant.empty()) mant = "0";
  if (ex > 100000) ex = 100000;
  if (ex < -100000) ex = -100000;
  char small[96];
  std::string big;
  char* t = small;
  if (mant.size() + 16 > sizeof small) {
    big.resize(mant.size() + 16);
    t = big.data();
  }
  std::memcpy(t, mant.data(), mant.size());
  char* p = t + mant.size();
  *p++ = 'e';
  p = std::to_chars(p, p + 12, ex).ptr;
  R8 v = 0;
  auto r = std::from_chars(t, p, v);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v unchanged: too large reads as infinity, too small as zero
    std::size_t first = mant.find_first_not_of('0');
    bool huge = static_cast<I8>(mant.size() - first) + ex > 0;  // nonzero: first is valid
    v = huge ? std::numeric_limits<R8>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    ok = false;
    return 0;
  }
  ok = true;
  return neg ? -v : v;
}

// m * 10^e when both factors are exact doubles: one multiplication or division
// of exact operands is correctly rounded, so the result equals the exact
// decimal conversion (toReal) bit for bit.
bool fastValue(std::uint64_t m, I8 e, R8& v) {
  static constexpr R8 p10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (m > (std::uint64_t{1} << 53) || e < -22 || e > 22) return false;
  const R8 x = static_cast<R8>(m);
  v = e < 0 ? x / p10[-e] : x * p10[e];
  return true;
}

// "Inf", "Infinity" and "NaN" in any case, with trailing blanks.
bool infNanText(std::string_view t, bool neg, R8& v) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.size() < 3 || t.size() > 8) return false;
  char low[8];
  for (std::size_t k = 0; k < t.size(); ++k)
    low[k] = static_cast<char>((t[k] >= 'A' && t[k] <= 'Z') ? t[k] + 32 : t[k]);
  std::string_view l(low, t.size());
  if (l == "inf" || l == "infinity") {
    v = neg ? -std::numeric_limits<R8>::infinity() : std::numeric_limits<R8>::infinity();
    return true;
  }
  if (l == "nan") {
    v = std::numeric_limits<R8>::quiet_NaN();
    return true;
  }
  return false;
}

}  // namespace

R8 readF(std::string_view field, int d, bool& ok) {
  ok = false;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  };
  skipBlanks();
  bool neg = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    neg = field[i] == '-';
    ++i;
  }
  const char first = i < field.size() ? static_cast<char>(field[i] | 0x20) : ' ';
  if (R8 special; (first == 'i' || first == 'n') && infNanText(field.substr(i), neg, special)) {
    ok = true;
    return special;
  }
  const std::size_t digitsFrom = i;
  bool point = false;
  int fracDigits = 0;
  int ndig = 0;
  // The digits as an integer while it stays below 10^18: most fields convert
  // without the text round trip (fastValue).
  std::uint64_t m = 0;
  bool wide = false;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    const unsigned dgt = static_cast<unsigned char>(c) - unsigned{'0'};
    if (dgt <= 9) {
      ++ndig;
      fracDigits += point;
      if (m < 100000000000000000ull) m = m * 10 + dgt;
      else wide = true;
    } else if (c == ' ' || c == '\t') {
      continue;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  const std::size_t digitsEnd = i;
  I8 ex = 0;
  const bool hasExp = i < field.size();
  if (hasExp) {
    char c = field[i];
    bool hasLetter = c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
    if (hasLetter) ++i;
    skipBlanks();
    bool eneg = false;
    bool sign = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
      eneg = field[i] == '-';
      sign = true;
      ++i;
    }
    if (!hasLetter && !sign) return 0;
    int edig = 0;
    for (; i < field.size(); ++i) {
      char e = field[i];
      if (e == ' ' || e == '\t') continue;
      if (e < '0' || e > '9') return 0;
      if (ex < 1000000) ex = ex * 10 + (e - '0');
      ++edig;
    }
    if (edig == 0) return 0;  // an exponent letter or sign needs digits
    if (eneg) ex = -ex;
  }
  if (ndig == 0 && !point && !hasExp) neg = false;  // a lone sign reads as +0 ("-." as -0)
  int decimals = point ? fracDigits : (d > 0 ? d : 0);
  if (R8 v; !wide && fastValue(m, ex - decimals, v)) {
    ok = true;
    return neg ? -v : v;
  }
  std::string mant;
  for (std::size_t k = digitsFrom; k < digitsEnd; ++k)
    if (field[k] >= '0' && field[k] <= '9') mant += field[k];
  return toReal(mant, ex - decimals, neg, ok);
}

I8 readI(std::string_view field, bool& ok) {
  ok = false;
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  bool neg = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    neg = field[i] == '-';
    ++i;
  }
  bool sign = i > 0 && (field[i - 1] == '+' || field[i - 1] == '-');
  bool digits = false;
  std::uint64_t acc = 0;
  const std::uint64_t lim = neg ? static_cast<std::uint64_t>(std::numeric_limits<I8>::max()) + 1
                                : static_cast<std::uint64_t>(std::numeric_limits<I8>::max());
  for (; i < field.size(); ++i) {
    char c = field[i];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return 0;
    std::uint64_t dgt = static_cast<std::uint64_t>(c - '0');
    if (acc > (lim - dgt) / 10) return 0;
    acc = acc * 10 + dgt;
    digits = true;
  }
  if (sign && !digits) return 0;  // a sign alone is no integer
  ok = true;
  if (neg) return acc == 0 ? 0 : static_cast<I8>(0 - acc);
  return static_cast<I8>(acc);
}

namespace {

// Digits of radix 2^shift, blanks ignored, after an optional sign (which
// gfortran accepts); the digits are a 64-bit pattern, negated for a minus.
I8 readRadix(std::string_view field, int shift, bool& ok) {
  ok = false;
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  const bool sign = i < field.size() && (field[i] == '+' || field[i] == '-');
  const bool neg = sign && field[i] == '-';
  if (sign) ++i;
  bool digits = false;
  std::uint64_t acc = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c == ' ' || c == '\t') continue;
    int dgt = 16;
    if (c >= '0' && c <= '9') dgt = c - '0';
    else if (c >= 'A' && c <= 'F') dgt = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') dgt = c - 'a' + 10;
    if (dgt >= (1 << shift)) return 0;
    if ((acc >> (64 - shift)) != 0) return 0;  // more bits than the integer holds
    acc = (acc << shift) | static_cast<std::uint64_t>(dgt);
    digits = true;
  }
  if (sign && !digits) return 0;  // a sign alone is no integer
  ok = true;
  return static_cast<I8>(neg ? 0 - acc : acc);
}

}  // namespace

I8 readZ(std::string_view field, bool& ok) { return readRadix(field, 4, ok); }
I8 readO(std::string_view field, bool& ok) { return readRadix(field, 3, ok); }
I8 readB(std::string_view field, bool& ok) { return readRadix(field, 1, ok); }

R8 readFree(std::string_view text, bool& ok) {
  ok = false;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != ',' && text[j] != '/' &&
         text[j] != ';')
    ++j;
  std::string_view tok = text.substr(i, j - i);
  if (tok.empty()) return 0;
  // a repeat count r*value
  if (auto star = tok.find('*'); star != std::string_view::npos) {
    std::string_view rc = tok.substr(0, star);
    for (char c : rc)
      if (c < '0' || c > '9') return 0;
    if (rc.empty()) return 0;
    tok = tok.substr(star + 1);
    if (tok.empty()) return 0;
  }
  std::string low;
  for (char c : tok) low += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
  std::string_view body = low;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "inf" || body == "infinity") {
    ok = true;
    return neg ? -std::numeric_limits<R8>::infinity() : std::numeric_limits<R8>::infinity();
  }
  if (body == "nan" || body.starts_with("nan(")) {
    ok = true;
    return std::numeric_limits<R8>::quiet_NaN();
  }
  // Every character must belong to a real constant; readF then does the work.
  bool digit = false;
  for (char c : body) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != 'e' && c != 'd' && c != 'q' && c != '+' && c != '-')
      return 0;
  }
  if (!digit) return 0;
  return readF(tok, 0, ok);
}

namespace {

struct IntReader {
  I8* out;
  I8* end;
  const std::function<ReadStatus(std::string&)>& record;
  std::string line;
  std::size_t col = 0;
  ReadStatus status = ReadStatus::ok;

  bool next() {
    col = 0;
    status = record(line);
    return status == ReadStatus::ok;
  }
  bool field(const Item& it) {
    const std::size_t w = static_cast<std::size_t>(it.w);
    std::string_view text;
    if (col < line.size()) text = std::string_view(line).substr(col, w);
    col += w;
    bool ok = false;
    switch (it.op) {
      case Op::Z: *out = readZ(text, ok); break;
      case Op::O: *out = readO(text, ok); break;
      case Op::B: *out = readB(text, ok); break;
      default: *out = readI(text, ok);
    }
    if (!ok) status = ReadStatus::error;
    ++out;
    return ok;
  }
  // false when reading must end: all values taken or a record failed.
  bool run(const std::vector<Item>& items, std::size_t from = 0) {
    for (std::size_t i = from; i < items.size(); ++i) {
      const Item& it = items[i];
      if (it.op == Op::X) {
        col += static_cast<std::size_t>(it.w);
      } else if (it.op == Op::Slash) {
        if (out == end || !next()) return false;
      } else if (it.op == Op::Group) {
        for (int r = 0; r < it.rep; ++r) {
          const I8* at = out;
          if (!run(it.sub)) return false;
          // A pass that took no value past the record's end only moves further
          // past it: 100(100(100(100X))) must not loop a hundred million times.
          if (out == at && col >= line.size()) break;
        }
      } else if (integerOp(it.op)) {
        for (int r = 0; r < it.rep; ++r)
          if (out == end || !field(it)) return false;
      }
    }
    return true;
  }
};

}  // namespace

ReadStatus readints(std::string_view format, I8* out, std::size_t n,
                    const std::function<ReadStatus(std::string&)>& record) {
  auto p = parsedFormat(format);
  if (!p || !hasData(p->items) || !onlyIntegerFields(p->items)) return ReadStatus::error;
  IntReader rd{out, out + n, record, {}, 0, ReadStatus::ok};
  if (!rd.next()) return rd.status;
  const std::size_t from = p->revert >= 0 ? static_cast<std::size_t>(p->revert) : 0;
  if (!hasData(p->items, from)) return ReadStatus::error;
  bool more = rd.run(p->items);
  while (more && rd.out != rd.end && rd.next()) more = rd.run(p->items, from);
  if (rd.status != ReadStatus::ok) return rd.status;
  return rd.out == rd.end ? ReadStatus::ok : ReadStatus::error;
}

}  // namespace qvx
