/*
 * Turns the tokenizer's next words into numbers, flags, strings, names, groups and vectors stored
 * in the caller's variables. Readers built on valueword answer a "?" with the current value and
 * return early; otherwise they decode the current word, which sits in shared records that the next
 * fetch overwrites. Splitting modes are flags in lcomnd that must be set before the fetch they
 * affect and cleared after it. Bad values are reported through dsperr and lcomnd.qerror, so the
 * caller has to test the flag. The std::string overloads and nextvf supply a buffer to the array
 * versions.
 */
#include "engine/core/readers.hpp"

#include <algorithm>
#include <cstring>

#include "engine/core/defstore.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

// Common first steps: the next word, one "=" skipped; true when it is "?".
bool valueword(std::string_view prompt) {
  nextwd(prompt);
  if (curwd() == "=") nextwd(prompt);
  return curwd() == "?";
}

// With always set the message level is ignored; the string and group readers ask for that, while
// number, logical and file-name queries stay silent at low levels and still declare $RESULT.
void answer(std::string_view prompt, std::string_view text, bool always) {
  if (always || wrn_above(4)) outln(" " + std::string(prompt) + std::string(text));
}

std::string trimmed(std::string_view s) {
  I8 n = static_cast<I8>(s.size());
  trimm(s.data(), n);
  return std::string(s.substr(0, static_cast<std::size_t>(n)));
}

}  // namespace

void nexta4(std::string_view prompt, Name4& v) {
  if (valueword(prompt)) {
    answer(prompt, v.view(), false);
    declar_st("RESULT", v.view());
    return;
  }
  v.set(curwd().substr(0, std::min<std::size_t>(4, curwd().size())));
}

void nexti(std::string_view prompt, I8& v) {
  if (valueword(prompt)) {
    answer(prompt, fI(v, 8), false);
    declar_dp("RESULT", static_cast<R8>(v));
    return;
  }
  bool ok = false;
  v = decodi(curwd(), ok);
  // Assigned both ways, so a good value also wipes an error left by an earlier reader: a caller
  // reading several numbers must test after each one.
  lcomnd.qerror = !ok;
  if (!ok) {
    v = 0;
    dsperr(prompt, "integer number expected");
  }
}

void nextf(std::string_view prompt, R8& v) {
  if (valueword(prompt)) {
    answer(prompt, fG(v, 12, 5), false);
    declar_dp("RESULT", v);
    return;
  }
  bool ok = false;
  R8 x = decodf(curwd(), ok);
  lcomnd.qerror = !ok;
  v = ok ? x : 0.0;
  if (!ok) dsperr(prompt, "real number expected");
}

void nextit(std::string_view prompt, I8& v) {
  if (valueword(prompt)) {
    answer(prompt, fI(v, 10), false);
    declar_dp("RESULT", static_cast<R8>(v));
    return;
  }
  bool ok = false;
  // Decoding as a real first is what lets "200.0" through: decodf gives 200.0 and r8toi8 turns it
  // into 200.
  R8 x = decodf(curwd(), ok);
  I8 n = 0;
  // A real beyond the integer range is no integer either.
  ok = ok && r8toi8(x, n);
  lcomnd.qerror = !ok;
  v = ok ? n : 0;
  if (!ok) dsperr(prompt, "integer or real number expected");
}

void nextlo(std::string_view prompt, bool& v) {
  if (valueword(prompt)) {
    answer(prompt, v ? "TRUE {ON}" : "FALSe {OFF}", false);
    declar_lo("RESULT", v);
    return;
  }
  // A word that matches nothing leaves v as it was, where the numeric readers store 0. A good word
  // does not clear qerror, so an earlier error stays visible.
  std::string_view w = curwd();
  if (w == "TRUE" || w == "ON" || w == "T") v = true;
  else if (w.starts_with("FALS") || w == "OFF" || w == "F") v = false;
  else {
    dsperr(prompt, "ON (True) or OFF (False) expected");
    lcomnd.qerror = true;
  }
}

void nextst(std::string_view prompt, char* v, I8 vlen) {
  std::size_t n = static_cast<std::size_t>(std::max<I8>(vlen, 0));
  if (valueword(prompt)) {
    std::string_view cur(v, n);
    answer(prompt, cur, true);
    declar_st("RESULT", trimmed(cur));
    return;
  }
  std::string_view w = curwd().substr(0, std::min(n, curwd().size()));
  std::memcpy(v, w.data(), w.size());
  // With vlen 8 and the word ABC, three characters are copied and five blanks follow; no
  // terminating null is written.
  std::memset(v + w.size(), ' ', n - w.size());
}

void nextst(std::string_view prompt, std::string& v, I8 vlen) {
  std::string buf(v);
  buf.resize(static_cast<std::size_t>(std::max<I8>(vlen, 0)), ' ');
  nextst(prompt, buf.data(), vlen);
  v = trimmed(buf);
}

void subtilde(char* name, I8& len, I8 maxlen) {
  I8 b = 0;
  while (b < len && name[b] == ' ') ++b;
  if (len - b < 2 || name[b] != '~' || name[b + 1] != '/') return;
  if (len + 3 > maxlen) return;  // no room for the expansion; the name stays as written
  // The tail moves up three places before the prefix is written, and the ranges may overlap, hence
  // memmove. "~/ab" (length 4) becomes "HOME:ab" (length 7); leading blanks stay in front.
  std::memmove(name + b + 5, name + b + 2, static_cast<std::size_t>(len - b - 2));
  std::memcpy(name + b, "HOME:", 5);
  len += 3;
}

void nextfi(std::string_view prompt, char* name, I8 maxlen, I8& len) {
  lcomnd.filemode = true;
  nextw2(prompt);
  if (curwd().starts_with("=")) nextw2(prompt);
  lcomnd.filemode = false;
  if (curwd().starts_with("?")) {
    std::string cur = trimmed(std::string_view(name, static_cast<std::size_t>(std::max<I8>(len, 0))));
    answer(prompt, cur, false);
    declar_st("RESULT", cur);
    return;
  }
  char work[2 * VARMAX];
  std::string_view w = curwd();
  // A word may hold one character more than VARMAX, so it is cut here to the limit that both
  // expansions below are given.
  I8 n = static_cast<I8>(std::min<std::size_t>(w.size(), VARMAX));
  std::memcpy(work, w.data(), static_cast<std::size_t>(n));
  subtilde(work, n, VARMAX);
  xxnxtfi(work, n, VARMAX);
  copyst(name, maxlen, len, std::string_view(work, static_cast<std::size_t>(n)));
}

void nextfi(std::string_view prompt, std::string& name, I8 maxlen) {
  std::string buf(name);
  buf.resize(static_cast<std::size_t>(std::max<I8>(maxlen, 0)), ' ');
  // Starting from the old length lets a "?" hand back the old name, because the array version
  // returns there without setting len.
  I8 len = static_cast<I8>(name.size());
  nextfi(prompt, buf.data(), maxlen, len);
  name = buf.substr(0, static_cast<std::size_t>(std::max<I8>(len, 0)));
}

void nextql(std::string_view prompt) {
  lcomnd.exprmode = true;
  nextwd(prompt);
  lcomnd.exprmode = false;
}

void nextass(std::string_view prompt) {
  nextwd(prompt);
  if (curwd() == "=") nextwd(prompt);
}

void nextsl(std::string_view prompt) {
  lcomnd.exprmode = true;
  // Substitution is off so that the name itself arrives, not the symbol's value; it is switched on
  // again at the end whatever it was before.
  lcomnd.subst = false;
  nextwd(prompt);
  std::string w(curwd());
  bool indirect = w.starts_with("$$");
  if (!indirect && w.starts_with("$")) {
    std::string nm = w.substr(1);
    I8 n = static_cast<I8>(nm.size()), removed = 0;
    DefFlags flags;
    defgetflg(nm.data(), n, false, removed, flags);
    indirect = flags.strip;
  }
  if (indirect) {
    bool found = false;
    char type[2];
    R8 rv = 0;
    C8 cv{};
    wdsub(w, found, type, rv, cv);
    // Only a string value can serve as a name; otherwise the word stays as typed. If $A holds
    // "xyz", $$A leaves XYZ as the current word with wdlen 3.
    if (found && type[0] == 'S' && type[1] == 'T') {
      for (char& c : w) c = chartab.upper[static_cast<unsigned char>(c)];
      std::size_t n = std::min<std::size_t>(w.size(), WDMAX);
      std::memcpy(ccomnd.wd, w.data(), n);
      comand.wdlen = static_cast<I8>(n);
      lcomnd.quoted = false;
    }
  }
  lcomnd.subst = true;
  lcomnd.exprmode = false;
}

namespace {

// The next word; true when blanks or a line end lie between it and the word
// before. The record's newline flag keeps its meaning for the routines that
// clear and test it.
bool next_word_apart(std::string_view prompt) {
  const I8 end = comand.wdend;
  const bool had_line = lcomnd.newline;
  lcomnd.newline = false;
  nextwd(prompt);
  // wdend lies just after the old word, so in "A B" the second word begins at 3, beyond 2, and
  // counts as apart. Positions on a new line cannot be compared with it, which is why the newline
  // flag decides there.
  const bool apart = lcomnd.newline || comand.wdbeg > end;
  lcomnd.newline = lcomnd.newline || had_line;
  return apart;
}

}  // namespace

void nextex(std::string_view prompt, char* out, I8 maxlen, I8& len, Blanks blanks) {
  if (valueword(prompt)) {
    std::string cur(out, static_cast<std::size_t>(std::clamp<I8>(len, 0, maxlen)));
    answer(prompt, cur, true);
    declar_st("RESULT", trimmed(cur));
    return;
  }
  // Tests the beginning only, since a symbol may deliver the whole group "(A+B)" as one word.
  if (!curwd().starts_with("(")) {
    dsperr(prompt, "\"(\" expected");
    lcomnd.qerror = true;
    return;
  }
  copyst(out, maxlen, len, curwd());
  if (curwd().ends_with(")")) return;  // a symbol holding a whole group
  int depth = 1;
  lcomnd.exprmode = true;
  // The group ends at its closing parenthesis, or at the end of the input,
  // where every further read would only deliver END again.
  while (depth > 0 && !lcomnd.qeof) {
    const bool apart = next_word_apart(prompt);
    if (lcomnd.qeof) break;
    if (blanks == Blanks::kept && apart) addst(out, maxlen, len, " ");
    // For "(A(B))" depth runs 1, 2, 1, 0. The closing parenthesis is appended before the loop
    // tests depth, so it is part of the result.
    if (curwd() == "(") ++depth;
    addst(out, maxlen, len, curwd());
    if (curwd() == ")") --depth;
  }
  lcomnd.exprmode = false;
}

void nextex(std::string_view prompt, std::string& out, I8 maxlen, Blanks blanks) {
  std::string buf(out);
  buf.resize(static_cast<std::size_t>(std::max<I8>(maxlen, 0)), ' ');
  I8 len = static_cast<I8>(out.size());
  nextex(prompt, buf.data(), maxlen, len, blanks);
  out = buf.substr(0, static_cast<std::size_t>(std::max<I8>(len, 0)));
}

namespace {

// Adds sign times the mass-weighted centre of the selected atoms (main
// coordinates) to v; nothing when no atom is selected.
void addcentre(R8 v[3], R8 sign, std::string_view, I8* flags) {
  const I8 natom = atom_services().natom();
  std::fill(flags, flags + natom, 0);
  I8 count = 0;
  atom_services().select_main(flags, count);
  if (count > 0) atom_services().add_centre(v, sign, flags);
}

}  // namespace

namespace {

// From the current word on, the words of a vector up to the parenthesis that
// closes it (the one that opened it read before).
void read_to_close(std::string_view prompt) {
  I8 depth = 1;
  for (;;) {
    // Starts with the word already read, without fetching: after the error in ( 1 2 3 4 ) that
    // word is the closing parenthesis, and reading further would eat statement words. Quoted
    // parentheses do not count.
    if (!wdquoted() && curwd() == "(") ++depth;
    if (!wdquoted() && curwd() == ")" && --depth == 0) return;
    if (lcomnd.qeof) return;
    nextwd(prompt);
  }
}

}  // namespace

void nextv2(R8 v[3], std::string_view prompt, I8* atomflags, VectorEnd end) {
  // The component loop stops on qerror, so a flag left from an earlier reader would end it before
  // any component was stored.
  lcomnd.qerror = false;
  if (valueword(prompt)) {
    outln(" " + std::string(prompt) + "(" + fG(v[0], 12, 5) + fG(v[1], 12, 5) + fG(v[2], 12, 5) + ")");
    return;
  }
  // Components not given stay 0: ( 5 ) yields 5, 0, 0. HEAD and TAIL need the zeros too, as they
  // add to v.
  v[0] = v[1] = v[2] = 0;
  if (curwd() != "(") {
    dsperr(prompt, "vector statement has to start with \"(\"");
    lcomnd.qerror = true;
    return;
  }
  R8 sign = 1;
  int ncomp = 0;
  lcomnd.exprmode = true;
  nextwd(prompt);
  // The word after an error is still read before the loop ends, so that
  // ( 1 2 3 4 ) consumes its closing parenthesis.
  while (curwd() != ")" && !lcomnd.qerror && !lcomnd.qeof) {
    std::string_view w = curwd();
    if (w == ",") {
      sign = 1;
    } else if (w == "-") {
      sign = -1;
    } else if (w == "+") {
      sign = 1;
    } else if (ncomp == 0 && wd4("HEAD")) {
      // Expression splitting is suspended while the atom selection is handled. HEAD adds and TAIL
      // subtracts, so centres 3,0,0 and 1,0,0 give 2,0,0 in either order.
      lcomnd.exprmode = false;
      addcentre(v, 1, prompt, atomflags);
      lcomnd.exprmode = true;
    } else if (ncomp == 0 && wd4("TAIL")) {
      lcomnd.exprmode = false;
      addcentre(v, -1, prompt, atomflags);
      lcomnd.exprmode = true;
    } else if (ncomp < 3) {
      bool ok = false;
      R8 x = decodf(w, ok);
      if (ok) {
        // The sign applies to one number only: ( - 2 , 3 ) gives -2, 3, 0.
        v[ncomp++] = sign * x;
        sign = 1;
      } else {
        dsperr(prompt, "numerical value expected");
        lcomnd.qerror = true;
      }
    } else {
      dsperr(prompt, "dimension of vector greater 3");
      lcomnd.qerror = true;
    }
    nextwd(prompt);
  }
  if (lcomnd.qerror && end == VectorEnd::close) read_to_close(prompt);
  lcomnd.exprmode = false;
}

void nextvf(std::string_view prompt, R8 v[3], VectorEnd end) {
  I8 natom = atom_services().natom();
  // The work array needs one entry per atom, and frehp is given the same size as allhp; a failed
  // vector comes back by flag, so the array is released then too.
  I8 p = allhp(integ4(natom));
  nextv2(v, prompt, hp<I8>(p), end);
  frehp(p, integ4(natom));
}

}  // namespace qvx
