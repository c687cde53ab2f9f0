/*
 * Keeps typed $-symbols in the definition store and puts their values into words and text lines.
 * Declarations pass through decsym, which normalises the name with declname and then fills a new
 * or existing record. Reading goes from wdsub, which splits off the format, through symsymidx to
 * wdsub2, which looks up the record and has valuetext build the text. symidx and wdsub2 work
 * together: each index inside a name is itself read with wdsub2. linsub drives the tokenizer over
 * the current line, so it shares comand, ccomnd, lcomnd and chartab with it and restores the flags
 * and classes it changes.
 */
#include "engine/core/symbols.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/hy36.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/system.hpp"
#include "engine/core/paramsub.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

char upc(char c) { return chartab.upper[static_cast<unsigned char>(c)]; }
I8 chclass(char c) { return chartab.cls[static_cast<unsigned char>(c)]; }

// Turns a routine that fills a character buffer into one that returns a string. The length starts
// at 0, so a routine that returns early without setting it yields an empty string.
template <void (*F)(char*, I8, I8&)>
std::string systext() {
  char b[VARMAX];
  I8 n = 0;
  F(b, VARMAX, n);
  return std::string(b, static_cast<std::size_t>(n));
}

std::string encodf_s(R8 v) {
  char b[VARMAX];
  I8 n = 0;
  encodf(v, b, VARMAX, n);
  return std::string(b, static_cast<std::size_t>(std::max<I8>(n, 0)));
}

std::string encodc_s(C8 v) {
  char b[VARMAX];
  I8 n = 0;
  encodc(v, b, VARMAX, n);
  return std::string(b, static_cast<std::size_t>(std::max<I8>(n, 0)));
}

// A heap counter left-justified.
std::string qry_s(I8 code) {
  std::string t = qryalloc(code, 20);
  std::size_t b = t.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : t.substr(b);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upc(c);
  return u;
}

bool validtype(std::string_view t) { return t == "DP" || t == "DC" || t == "ST" || t == "LO"; }

// Missing characters become blanks, so both bytes of the type are set whatever the length of the
// text.
void settype(char type[2], std::string_view t) {
  type[0] = t.size() > 0 ? t[0] : ' ';
  type[1] = t.size() > 1 ? t[1] : ' ';
}

// Finds a symbol from the current depth outwards: the record when found and
// atomic; compound set when the name is a compound symbol.
I8 findsym(std::string_view name, bool& compound) {
  // The search starts at the current depth and may go outwards, unlike existsat, which passes true
  // as the last argument to stay at the level it was given.
  I8 len = static_cast<I8>(name.size()), lev = defpool.depth, rec = 0;
  bool found = false, partial = false;
  compound = false;
  deffindrec(name, len, lev, 1, false, found, rec, partial, false);
  if (!found) return 0;
  if (partial) {
    compound = true;
    return 0;
  }
  return rec;
}

// Tells whether the name is present at this level, be it atomic or compound, since partial is not
// looked at. declar uses it to decide which inner scopes need the new value too.
bool existsat(std::string_view name, I8 level) {
  I8 len = static_cast<I8>(name.size()), lev = level, rec = 0;
  bool found = false, partial = false;
  deffindrec(name, len, lev, 1, false, found, rec, partial, true);
  return found;
}

// Normalises a name for declaration: "$" and trailing blanks off, upper case,
// flag prefixes off, index symbols resolved. False (after the report) when the
// name is empty or too long.
bool declname(std::string_view in, std::string& name) {
  if (in.size() > static_cast<std::size_t>(VARMAX)) in = in.substr(0, VARMAX);
  if (!in.empty() && in[0] == '$') in.remove_prefix(1);
  while (!in.empty() && in.back() == ' ') in.remove_suffix(1);
  if (in.empty()) {
    wrndie(-5, "DECLAR", "null parameter name not allowed");
    return false;
  }
  name = upper(in);
  I8 n = static_cast<I8>(name.size()), removed = 0;
  DefFlags flags;
  // With true the flag prefixes are taken out of the characters themselves and n becomes the
  // shorter length, hence the resize that follows.
  defgetflg(name.data(), n, true, removed, flags);
  name.resize(static_cast<std::size_t>(n));
  // Runs after the case change and the removal of flags, so the stored name holds the values of
  // its indices. The name is tested for emptiness once more, because a name made of nothing but
  // flags is empty by now.
  symidx(name, VARMAX, false);
  if (name.empty()) {
    wrndie(-5, "DECLAR", "null parameter name not allowed");
    return false;
  }
  return true;
}

}  // namespace

// ---- declarations --------------------------------------------------------------------------

void decsym(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval,
            I8 level, std::string* normalized) {
  // The length is checked on the name without its "$" and trailing blanks, because declname would
  // cut a long name without a report. declname takes off one more "$", so "$$X" becomes "$X" here
  // and "X" there.
  std::string_view in = name;
  if (!in.empty() && in[0] == '$') in.remove_prefix(1);
  while (!in.empty() && in.back() == ' ') in.remove_suffix(1);
  if (in.size() > static_cast<std::size_t>(VARMAX)) {
    wrndie(-5, "DECLAR", "parameter name too long (VARMAX exceeded)");
    return;
  }
  std::string nm;
  if (!declname(in, nm)) return;
  if (!validtype(type)) {
    // Checked first so that no record with a meaningless type enters the table.
    dsperr("DECLAR", "Corrupt variable tables");
    return;
  }
  I8 len = static_cast<I8>(nm.size()), lev = level, rec = 0;
  bool found = false, partial = false;
  // Two answers come back together: found with partial means that the name is a compound symbol,
  // which cannot take a value; partial without found means that a part of the name is already
  // atomic. The first ends the call, the second is reported and the record is still made.
  deffindrec(nm, len, lev, 1, false, found, rec, partial, true);
  if (found && partial) {
    dsperr("DECLAR", "symbol already defined as compound.");
    wrndie(-5, "DECLAR", "can not set value of symbol");
    return;
  }
  if (!found) {
    if (partial) dsperr("DECLAR", "symbol already defined as atomic.");
    defnewrec(rec);
    if (rec == 0) {
      wrndie(-5, "DECLAR", "can not set value of symbol");
      return;
    }
    defsetname(rec, nm);
    definsrec(rec, level, 1);
  }
  // Set once a record is certain, so a caller that passes an empty string can tell from its
  // staying empty that the declaration failed. declar relies on this.
  if (normalized) *normalized = nm;
  // An existing record is reused and may change its type. The text length goes to 0 first, so a
  // number that replaces a string does not keep the old text; defsetvalue then stores the text for
  // "ST" and "LO".
  defpool.typ[rec][0] = type[0];
  defpool.typ[rec][1] = type[1];
  defpool.vallen[rec] = 0;
  if (type == "DP") {
    defpool.rval[rec] = rval;
  } else if (type == "DC") {
    defpool.cval[rec] = cval;
  } else {
    defsetvalue(rec, sval);
  }
}

void declar(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval) {
  if (name.size() > static_cast<std::size_t>(VARMAX)) name = name.substr(0, VARMAX);
  std::string nm;
  // The global scope comes first and delivers the normalised name, which the loop needs to look
  // for symbols of the same name in the inner scopes. Inner scopes without such a symbol get none.
  decsym(name, type, sval, cval, rval, 1, &nm);
  if (nm.empty()) return;
  for (I8 i = 2; i <= defpool.depth; ++i)
    if (existsat(nm, i)) decsym(nm, type, sval, cval, rval, i);
}

void ldeclar(std::string_view name, std::string_view type, std::string_view sval, C8 cval, R8 rval) {
  if (name.size() > static_cast<std::size_t>(VARMAX)) name = name.substr(0, VARMAX);
  I8 level = 1;
  // Replaces the starting level 1 by the scope that the current statement defines into, worked out
  // from the present depth.
  defgetssc(level, defpool.depth);
  decsym(name, type, sval, cval, rval, level);
}

std::string symnorm(std::string_view name) {
  std::string s = upper(name);
  symidx(s, VARMAX, false);
  return s;
}

// ---- index symbols -------------------------------------------------------------------------

void symsymidx(std::string& word, I8 max, bool warn) {
  std::size_t n = word.starts_with("$$") ? 2 : (word.starts_with("$") ? 1 : 0);
  std::string name = word.substr(n);
  // The limit covers the whole word, so the dollar signs are taken off it: with max 20, the name
  // in "$$A_$I" may grow to 18 characters.
  symidx(name, max - static_cast<I8>(n), warn);
  word = word.substr(0, n) + name;
}

// Scans from left to right and replaces each "$" name by its value. With I = 1 and J = 2,
// "A_$I_$J" becomes "A_1_$J" and then "A_1_2". An index that cannot be used stays in the text and
// the scan moves on behind its "$".
void symidx(std::string& name, I8 max, bool warn) {
  I8 n = static_cast<I8>(name.size()), removed = 0;
  DefFlags flags;
  defgetflg(name.data(), n, false, removed, flags);
  // An inserted value is scanned again, so that it may hold index symbols of its
  // own; the count bounds a value that refers to itself.
  int inserted = 0;
  // The flag prefixes are counted but left in the name here, so the scan starts behind them.
  std::size_t i = static_cast<std::size_t>(removed);
  while (i + 1 < name.size()) {
    if (name[i] != '$') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < name.size()) {
      char c = name[j];
      if (upc(c) == ' ' || c == '.' || chclass(c) <= 2) break;
      // An underscore belongs to the index name unless a "$" follows it. This is what separates
      // the two indices in "$I_$J", while "$MY_I" is read as one name.
      if (c == '_' && j + 1 < name.size() && name[j + 1] == '$') break;
      ++j;
    }
    std::string idx = upper(std::string_view(name).substr(i + 1, j - i - 1));
    if (idx.empty()) {  // a "$" that starts no name is an ordinary character
      ++i;
      continue;
    }
    if (idx.size() > static_cast<std::size_t>(VARMAX - 1)) {
      wrndie(-5, "SYMIDX", "Invalid symbol name (too long or non-existent).");
      ++i;
      continue;
    }
    bool compound = false;
    I8 rec = findsym(idx, compound);
    // With warn false a name without an atomic record is reported and left alone, so run-time
    // names such as DATE do not serve as indices. With warn true it goes on to wdsub2, which knows
    // those names, and this message is not printed.
    if (rec == 0 && !warn) {
      outln(" %SYMIDX-WRN: index-symbol " + idx + " not found.");
      ++i;
      continue;
    }
    std::string value = "$" + idx;
    bool found = false;
    char type[2];
    R8 rv = 0;
    C8 cv{};
    wdsub2(value, VARMAX, found, type, rv, cv, "");
    if (!found) {
      ++i;
      continue;
    }
    std::string_view t(type, 2);
    if (t == "DC" || t == "LO") {
      wrndie(-5, "SYMIDX", "Illegal symbol type, must be integer or character string.");
      ++i;
      continue;
    }
    if (t == "DP") {
      // The value text must consist of digits, so a sign, a decimal point or an exponent is
      // refused. The value is tested as well because the text is rounded: 2.0000001 may print as 2
      // with six digits, but its fraction of 1e-7 is above 1e-10.
      bool digits = !value.empty();
      for (char c : value) digits = digits && c >= '0' && c <= '9';
      if (!digits || rv - std::floor(rv) > 1e-10) {
        wrndie(-5, "SYMIDX", "Illegal symbol value, must be integer or character string.");
        ++i;
        continue;
      }
    }
    value = upper(value);
    // Checked on the length that the name would have after the replacement, before anything is
    // changed, so a refused value leaves the name whole.
    if (static_cast<I8>(name.size() - (j - i) + value.size()) > max) {
      wrndie(-5, "SYMIDX", "Symbol too long.");
      ++i;
      continue;
    }
    if (++inserted > VARMAX) {
      wrndie(-5, "SYMIDX", "index symbols nest too deeply.");
      return;
    }
    // The position i is not advanced, so the scan continues at the first character of the inserted
    // value.
    name.replace(i, j - i, value);
  }
}

// ---- substitution of a word -------------------------------------------------------------

namespace {

// Value text of a real with a user format: "(" format ",A1)" with a "?" behind
// the value, so that the end of the value is known; false when the write fails
// or the value would not fit a symbol.
bool formatted(std::string& out, std::string_view format, std::string_view type, R8 rv, C8 cv,
               std::string_view sv) {
  constexpr std::size_t kMaxText = static_cast<std::size_t>(VARMAX) + 1;  // the value and its "?"
  std::string f;
  std::string res;
  bool ok = false;
  if (type == "DC") {
    // The repeat count 2 applies the user's descriptor to the real and to the imaginary part: F8.3
    // becomes "(2F8.3,A1)".
    f = "(2" + std::string(format) + ",A1)";
    ok = ffmt(res, f, {cv.real(), cv.imag(), std::string_view("?")}, kMaxText);
  } else if (type == "ST") {
    std::string padded(sv);
    // The string is widened to the full symbol length, so that by the Fortran rule for A fields a
    // wide field shows the text at its left with blanks behind it, not in front.
    padded.resize(VARMAX, ' ');
    f = "(" + std::string(format) + ",A1)";
    ok = ffmt(res, f, {std::string_view(padded), std::string_view("?")}, kMaxText);
  } else if (format.find('I') != std::string_view::npos) {
    // The value is cut to a whole number, 2.9 to 2 and -2.9 to -2. The bound lies just below 2^63,
    // about 9.223e18, which keeps the conversion to I8 defined; infinities and NaN are refused for
    // the same reason.
    if (!std::isfinite(rv) || std::fabs(rv) >= 9.2e18) return false;
    f = "(" + std::string(format) + ",A1)";
    ok = ffmt(res, f, {static_cast<I8>(std::trunc(rv)), std::string_view("?")}, kMaxText);
  } else {
    f = "(" + std::string(format) + ",A1)";
    ok = ffmt(res, f, {rv, std::string_view("?")}, kMaxText);
  }
  // The marker must be the last character; if it is not, the value did not come out whole and the
  // format counts as wrong.
  if (!ok || res.empty() || res.back() != '?') return false;
  res.pop_back();
  out = res;
  return true;
}

// The text of a found value, by type and format.
bool valuetext(std::string& out, std::string_view t, std::string_view format, R8 rv, C8 cv,
               std::string_view sv, bool upcase) {
  if (t == "DP") {
    if (format.empty()) {
      out = encodf_s(rv);
      return true;
    }
    // Exactly I4 and I5 go over to hybrid-36 when the number has too many digits for the field:
    // 10000 with I4 gives "A000". Smaller and negative values take the ordinary integer path.
    int w = format == "I4" ? 4 : format == "I5" ? 5 : 0;
    if (w != 0 && rv > (w == 4 ? 9999.0 : 99999.0)) {
      if (!(rv < 9.2e18)) {
        // Asterisks fill the field, as Fortran does for a number that does not fit. The test also
        // keeps values too large for I8, infinity included, away from the conversion.
        out.assign(static_cast<std::size_t>(w), '*');
        return true;
      }
      std::string err;
      out = hy36encode(w, static_cast<I8>(std::trunc(rv)), err);
      if (!err.empty()) out.assign(static_cast<std::size_t>(w), '*');
      return true;
    }
    return formatted(out, format, t, rv, cv, sv);
  }
  if (t == "DC") {
    if (format.empty()) {
      out = encodc_s(cv);
      return true;
    }
    return formatted(out, format, t, rv, cv, sv);
  }
  if (t == "ST") {
    if (format.empty()) out = std::string(sv);
    else if (!formatted(out, format, t, rv, cv, sv)) return false;
    // Comes after the formatting, so it covers the finished text. Only strings are affected;
    // numbers keep the form they were given.
    if (upcase) out = upper(out);
    return true;
  }
  out = std::string(sv);  // "LO": the stored TRUE or FALSE
  return true;
}

// Supplies values that have no record, worked out at each call. CPU delivers a number in rv and
// leaves the text to valuetext; the others deliver a string and leave rv alone.
bool runtime(std::string_view name, std::string& text, char type[2], R8& rv) {
  if (name == "DATE") text = systext<vdate>();
  else if (name == "TIME") text = systext<vtime>();
  else if (name == "CPU") {
    vcpu(rv);
    settype(type, "DP");
    return true;
  } else if (name == "CURBYTES") text = qry_s(2);
  else if (name == "MAXBYTES") text = qry_s(3);
  else if (name == "CUROVERH") text = qry_s(-2);
  else if (name == "MAXOVERH") text = qry_s(-3);
  else return false;
  settype(type, "ST");
  return true;
}

}  // namespace

void wdsub2(std::string& word, I8 max, bool& found, char type[2], R8& rval, C8& cval,
            std::string_view format) {
  found = false;
  settype(type, "ST");
  std::size_t nd = word.starts_with("$$") ? 2 : (word.starts_with("$") ? 1 : 0);
  std::string name = upper(std::string_view(word).substr(nd));
  I8 n = static_cast<I8>(name.size()), removed = 0;
  DefFlags flags;
  defgetflg(name.data(), n, true, removed, flags);
  name.resize(static_cast<std::size_t>(n));
  std::string bare = name;
  {
    I8 m = static_cast<I8>(bare.size());
    defremsco(bare.data(), m);
    bare.resize(static_cast<std::size_t>(m));
  }
  bool compound = false;
  // Flagged words ask a question instead of fetching a value. The answer is the word TRUE or
  // FALSE, and found is true even for an unknown symbol; rval and cval are not touched. For the
  // blank test a string counts as blank when it has no character other than a space, so an empty
  // one does too.
  if (flags.exist || flags.blank) {
    I8 rec = findsym(name, compound);
    if (compound) wrndie(-5, "SYMIDX", "can not use the value of a compound symbol as an index");
    bool truth;
    if (rec != 0 && flags.blank) {
      std::string_view t(defpool.typ[rec], 2);
      truth = true;
      if (t == "ST")
        for (char c : defvalue(rec)) truth = truth && c == ' ';
    } else if (rec != 0) {
      truth = true;
    } else {
      truth = bare.starts_with("DATE") || bare.starts_with("TIME") || bare.starts_with("CPU");
    }
    word = truth ? "TRUE" : "FALSE";
    settype(type, "LO");
    found = true;
    return;
  }
  I8 rec = findsym(name, compound);
  if (compound) wrndie(-5, "WDSUB", "can not obtain value of a compound symbol");
  std::string text;
  // Upper case needs both a request, by "$$" or the strip flag, and the general switch
  // lcomnd.upcase. linsub turns that switch off, so strings put into a text line keep their case.
  bool upcase = (nd == 2 || flags.strip) && lcomnd.upcase;
  if (rec != 0) {
    std::string_view t(defpool.typ[rec], 2);
    if (!validtype(t)) {
      dsperr("WDSUB", "Corrupt variable tables");
      return;
    }
    rval = defpool.rval[rec];
    cval = defpool.cval[rec];
    if (!valuetext(text, t, format, rval, cval, defvalue(rec), upcase)) {
      dsperr("WDSUB", "incorrect FORMAT statement");
      word = "?";
      return;
    }
    // Set after the text has been built, so that each failure above leaves the type at "ST" as it
    // was on entry.
    settype(type, t);
  } else {
    // A name starting with "?" counts as found although no value exists: the word is left as it is
    // and the type is two blanks, which tells the caller that this is no ordinary value.
    if (!name.empty() && name[0] == '?') {
      settype(type, "  ");
      found = true;
      return;
    }
    R8 rv = 0;
    if (!runtime(bare, text, type, rv)) return;
    std::string_view t(type, 2);
    rval = rv;
    // text is both source and target here. This works because valuetext and formatted copy the
    // source into a string of their own before they assign the result.
    if (!valuetext(text, t, format, rv, C8{}, text, false)) {
      dsperr("WDSUB", "incorrect FORMAT statement");
      // runtime has already entered the type of the value, so it must go back to "ST" for a result
      // that is not found.
      settype(type, "ST");
      word = "?";
      return;
    }
  }
  // A value longer than the caller's limit is cut without a report.
  if (static_cast<I8>(text.size()) > max) text.resize(static_cast<std::size_t>(max));
  word = text;
  found = true;
}

void wdsub(std::string& word, bool& found, char type[2], R8& rval, C8& cval) {
  found = false;
  settype(type, "ST");
  // All work is done on a copy, which replaces the word at the end if a value was found. The "?"
  // that wdsub2 stores after a bad format therefore does not reach the caller's word.
  std::string w = word;
  std::string format;
  std::size_t lb = w.find('[');
  if (lb != std::string::npos) {
    if (w.back() != ']') {
      dsperr("WDSUB", "incorrect FORMAT statement");
      return;
    }
    // Takes what lies between the brackets: "$X[F8.3]" has 8 characters and "[" at index 2, so 8 -
    // 2 - 2 = 4 characters remain, "F8.3". Empty brackets give an empty format, which means the
    // symbol's own form. Upper case matters because formatted looks for a capital I.
    format = upper(std::string_view(w).substr(lb + 1, w.size() - 2 - lb));
    if (format.size() > 20) format.resize(20);
    w.resize(lb);
  }
  // Must follow the removal of the format, so that the index scan and the lookup see the bare
  // symbol word.
  symsymidx(w, VARMAX, false);
  wdsub2(w, VARMAX, found, type, rval, cval, format);
  if (found) word = w;
}

void wdsub(char* word, I8 max, I8& len, bool& found, char type[2], R8& rval, C8& cval) {
  std::string w(word, static_cast<std::size_t>(std::max<I8>(len, 0)));
  wdsub(w, found, type, rval, cval);
  if (!found) return;  // the word stays as read
  if (static_cast<I8>(w.size()) > max) w.resize(static_cast<std::size_t>(max));
  std::memcpy(word, w.data(), w.size());
  // A shorter value leaves the end of the old word in the buffer, so it is blanked up to the old
  // length.
  if (static_cast<I8>(w.size()) < len) std::memset(word + w.size(), ' ', static_cast<std::size_t>(len) - w.size());
  len = static_cast<I8>(w.size());
}

// ---- substitution of a line -------------------------------------------------------------

namespace {

// Reads the word that starts at 1-based position pos of the current line;
// the tokenizer leaves compos at the character that ended it.
void wordat(I8 pos) {
  // A word waiting to be read again would be returned in place of the one at pos, so the mark is
  // cleared; linsub puts the caller's mark back when it is done.
  lcomnd.pushed = false;
  comand.compos = pos;
  nextw2(end_prompt());  // a continuation line is echoed under the block's prompt
}

}  // namespace

void linsub(char* out, I8 max, I8& olen, std::string_view init, int mode) {
  line_taken_as_text();
  const bool upcase = lcomnd.upcase, subst = lcomnd.subst, expr = lcomnd.exprmode, pushed = lcomnd.pushed;
  const I8 clsl = chartab.cls[static_cast<unsigned char>('[')];
  const I8 clsr = chartab.cls[static_cast<unsigned char>(']')];
  lcomnd.upcase = false;
  // In mode 1 the caller's own setting stays in force. In the other modes the tokenizer hands back
  // $-words unchanged, which gives the literal copy.
  if (mode != 1) lcomnd.subst = false;
  olen = 0;
  if (mode != 3) copyst(out, max, olen, init);
  auto append = [&](std::string_view t) {
    if (mode != 3) addst(out, max, olen, t);
  };
  // Positions count from 1 and compos names the character already passed. The loop stops before
  // the last position of the line, comlen, so that character is not copied.
  I8 i = comand.compos + 1;
  while (i <= comand.comlen - 1 && !lcomnd.qeof) {
    const char c = ccomnd.comlyn[i - 1];
    if (c == '&') {
      // The index i is the character after the "&", since comlyn counts from 0. Mode 3 is
      // interested in "&%" and skips every other "&".
      if (mode == 3 && ccomnd.comlyn[i] != '%') {
        ++i;
        continue;
      }
      // A copy of the line is compared with the result because defsubpar edits the line in place.
      // If it changed, the scan goes on in the new text, so inserted text is itself examined for
      // "$", "&" and quotes.
      std::string before(ccomnd.comlyn, static_cast<std::size_t>(std::max<I8>(comand.comlen, 0)));
      defsubpar(ccomnd.comlyn, LINMAX, comand.comlen, i, true);
      // An "&" that names nothing stays in the text; looking at it again would
      // never end.
      if (std::string_view(ccomnd.comlyn, static_cast<std::size_t>(std::max<I8>(comand.comlen, 0))) == before) {
        append("&");
        ++i;
      }
      continue;
    }
    if (mode == 3 && c != '\\') {
      ++i;
      continue;
    }
    if (c == '$') {
      // Both brackets get the same class while this one word is read, so that a format such as
      // [F8.3] stays attached to its symbol. The saved classes return at once, because the table
      // serves all later reading.
      chartab.cls[static_cast<unsigned char>('[')] = 10;
      chartab.cls[static_cast<unsigned char>(']')] = 10;
      lcomnd.exprmode = true;
      wordat(i);
      lcomnd.exprmode = expr;
      chartab.cls[static_cast<unsigned char>('[')] = clsl;
      chartab.cls[static_cast<unsigned char>(']')] = clsr;
      append(curwd());
      // Goes on at the character that ended the word, but by at least one position, so the loop
      // cannot stand still.
      i = std::max(comand.compos, i + 1);
    } else if (c == '"') {
      // The quotes are written by hand around the word, as the text must keep them while the
      // tokenizer delivers what is between them.
      append("\"");
      wordat(i);
      append(curwd());
      append("\"");
      i = std::max(comand.compos, i + 1);
    } else if (c == '\\' && i == comand.comlen - 1) {
      // A text line goes on with the next input line.
      append(" ");
      const bool s2 = lcomnd.subst;
      lcomnd.subst = false;
      // Reading beyond the end makes the tokenizer fetch the next line. The word it returns is
      // dropped, and the new line is scanned from position 1, which is why substitution is off for
      // this read.
      wordat(comand.comlen + 1);
      lcomnd.subst = s2;
      // The continuation is text as well: a cut the scanner took for a
      // comment there is a loss of text.
      line_taken_as_text();
      i = 1;
    } else {
      append(std::string_view(&c, 1));
      ++i;
    }
  }
  // Gives the reader its former state. The position in the line is not moved to the end, so a
  // caller such as sytask follows up with skip_rest_of_line.
  lcomnd.upcase = upcase;
  lcomnd.subst = subst;
  lcomnd.exprmode = expr;
  lcomnd.pushed = pushed;
}

// ---- start-up ------------------------------------------------------------------------------

void iniprs() {
  // The set-up calls come first because declar writes to the definition store and uses the
  // character table for upper case. The precision shapes later output, not the stored values: PI
  // keeps all its digits and prints as 3.14159.
  defcinit();
  inicmd();
  setsymprec(6);
  declar_dp("KBOLTZ", 0.001987191);
  declar_dp("PI", 3.1415926535898);
  declar_dp("TIMFAC", 0.04888821);
  declar_st("NAME", systext<getnam>());
  declar_st("SYSTEM", systext<getsys>());
  declar_st("LOG_LEVEL", "QUIET");
}

}  // namespace qvx
