// The operations of the expression language: operators, assignment, comma,
// unary minus and the function library. A binary operator combines entries
// i-1 and i into i-1; a function takes its arguments from entries i..j-1 and
// puts its result into entry i-1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/selection/expr.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// The operations here all work in place on this shared table, addressed by entry number. VRTYP
// says which value field of an entry counts: RVREQ for DP, CVREQ for DC, SVREQ with its length
// SVRLN for strings. Storing a new result leaves the other fields as they were, so read a value
// only after checking the type.
Exptab& T = exptab;

// The constant false result lets a checker such as one() report and return in one statement, while
// void callers discard it. err is raised here but not cleared, so one failure sticks until the
// caller resets it.
bool fail(I8& err, std::string_view prompt, std::string_view text) {
  dsperr(prompt, text);
  err = 1;
  return false;
}

void setdp(int k, R8 v) {
  T.RVREQ[k] = v;
  T.VRTYP[k] = Vt::DP;
}
void setdc(int k, C8 v) {
  T.CVREQ[k] = v;
  T.VRTYP[k] = Vt::DC;
}
bool num(int k) { return T.VRTYP[k] == Vt::DP || T.VRTYP[k] == Vt::DC; }
// Everything that is not DC is read from RVREQ, so callers establish num(k) first; a string entry
// would yield an unrelated number.
C8 cval(int k) { return T.VRTYP[k] == Vt::DC ? T.CVREQ[k] : C8(T.RVREQ[k], 0.0); }
bool dp(int k) { return T.VRTYP[k] == Vt::DP; }
bool st(int k) { return T.VRTYP[k] == Vt::ST; }

// ---- operators -------------------------------------------------------------------------

void xradd(int i, I8& err) {
  const int l = i - 1;
  if (dp(l) && dp(i)) return setdp(l, T.RVREQ[l] + T.RVREQ[i]);
  if (num(l) && num(i)) return setdc(l, cval(l) + cval(i));
  if (st(l) && st(i)) {
    std::string s(svreq(l));
    s += svreq(i);
    return setsv(l, s, Vt::ST);
  }
  fail(err, "XRADD>", "Mismatched data types.");
}

void xrsub(int i, I8& err) {
  const int l = i - 1;
  if (dp(l) && dp(i)) return setdp(l, T.RVREQ[l] - T.RVREQ[i]);
  if (num(l) && num(i)) return setdc(l, cval(l) - cval(i));
  if (st(l) && st(i)) {
    // The first occurrence is cut out; the rest moves left within the
    // expression's string width and the freed places become blanks.
    const std::string_view a = svreq(l), b = svreq(i);
    // A string that is longer than the left one, or does not occur in it, leaves entry i-1 as it
    // is without raising an error.
    if (b.size() > a.size()) return;
    const std::size_t p = a.find(b);
    if (p == std::string_view::npos) return;
    // The work is done on the whole width rather than on the current length, so that the places
    // after the text are rewritten as blanks. With width 4, "ABCD" minus "BC" gives "AD" followed
    // by two blanks, and the length becomes 4-2=2.
    const std::size_t w = static_cast<std::size_t>(std::clamp<I8>(std::max(T.MAXSLN, T.SVRLN[l]), 0, SVMAX));
    std::string s(T.SVREQ[l], w);
    s.erase(p, b.size());
    s.resize(w, ' ');
    // The length is computed from the two stored lengths, because s has been padded to the full
    // width and its size no longer tells where the text ends.
    const I8 len = std::max<I8>(0, T.SVRLN[l] - T.SVRLN[i]);
    std::memcpy(T.SVREQ[l], s.data(), s.size());
    T.SVRLN[l] = len;
    return;
  }
  fail(err, "XRSUB", "Illegal combination of data types");
}

void xrmult(int i, I8& err) {
  const int l = i - 1;
  if (dp(l) && dp(i)) return setdp(l, T.RVREQ[l] * T.RVREQ[i]);
  if (num(l) && num(i)) return setdc(l, cval(l) * cval(i));
  // A string can be repeated only when it stands on the left and the count is real; 3*"AB" ends in
  // the error below.
  if (st(l) && dp(i)) {
    // The fraction of the count is dropped, so 2.9 gives two copies, and a count below 1 gives an
    // empty string.
    const R8 n = std::trunc(T.RVREQ[i]);
    std::string s;
    const std::string_view a = svreq(l);
    if (!a.empty() && n > 0) {
      // The cap bounds the loop for huge counts: SVMAX/size+1 copies already exceed SVMAX
      // characters, so more would add nothing useful. The test for an empty string above also
      // protects this division.
      const R8 cap = static_cast<R8>(SVMAX / a.size() + 1);
      for (R8 c = 0; c < std::min(n, cap); c += 1.0) s += a;
    }
    return setsv(l, s, Vt::ST);
  }
  fail(err, "XRMULT>", "Illegal data types");
}

void xrdiv(int i, I8& err) {
  const int l = i - 1;
  // The types are checked before the zero test, which reads CVREQ for anything that is not DP.
  if (!num(l) || !num(i)) {
    fail(err, "XRDIV>", "Illegal combination of data types");
    return;
  }
  // A complex divisor counts as zero only when both parts are zero; (0,2) is accepted.
  if (dp(i) ? T.RVREQ[i] == 0.0 : (T.CVREQ[i].real() == 0.0 && T.CVREQ[i].imag() == 0.0)) {
    fail(err, "XRDIV>", "Divide by zero attempted");
    return;
  }
  if (dp(l) && dp(i)) return setdp(l, T.RVREQ[l] / T.RVREQ[i]);
  setdc(l, cval(l) / cval(i));
}

void xrpowr(int i, I8& err) {
  const int l = i - 1;
  if (dp(l) && dp(i)) {
    const R8 a = T.RVREQ[l], e = T.RVREQ[i];
    if (a < 0.0) {
      const R8 whole = std::trunc(e);
      // A negative base needs a whole exponent: -2 to the power 3 gives -8, while 0.5 is refused
      // because its whole part is 0. The comparison goes through R4, so a whole exponent that R4
      // cannot hold exactly is refused as well.
      if (e != static_cast<R8>(static_cast<R4>(whole))) {
        fail(err, "XRPOWR>", "Attempt to raise a negative number to a real power.");
        return;
      }
      return setdp(l, std::pow(a, whole));
    }
    if (a == 0.0 && e == 0.0) return setdp(l, 1.0);
    return setdp(l, std::pow(a, e));
  }
  // With a complex operand on either side the restriction on negative bases does not apply, since
  // the complex power is defined there.
  if (num(l) && num(i)) return setdc(l, std::pow(cval(l), cval(i)));
  fail(err, "XRPOWR", "Illegal combination of data types");
}

void xrunm(int i, I8& err) {
  const int l = i - 1;
  // The entry to the left must be empty, since it is the slot for the operand that a unary minus
  // does not have, and it receives the result. In ( -5 ) entry 1 is empty, entry 2 holds '~' and
  // 5, and entry 1 becomes -5.
  if (T.VRTYP[l] != Vt::None) {
    outln(" %QVX-XRUNM-ERR: Error applying unary minus");
    err = 1;
    return;
  }
  if (dp(i)) return setdp(l, -T.RVREQ[i]);
  if (T.VRTYP[i] == Vt::DC) return setdc(l, -T.CVREQ[i]);
  fail(err, "XRUNM>", "Error applying unary minus");
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Decides whether a comma separates function arguments or builds a complex number. The tens of VOP
// count the parenthesis depth, so the nearest earlier entry one level further out shows what
// stands before the enclosing parenthesis.
void xrcmpx(int i, I8& err) {
  const I8 lev = T.VOP[i] / 10 - 1;
  for (int k = i - 1; k >= 1; --k) {
    const I8 q = T.VOP[k] / 10;
    if (q < lev) break;
    // Entries at the comma's own depth or deeper, such as earlier arguments, are skipped.
    if (q != lev) continue;
    // In MOD(7,3) the comma has VOP 10 and the function entry 'R' has VOP 7, so lev is 0 and 'R'
    // is found. The comma then becomes '_' and both values stay in their entries for the function
    // to collect.
    if (is_letter(T.TEO[k])) {
      T.TEO[i] = '_';
      return;
    }
    break;
  }
  // With no function in front, as in 2*(1,3), the pair of reals becomes the complex value (1,3). A
  // comma at the outermost level has lev -1, matches no entry and also ends here.
  if (dp(i - 1) && dp(i)) return setdc(i - 1, C8(T.RVREQ[i - 1], T.RVREQ[i]));
  fail(err, "XRCMPX>", "Illegal use of comma");
}

void xrequ(int i, I8& err) {
  // An assignment works on fixed places, with the target in entry 1 and the value in entry 2, so
  // the right side must already be reduced to a single entry.
  if (i != 2) {
    fail(err, "XREQU>", "Only one term allowed to left of '='");
    return;
  }
  const Vt target = T.VRTYP[1], value = T.VRTYP[2];
  if (target == Vt::DP && value == Vt::DP) {
    T.RVREQ[1] = T.RVREQ[2];
  } else if (target == Vt::DP && value == Vt::DC) {
    fail(err, "XREQU>", "Attemped to assign double complex to double precision variable");
  } else if (target == Vt::DC && num(2)) {
    T.CVREQ[1] = cval(2);
  } else if ((target == Vt::ST && value == Vt::ST) || (target == Vt::LO && value == Vt::LO)) {
    setsv(1, svreq(2), target);
  } else if (target == Vt::VT && value != Vt::None && value != Vt::FX) {
    T.RVREQ[1] = T.RVREQ[2];
    T.CVREQ[1] = T.CVREQ[2];
    setsv(1, svreq(2), value);
  } else {
    fail(err, "XREQU>", "Variable type mismatch between both sides of equation.");
  }
}

// ---- functions ---------------------------------------------------------------------------

// Arguments of the function at entry i: entries i..j-1.
struct Args {
  int i, j;
  int count() const { return j - i; }
  int at(int n) const { return i + n; }  // n from 0
};

// A one-argument real or complex function; false with the message otherwise.
bool one(const Args& a, bool complex_ok, I8& err, std::string_view prompt, std::string_view text) {
  if (a.count() == 1 && (dp(a.i) || (complex_ok && T.VRTYP[a.i] == Vt::DC))) return true;
  return fail(err, prompt, text);
}

void xrabs(const Args& a, I8& err) {
  if (!one(a, true, err, "XRABS>", "Illegal argument(s)")) return;
  if (dp(a.i)) return setdp(a.i - 1, std::fabs(T.RVREQ[a.i]));
  // The modulus of a complex number stays typed as complex, with a zero imaginary part, so (3,4)
  // gives (5,0).
  setdc(a.i - 1, C8(std::abs(T.CVREQ[a.i]), 0.0));
}

void xrlog(const Args& a, I8& err) {
  if (!one(a, true, err, "XRLOG>", "Illegal argument(s)")) return;
  if (dp(a.i)) {
    // The limit refuses tiny positive values along with zero and negatives; 1e-12 is an error
    // here. The complex branch below refuses only an exact zero.
    if (T.RVREQ[a.i] < 1e-10) return (void)fail(err, "XRLOG>", "Illegal argument.");
    return setdp(a.i - 1, std::log(T.RVREQ[a.i]));
  }
  const C8 z = T.CVREQ[a.i];
  if (z.real() == 0.0 && z.imag() == 0.0) return (void)fail(err, "XRLOG>", "Illegal argument. LOG((0.,0.))");
  setdc(a.i - 1, std::log(z));
}

void xrclog(const Args& a, I8& err) {
  if (!one(a, false, err, "XRCLOG>", "Illegal argument(s)")) return;
  if (T.RVREQ[a.i] < 1e-10) return (void)fail(err, "XRCLOG>", "Negative argument to common log");
  setdp(a.i - 1, std::log10(T.RVREQ[a.i]));
}

void xrexp(const Args& a, I8& err) {
  if (!one(a, true, err, "XREXP>", "Illegal argument(s)")) return;
  if (dp(a.i)) return setdp(a.i - 1, std::exp(T.RVREQ[a.i]));
  setdc(a.i - 1, std::exp(T.CVREQ[a.i]));
}

void xrsqrt(const Args& a, I8& err) {
  if (!one(a, true, err, "XRSQRT>", "Illegal argument(s)")) return;
  if (dp(a.i)) {
    if (T.RVREQ[a.i] < 0.0) return (void)fail(err, "XRSQRT>", "Illegal negative argument");
    return setdp(a.i - 1, std::sqrt(T.RVREQ[a.i]));
  }
  // Complex input may have a negative real part: (-4,0) gives (0,2), whereas the real -4 is
  // refused above.
  setdc(a.i - 1, std::sqrt(T.CVREQ[a.i]));
}

// Real trigonometry works in degrees, complex in radians.
void xrtrig(const Args& a, char which, I8& err) {
  const char* prompt = which == 'S' ? "XRSINE>" : "XRCOS>";
  if (!one(a, true, err, prompt, "Illegal argument(s)")) return;
  if (dp(a.i)) {
    // A real argument of 90 therefore gives a sine of 1. The value of which is the function letter
    // itself, 'S' for sine and otherwise cosine.
    const R8 r = T.RVREQ[a.i] * DG2RAD;
    return setdp(a.i - 1, which == 'S' ? std::sin(r) : std::cos(r));
  }
  const C8 z = T.CVREQ[a.i];
  setdc(a.i - 1, which == 'S' ? std::sin(z) : std::cos(z));
}

void xrtan(const Args& a, I8& err) {
  if (!one(a, false, err, "XRTAN>", "Illegal argument(s).")) return;
  setdp(a.i - 1, std::tan(T.RVREQ[a.i] * DG2RAD));
}

void xrarc(const Args& a, char which, I8& err) {
  const char* prompt = which == 'F' ? "XRASIN>" : "XRACOS>";
  if (!one(a, false, err, prompt, "Illegal argument(s).")) return;
  const R8 v = T.RVREQ[a.i];
  // Outside -1 to 1 the library would return NaN, so the range is checked first. The result is in
  // degrees: an arc sine of 0.5 gives 30.
  if (v < -1.0 || v > 1.0) return (void)fail(err, prompt, "Illegal argument(s).");
  setdp(a.i - 1, (which == 'F' ? std::asin(v) : std::acos(v)) * RD2DEG);
}

void xrsign(const Args& a, I8& err) {
  if (!one(a, false, err, "XRSIGN>", "Illegal argument(s).")) return;
  // Zero counts as positive here and gives 1, while xrheav maps zero to 0.
  setdp(a.i - 1, T.RVREQ[a.i] < 0.0 ? -1.0 : 1.0);
}

void xrheav(const Args& a, I8& err) {
  if (!one(a, false, err, "XRHEAV>", "Illegal argument(s)")) return;
  setdp(a.i - 1, T.RVREQ[a.i] <= 0.0 ? 0.0 : 1.0);
}

void xrint(const Args& a, bool nearest, I8& err) {
  if (!one(a, true, err, nearest ? "XRNINT>" : "XRINT>", "Illegal argument(s)")) return;
  // For a complex argument only the real part is used, and the result is real in either case.
  const R8 v = dp(a.i) ? T.RVREQ[a.i] : T.CVREQ[a.i].real();
  // Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3; truncation turns -2.7 into
  // -2.
  setdp(a.i - 1, nearest ? std::round(v) : std::trunc(v));
}

// The entries after the first argument are dropped once the result stands.
void drop_args(const Args& a) {
  // Removal runs from the last argument down, so that the numbers of the entries still to be
  // dropped do not depend on those already gone. Entry i stays, which is the same state a
  // one-argument function leaves behind.
  for (int k = a.j - 1; k > a.i; --k) tbpack(k);
}

bool two_dp(const Args& a) { return a.count() == 2 && dp(a.at(0)) && dp(a.at(1)); }

void xrmod(const Args& a, bool integer, I8& err) {
  if (!two_dp(a)) return (void)fail(err, "XRMOD>", "Illegal argument type or count.");
  // The arguments are copied out before drop_args() changes the table.
  R8 x = T.RVREQ[a.at(0)], y = T.RVREQ[a.at(1)];
  // IMOD rounds both arguments first and tests the divisor afterwards, so 0.4 counts as zero.
  // IMOD(7.6,2.5) becomes 8 and 3 and gives 2.
  if (integer) {
    x = std::round(x);
    y = std::round(y);
    if (y == 0.0) return (void)fail(err, "XRMOD>", "Divide by zero attempted");
  }
  drop_args(a);
  // The result takes the sign of the first argument: -7 and 3 give -1.
  setdp(a.i - 1, std::fmod(x, y));
}

void xrminmax(const Args& a, bool maximum, I8& err) {
  const char* prompt = maximum ? "XRMAX>" : "XRMIN>";
  if (a.count() < 2 || !dp(a.i)) return (void)fail(err, prompt, "Illegal argument(s)");
  R8 v = T.RVREQ[a.i];
  for (int k = a.i + 1; k < a.j; ++k) {
    // Each further argument must carry the '_' that xrcmpx() puts on a separating comma; any other
    // operator here means the entries are not a plain argument list.
    if (!dp(k) || T.TEO[k] != '_') return (void)fail(err, prompt, "Illegal argument(s)");
    const R8 w = T.RVREQ[k];
    // The two comparisons treat NaN differently: a later NaN argument is passed over by the
    // maximum but taken over by the minimum.
    if (maximum ? w > v : !(w >= v)) v = w;
  }
  drop_args(a);
  setdp(a.i - 1, v);
}

void xrrand(const Args& a, I8& err) {
  // An empty argument list leaves entry i without a type, which is what is required here; any
  // value between the parentheses is refused.
  if (a.count() > 1 || T.VRTYP[a.i] != Vt::None) return (void)fail(err, "XRRAND>", "Illegal argument(s)");
  setdp(a.i - 1, ggubfs());
}

void xrgaus(const Args& a, I8& err) {
  if (!one(a, false, err, "XRGAUS>", "Illegal argument(s)")) return;
  // The argument goes in as the second parameter of gauss(), the place where xrmaxw() passes its
  // sigma.
  setdp(a.i - 1, gauss(0.0, T.RVREQ[a.i], 1));
}

void xrmaxw(const Args& a, I8 atom, I8& err) {
  if (!one(a, false, err, "XRMAXW>", "Illegal argument(s)")) return;
  // Atom numbers start at 1. A number outside the atom list is given zero mass and so ends in the
  // error below instead of indexing past the table.
  const R8 m = atom >= 1 && atom <= imtf.NATOM ? mtf.MASS[atom] : 0.0;
  if (std::fabs(m) < 1e-10) return (void)fail(err, "XRMAXW>", "Zero mass encountered");
  // The spread grows with the square root of the argument and falls with that of the mass: four
  // times the mass halves it.
  const R8 sigma = std::sqrt(0.001987191 * T.RVREQ[a.i] / m);
  setdp(a.i - 1, gauss(0.0, sigma, 1) * 20.45482949774598);
}

bool one_st(const Args& a) { return a.count() == 1 && st(a.i); }

void xrencode(const Args& a, I8& err) {
  if (!one(a, false, err, "XRENCODE>", "Illegal argument(s).")) return;
  char buf[SVMAX];
  I8 len = 0;
  // The text is limited to the string width of the current expression, which hier() sets to 4
  // unless the mode is EVAL.
  encodf(T.RVREQ[a.i], buf, std::clamp<I8>(T.MAXSLN, 1, SVMAX), len);
  // The returned length is clamped before the view is built, so that it cannot reach beyond buf or
  // turn into a huge unsigned size.
  setsv(a.i - 1, std::string_view(buf, static_cast<std::size_t>(std::clamp<I8>(len, 0, SVMAX))), Vt::ST);
}

void xrdecode(const Args& a, I8& err) {
  if (!one_st(a)) return (void)fail(err, "XRDECODE>", "Illegal argument(s).");
  const std::string_view s = svreq(a.i);
  // Four characters starting above code 64, that is with 'A' or later, are read as hybrid-36,
  // where "A000" stands for 10000. Strings of other lengths, or starting with a digit, sign or
  // blank, go to decodf().
  if (s.size() == 4 && static_cast<unsigned char>(s[0]) > 64) {
    I8 v = 0;
    std::string msg;
    hy36decode(4, s, v, msg);
    if (!msg.empty()) {
      dsperr("XRDECODE>", "Invalid Hybrid-36 string");
      return (void)fail(err, "XRDECODE>", "Illegal argument(s).");
    }
    return setdp(a.i - 1, static_cast<R8>(v));
  }
  bool ok = false;
  const R8 v = decodf(s, ok);
  if (!ok) return (void)fail(err, "XRDECODE>", "Illegal argument(s).");
  setdp(a.i - 1, v);
}

void xrcapit(const Args& a, I8& err) {
  if (!one_st(a)) return (void)fail(err, "XRCAPIT>", "Illegal argument(s).");
  std::string s(svreq(a.i));
  // The cast keeps characters above 127 from becoming negative table indices.
  for (char& c : s) c = chartab.upper[static_cast<unsigned char>(c)];
  setsv(a.i - 1, s, Vt::ST);
}

void xrlen(const Args& a, I8& err) {
  if (!one_st(a)) return (void)fail(err, "XRLEN>", "Illegal argument(s)");
  setdp(a.i - 1, static_cast<R8>(T.SVRLN[a.i]));
}

void xrsubstr(const Args& a, I8& err) {
  if (a.count() != 3 || !st(a.at(0)) || !dp(a.at(1)) || !dp(a.at(2)))
    return (void)fail(err, "XRSUBSTR>", "Illegal argument(s)");
  // A copy is needed because the text is used again after drop_args().
  const std::string s(svreq(a.at(0)));
  const R8 n = static_cast<R8>(s.size());
  R8 from = std::trunc(T.RVREQ[a.at(1)]), to = std::trunc(T.RVREQ[a.at(2)]);
  // Positions start at 1 and are inclusive, and negative ones count from the end. For "HELLO", -3
  // and -1 become 3 and 5 and give "LLO".
  if (from < 0) from += n + 1;
  if (to < 0) to += n + 1;
  from = std::clamp(from, 1.0, n + 1);
  // The end is held between from-1 and n, so the length below cannot be negative. Positions 4 and
  // 2 become 4 and 3 and give an empty string, and a start beyond the text ends at n+1, which
  // substr() still accepts.
  to = std::min(std::max(to, from - 1), n);
  drop_args(a);
  setsv(a.i - 1, std::string_view(s).substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1)),
        Vt::ST);
}

bool two_st(const Args& a) { return a.count() == 2 && st(a.at(0)) && st(a.at(1)); }

void xrindex(const Args& a, bool last, I8& err) {
  if (!two_st(a)) return (void)fail(err, last ? "XRRINDEX>" : "XRINDEX>", "Illegal argument(s)");
  const std::string s(svreq(a.at(0))), p(svreq(a.at(1)));
  R8 pos = 0.0;
  if (last) {
    pos = static_cast<R8>(rindex(s, p));
  } else {
    const std::size_t f = s.find(p);
    // Positions are reported from 1, which leaves 0 for "not found": "LL" in "HELLO" gives 3.
    pos = f == std::string::npos ? 0.0 : static_cast<R8>(f + 1);
  }
  drop_args(a);
  setdp(a.i - 1, pos);
}

void xrformat(const Args& a, I8& err) {
  if (a.count() != 2 || !st(a.at(0))) return (void)fail(err, "XRFORMAT>", "Illegal argument");
  const int v = a.at(1);
  const std::string fmt(svreq(a.at(0))), sv(svreq(v));
  char buf[SVMAX];
  I8 len = 0;
  bool ok = false;
  // The second argument may have any type, so its complex, real and string forms are all handed
  // over, and the type code tells which one applies.
  strfmt(buf, SVMAX, len, ok, vtcode(T.VRTYP[v]), T.CVREQ[v], T.RVREQ[v], sv, fmt);
  // A failed format only raises err; no message is issued at this point.
  if (!ok) {
    err = 1;
    return;
  }
  drop_args(a);
  setsv(a.i - 1, std::string_view(buf, static_cast<std::size_t>(std::clamp<I8>(len, 0, SVMAX))), Vt::ST);
}

void xradjustl(const Args& a, I8& err) {
  if (!one_st(a)) return (void)fail(err, "XRADJUSTL>", "Illegal argument");
  std::string s(svreq(a.i));
  // For a string of blanks only the search finds nothing, and min() turns that into the full size,
  // so the string is rebuilt unchanged. Otherwise the leading blanks move to the end and the
  // length is kept.
  const std::size_t b = std::min(s.find_first_not_of(' '), s.size());
  s = s.substr(b) + std::string(b, ' ');
  setsv(a.i - 1, s, Vt::ST);
}

void xrtrim(const Args& a, I8& err) {
  if (!one_st(a)) return (void)fail(err, "XRTRIM>", "Illegal argument");
  std::string_view s = svreq(a.i);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  setsv(a.i - 1, std::string(s), Vt::ST);
}

void xrmatch(const Args& a, I8& err) {
  if (!two_st(a)) return (void)fail(err, "XRMATCH>", "Illegal argument(s)");
  // The comparison has to be finished before drop_args(), because it reads the texts in the table
  // entries.
  const bool m = eqstwc(svreq(a.at(0)), svreq(a.at(1)));
  drop_args(a);
  setsv(a.i - 1, m ? "TRUE" : "FALSE", Vt::LO);
}

// The letters are those of the FROWS table in the parser and are case-sensitive: 'M' is the
// minimum, 'm' is MATCH. A new function needs a row there and a case here. An unlisted letter
// stores nothing and raises no error.
void function(char teo, const Args& a, I8 atom, I8& err) {
  switch (teo) {
    case 'A': return xrabs(a, err);
    case 'L': return xrlog(a, err);
    case 'B': return xrclog(a, err);
    case 'E': return xrexp(a, err);
    case 'Q': return xrsqrt(a, err);
    case 'S':
    case 'C': return xrtrig(a, teo, err);
    case 'T': return xrtan(a, err);
    case 'F':
    case 'J': return xrarc(a, teo, err);
    case 'D': return xrsign(a, err);
    case 'H': return xrheav(a, err);
    case 'I': return xrint(a, false, err);
    case 'b': return xrint(a, true, err);
    case 'R': return xrmod(a, false, err);
    case 'a': return xrmod(a, true, err);
    case 'M': return xrminmax(a, false, err);
    case 'Z': return xrminmax(a, true, err);
    case 'Y': return xrrand(a, err);
    case 'G': return xrgaus(a, err);
    case 'W': return xrmaxw(a, atom, err);
    case 'V': return xrencode(a, err);
    case 'X': return xrdecode(a, err);
    case 'c': return xrcapit(a, err);
    case 'l': return xrlen(a, err);
    case 's': return xrsubstr(a, err);
    case 'i': return xrindex(a, false, err);
    case 'r': return xrindex(a, true, err);
    case 'f': return xrformat(a, err);
    case 'g': return xradjustl(a, err);
    case 't': return xrtrim(a, err);
    case 'm': return xrmatch(a, err);
    default: return;  // K, O, P, U: no value
  }
}

}  // namespace

// Operators use only i; j matters to functions alone, as the end of their arguments. err is only
// ever raised here, so the caller clears it beforehand and tests it after each operation.
void xrop(char teo, int i, int j, std::string_view mode, I8 atom, I8& err) {
  (void)mode;
  switch (teo) {
    case '+': return xradd(i, err);
    case '-': return xrsub(i, err);
    case '*': return xrmult(i, err);
    case '/': return xrdiv(i, err);
    case '^': return xrpowr(i, err);
    case '~': return xrunm(i, err);
    case ',': return xrcmpx(i, err);
    case '=': return xrequ(i, err);
    default:
      // Marks such as '_', '<' and '>' are not letters and pass through without effect, which
      // keeps separated arguments in place until their function is applied.
      if (is_letter(teo)) function(teo, Args{i, j}, atom, err);
      return;
  }
}

}  // namespace qvx
