// Text utilities of the engine (see strings.hpp).
#include "engine/core/reset.hpp"
#include "engine/core/strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/hy36.hpp"

namespace qvx {

Csymbo csymbo;
Iymbol iymbol;

namespace {

std::size_t usz(I8 n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

void blank(char* t, I8 max) {
  if (max > 0) std::memset(t, ' ', usz(max));
}

std::string i5(I8 v) { return fI(v, 5); }

// The four-line report of a text too long for its target.
void copystReport(std::string_view source, I8 max) {
  outln(" %COPYST-ERR: ST2MAX too small. Check input file.");
  std::string l = "           Offending string:\"";
  l += source;
  l += '"';
  outln(l);
  outln("                with length=" + i5(static_cast<I8>(source.size())));
  outln("           Max allowed length of string=" + i5(max));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void setsymprec(I8 d) {
  I8 w = d + 7;
  std::string f = "(1PG" + std::to_string(w) + "." + std::to_string(d) + ")";
  std::memset(csymbo.fmt, ' ', sizeof csymbo.fmt);
  std::memcpy(csymbo.fmt, f.data(), std::min(f.size(), sizeof csymbo.fmt));
  iymbol.w = w;
}

void copyst(char* target, I8 max, I8& len, std::string_view source) {
  blank(target, max);
  if (static_cast<I8>(source.size()) > max) {
    copystReport(source, max);
    len = 0;
    return;
  }
  if (!source.empty()) std::memcpy(target, source.data(), source.size());
  len = static_cast<I8>(source.size());
}

void addst(char* target, I8 max, I8& len, std::string_view addition) {
  if (len < 0 || len + static_cast<I8>(addition.size()) > max) {
    outln(" %ADDST-ERR: STMAX too small. Check code");
    return;
  }
  if (!addition.empty()) std::memcpy(target + len, addition.data(), addition.size());
  len += static_cast<I8>(addition.size());
}

void trimm(const char* text, I8& len) {
  while (len > 0 && text[len - 1] == ' ') --len;
}

void triml(char* text, I8& len) {
  I8 lead = 0;
  while (lead < len && text[lead] == ' ') ++lead;
  if (lead == 0) return;
  std::memmove(text, text + lead, usz(len - lead));
  std::memset(text + (len - lead), ' ', usz(lead));
  len -= lead;
}

I8 rindex(std::string_view text, std::string_view pattern) {
  if (pattern.size() > text.size()) return 0;
  std::size_t p = text.rfind(pattern);
  return p == std::string_view::npos ? 0 : static_cast<I8>(p) + 1;
}

namespace {
// <0, 0, >0 in blank-padded unsigned byte order.
int padcmp(std::string_view a, std::string_view b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}
}  // namespace

bool ltsteq(std::string_view a, std::string_view b, bool orequal) {
  int c = padcmp(a, b);
  return c < 0 || (orequal && c == 0);
}

bool eqpad(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  if (n > 0 && std::memcmp(a.data(), b.data(), n) != 0) return false;
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  return rest.find_first_not_of(' ') == std::string_view::npos;
}

bool chknum(std::string_view w) {
  if (w.empty()) return false;
  if (isDigit(w[0])) return true;
  return w[0] == '.' && w.size() > 1 && isDigit(w[1]);
}

bool chknumn(std::string_view w) {
  if (chknum(w)) return true;
  if (w.size() < 2 || w[0] != '-') return false;
  if (isDigit(w[1])) return true;
  return w[1] == '.' && w.size() > 2 && isDigit(w[2]);
}

bool chkwrd(std::string_view w) {
  if (w.empty() || !(isLetter(w[0]) || w[0] == '_')) return false;
  for (char c : w.substr(1))
    if (!(isLetter(c) || isDigit(c) || c == '_')) return false;
  return true;
}

I8 decodi(std::string_view text, bool& ok) {
  if (text.empty()) {
    ok = false;
    return 0;
  }
  I8 v = readI(text, ok);
  return ok ? v : 0;
}

R8 decodf_with_infinities(std::string_view text, bool& ok) {
  if (text == "D" || text == "E" || text == "d" || text == "e") {
    ok = false;
    return 0;
  }
  return readF(text, 0, ok);
}

R8 decodf(std::string_view text, bool& ok) {
  // The edit layer reads Inf, NaN and an overflowing exponent as a formatted
  // READ does; a word of the command language is a real only when it is a
  // finite one, so that no caller stores a value that poisons every sum it
  // enters. An underflow stays 0 or a subnormal.
  const R8 v = decodf_with_infinities(text, ok);
  if (ok && !std::isfinite(v)) {
    ok = false;
    return 0;
  }
  return v;
}

C8 decodc(std::string_view text, bool& ok) {
  ok = false;
  std::string_view t = text;
  if (!t.empty() && t[0] == '(') {
    std::string_view r = trimRight(t);
    if (r.size() < 2 || r.back() != ')') return {0, 0};
    t = r.substr(1, r.size() - 2);
  }
  std::size_t comma = t.find(',');
  if (comma == std::string_view::npos || comma + 1 >= t.size()) return {0, 0};
  bool okr = false;
  bool oki = false;
  R8 re = decodf(t.substr(0, comma), okr);
  R8 im = decodf(t.substr(comma + 1), oki);
  if (!okr || !oki) return {0, 0};
  ok = true;
  return {re, im};
}

void encodi(I8 value, char* text, I8 max, I8& len) {
  blank(text, max);
  std::string s = fI(value, 0);
  len = static_cast<I8>(s.size());
  if (len > max) {
    outln(" %ENCODI-ERR: check STMAX");
    return;
  }
  std::memcpy(text, s.data(), s.size());
}

namespace {

// The symbol format text held in csymbo, without its padding.
std::string_view symFormat() {
  return trimRight(std::string_view(csymbo.fmt, sizeof csymbo.fmt));
}

}  // namespace

void encodf(R8 value, char* text, I8 max, I8& len) {
  blank(text, max);
  std::string work;
  if (value == 0.0) {
    work = "0.";
  } else if (!ffmt(work, symFormat(), {value})) {
    work = "?";
  }
  std::string_view s = work;
  std::size_t b = s.find_first_not_of(' ');
  s = b == std::string_view::npos ? std::string_view() : s.substr(b);
  s = trimRight(s);
  // A three-digit exponent is written without its letter ("1.000000-300");
  // put the E back so that surplus zeros are taken from the mantissa only and
  // the text reads back as the same number.
  std::string withE;
  if (s.find('E') == std::string_view::npos) {
    std::size_t sg = s.find_first_of("+-", 1);
    if (sg != std::string_view::npos) {
      withE.assign(s.substr(0, sg));
      withE += 'E';
      withE += s.substr(sg);
      s = withE;
    }
  }
  I8 L = static_cast<I8>(s.size());
  std::size_t e = s.rfind('E');
  std::size_t m = e == std::string_view::npos ? s.size() : e;  // mantissa length
  while (m > 1 && s[m - 1] == '0') --m;
  if (m > 0 && s[m - 1] == '.') --m;
  std::string r(s.substr(0, m));
  if (e != std::string_view::npos) r += s.substr(e);
  if (static_cast<I8>(r.size()) > max) {
    outln(" %ENCODF-ERR: check STMAX");
    len = L;
    return;
  }
  std::memcpy(text, r.data(), r.size());
  len = static_cast<I8>(r.size());
}

void encodc(C8 value, char* text, I8 max, I8& len) {
  // Work texts wider than the 40 characters of the widest symbol format, so
  // that no SET PRECision can overflow them (a failed part stays blank).
  constexpr I8 WORK = 64;
  char re[WORK];
  char im[WORK];
  I8 lr = 0;
  I8 li = 0;
  encodf(value.real(), re, WORK, lr);
  encodf(value.imag(), im, WORK, li);
  std::string s = "(";
  s.append(re, usz(std::min(lr, WORK)));
  s += ',';
  s.append(im, usz(std::min(li, WORK)));
  s += ')';
  copyst(text, max, len, s);
}

void spliti(std::string_view text, I8& number, char& icode, bool& ok) {
  ok = true;
  number = 0;
  icode = ' ';
  std::string_view t = trimRight(text);
  if (t.empty()) return;
  auto above64 = [](char c) { return static_cast<unsigned char>(c) > 64; };
  std::size_t L = t.size();
  if (above64(t[L - 1]) && !(L == 4 && above64(t[0]))) {
    icode = t[L - 1];
    --L;
  }
  if (L == 4 && above64(t[0])) {
    std::string err;
    hy36decode(4, t.substr(0, 4), number, err);
    if (!err.empty()) {
      ok = false;
      number = 0;
    }
    return;
  }
  if (L == 0) {
    ok = false;
    return;
  }
  number = decodi(t.substr(0, L), ok);
}

// ---------------------------------------------------------------------------
// Wildcard matching.
namespace {

// Pattern tokens: 0..255 a literal byte, then the four wildcards.
enum : unsigned short { ANYSEQ = 256, ANYCHR, DIGRUN, ONEDIG };
constexpr int STKSIZ = 99;             // three slots per frame
constexpr int MAXFRAME = STKSIZ / 3;   // 33 pending alternatives

// The translated pattern: tokens and, for the plain comparison, the same
// characters as text. Patterns up to CAP characters (every text of the
// command language is far shorter) use fixed storage; longer ones the heap.
struct Pattern {
  static constexpr std::size_t CAP = 1024;
  unsigned short fixedTok[CAP];
  char fixedLit[CAP];
  std::vector<unsigned short> longTok;
  std::vector<char> longLit;
  unsigned short* tok = fixedTok;
  char* lit = fixedLit;
  std::size_t n = 0;
  bool wild = false;
};

void translate(std::string_view p, Pattern& out) {
  out.n = 0;
  out.wild = false;
  out.tok = out.fixedTok;
  out.lit = out.fixedLit;
  if (p.size() > Pattern::CAP) {
    out.longTok.resize(p.size());
    out.longLit.resize(p.size());
    out.tok = out.longTok.data();
    out.lit = out.longLit.data();
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    unsigned short t;
    if (c == '\\') {
      if (i + 1 >= p.size()) break;  // a trailing backslash is dropped
      c = p[++i];
      t = static_cast<unsigned char>(c);
    } else if (c == '*') {
      t = ANYSEQ;
    } else if (c == '%') {
      t = ANYCHR;
    } else if (c == '#') {
      t = DIGRUN;
    } else if (c == '+') {
      t = ONEDIG;
    } else {
      t = static_cast<unsigned char>(c);
    }
    if (t >= 256) out.wild = true;
    out.lit[out.n] = c;
    out.tok[out.n++] = t;
  }
}

enum class Match { No, Yes, Overflow };

// Depth-first match of a text (trailing blanks removed) against the tokens
// (trailing literal blanks removed), with a fixed stack of frames.
Match matchOne(const char* s, std::size_t sl, const unsigned short* tok, std::size_t tl) {
  std::size_t fti[MAXFRAME];
  std::size_t fpi[MAXFRAME];
  int sp = 0;
  std::size_t ti = 0;
  std::size_t pi = 0;
  for (;;) {
    bool fail = false;
    if (pi == tl) {
      if (ti == sl) return Match::Yes;
      fail = true;
    } else {
      unsigned short t = tok[pi];
      if (t == ANYSEQ || t == DIGRUN) {
        if (sp == MAXFRAME) return Match::Overflow;
        fti[sp] = ti;
        fpi[sp] = pi;
        ++sp;
        ++pi;  // try the empty run first
        continue;
      }
      if (ti < sl && (t == ANYCHR || (t == ONEDIG && isDigit(s[ti])) ||
                      (t < 256 && static_cast<unsigned char>(s[ti]) == t))) {
        ++ti;
        ++pi;
        continue;
      }
      fail = true;
    }
    if (fail) {
      // Lengthen the run of the innermost frame by one; drop exhausted frames.
      for (;;) {
        if (sp == 0) return Match::No;
        std::size_t at = fti[sp - 1];
        bool any = tok[fpi[sp - 1]] == ANYSEQ;
        if (at < sl && (any || isDigit(s[at]))) {
          fti[sp - 1] = at + 1;
          ti = at + 1;
          pi = fpi[sp - 1] + 1;
          break;
        }
        --sp;
      }
    }
  }
}

void stackOverflow() { wrndie(-5, "EQSTWC", " STKSIZ (routine EQSTWC) exceeded.  --> recompile."); }

}  // namespace

void eqstwc(const char* list, I8 elemsize, I8 usedlen, std::string_view pattern, I8 first, I8 count,
            I8* flags) {
  if (count <= 0) return;
  thread_local Pattern pat;
  translate(pattern, pat);
  I8* f = flags + (first - 1);
  const std::size_t stride = usz(elemsize);
  const std::size_t used = usz(std::min(usedlen, elemsize));
  if (count > 5 && !pat.wild) {
    std::string_view lit(pat.lit, pat.n);
    const char* p = list;
    if (used == 4 && lit.size() <= 4) {
      // atom-level names: one 4-byte comparison per name
      char key[4] = {' ', ' ', ' ', ' '};
      if (!lit.empty()) std::memcpy(key, lit.data(), lit.size());
      std::uint32_t k4;
      std::memcpy(&k4, key, 4);
      for (I8 k = 0; k < count; ++k, p += stride) {
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        f[k] = x == k4;
      }
    } else if (lit.size() == used) {
      for (I8 k = 0; k < count; ++k, p += stride) f[k] = std::memcmp(p, lit.data(), used) == 0;
    } else {
      for (I8 k = 0; k < count; ++k, p += stride) f[k] = eqpad(std::string_view(p, used), lit);
    }
    return;
  }
  std::size_t tl = pat.n;
  while (tl > 0 && pat.tok[tl - 1] == ' ') --tl;
  // Literal characters before the first wildcard must start the text; a
  // pattern that is such a prefix and one final "*" needs nothing more.
  std::size_t pre = 0;
  while (pre < tl && pat.tok[pre] < 256) ++pre;
  const bool prefixStar = pre + 1 == tl && pat.tok[pre] == ANYSEQ;
  const char* p = list;
  for (I8 k = 0; k < count; ++k, p += stride) {
    std::size_t sl = used;
    while (sl > 0 && p[sl - 1] == ' ') --sl;
    if (pre > 0 && (sl < pre || std::memcmp(p, pat.lit, pre) != 0)) {
      f[k] = 0;
      continue;
    }
    if (prefixStar) {
      f[k] = 1;
      continue;
    }
    Match m = matchOne(p, sl, pat.tok, tl);
    if (m == Match::Overflow) {
      stackOverflow();
      // Continuing: no stale answers for this text or the ones after it.
      for (I8 j = k; j < count; ++j) f[j] = 0;
      return;
    }
    f[k] = m == Match::Yes ? 1 : 0;
  }
}

void eqstwc(const Name4* list, std::string_view pattern, I8 first, I8 count, I8* flags) {
  static_assert(sizeof(Name4) == 4);
  eqstwc(reinterpret_cast<const char*>(list), 4, 4, pattern, first, count, flags);
}

bool eqstwc(std::string_view name, std::string_view pattern) {
  I8 flag = 0;
  eqstwc(name.data(), static_cast<I8>(name.size()), static_cast<I8>(name.size()), pattern, 1, 1, &flag);
  return flag == 1;
}

// ---------------------------------------------------------------------------
// Values with a user FORMAT.
namespace {

constexpr char MARK = 30;  // end marker after the value

void strfmtFail(char* out, I8 max, I8& len, bool& ok,
                std::string_view why = "Incorrect FORMAT statement") {
  dsperr("STRFMT", why);
  blank(out, max);
  if (max > 0) out[0] = '?';
  len = 1;
  ok = false;
}

// Writes one value through "(" FORMAT ",A1)" (or "(2" FORMAT ",A1)") and
// takes the text before the marker.
bool writeMarked(char* out, I8 max, I8& len, bool fromEnd, bool twice, std::string_view format,
                 std::initializer_list<FArg> args) {
  std::string rec = twice ? "(2" : "(";
  rec += format;
  rec += ",A1)";
  std::string text;
  if (max < 0 || !ffmt(text, rec, args, static_cast<std::size_t>(max))) return false;
  if (text.find('\n') != std::string::npos) return false;  // one record only
  std::size_t at = fromEnd ? text.rfind(MARK) : text.find(MARK);
  if (at == std::string::npos || at == 0) return false;
  blank(out, max);
  std::memcpy(out, text.data(), at);
  len = static_cast<I8>(at);
  return true;
}

std::string_view noTrail(std::string_view f) { return trimRight(f); }

}  // namespace

void strfmt(char* out, I8 max, I8& len, bool& ok, std::string_view type, C8 cval, R8 rval,
            std::string_view sval, std::string_view format) {
  ok = true;
  const std::string_view mark(&MARK, 1);
  std::string_view f = noTrail(format);
  bool plain = f.empty() || f == "*";
  if (type == "DP") {
    if (plain) return encodf(rval, out, max, len);
    bool hy4 = f == "I4";
    bool hy5 = f == "I5";
    // Truncation toward zero, range-checked before the cast.
    bool fits = std::isfinite(rval) && std::fabs(rval) < 9.2e18;
    I8 iv = fits ? static_cast<I8>(std::trunc(rval)) : 0;
    if ((hy4 && (!fits || iv > 9999)) || (hy5 && (!fits || iv > 99999))) {
      I8 w = hy4 ? 4 : 5;
      std::string err;
      std::string h = fits ? hy36encode(w, iv, err) : std::string();
      if (!fits || !err.empty()) h.assign(static_cast<std::size_t>(w), '*');
      copyst(out, max, len, h);
      return;
    }
    bool ok2;
    if (f.find_first_of("Ii") != std::string_view::npos) {
      ok2 = fits && writeMarked(out, max, len, true, false, f, {iv, mark});
    } else {
      ok2 = writeMarked(out, max, len, true, false, f, {rval, mark});
    }
    if (!ok2) strfmtFail(out, max, len, ok);
    return;
  }
  if (type == "DC") {
    if (plain) return encodc(cval, out, max, len);
    if (!writeMarked(out, max, len, false, true, f, {cval.real(), cval.imag(), mark}))
      strfmtFail(out, max, len, ok);
    return;
  }
  if (type == "ST" || type == "LO") {
    if (plain) {
      copyst(out, max, len, sval);
      return;
    }
    bool done;
    if (type == "ST") {
      done = writeMarked(out, max, len, false, false, f, {sval, mark});
    } else {
      bool truth = !sval.empty() && sval[0] == 'T';
      done = writeMarked(out, max, len, true, false, f, {truth, mark});
    }
    if (!done) strfmtFail(out, max, len, ok);
    return;
  }
  strfmtFail(out, max, len, ok, "Corrupt variable tables");
}

void reset_strings() {
  renew(csymbo);
  renew(iymbol);
}

}  // namespace qvx
