/*
 * Reads the parenthesised parameter lists of DEFINE and of module heads and calls into records of
 * the define store. One reader, defmacset, serves the five kinds of list; its callers consume the
 * opening "(", choose the scope that receives the names (setscope) and the scope in which
 * references are bound (tagscope), and then call it. For a module the declaration list has to be
 * read before the call list, because a call may only name parameters that a lookup from the
 * module's scope finds. A module file has its two lists in two different streams, so module moves
 * between them, while defmodstmt takes both from one stream.
 */
#include "engine/core/deflists.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/help.hpp"
#include "engine/core/paramsub.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

// Tokenizer switches that the list reader changes.
struct Switches {
  bool amp, subst, upcase, defmode;
};

Switches save_switches() { return {parstate.ampsubst, lcomnd.subst, lcomnd.upcase, parstate.defmode}; }

void restore_switches(const Switches& s) {
  parstate.ampsubst = s.amp;
  lcomnd.subst = s.subst;
  lcomnd.upcase = s.upcase;
  parstate.defmode = s.defmode;
}

// $-references of a value word are bound to the tagging scope as &-references
// are (the tokenizer offers only "&" to the substitution, so the word is
// examined here once it is complete).
std::string capture_symbols(std::string w) {
  // A word without "$" is returned whole. Any other is cut to VARMAX - 1 characters, so that the
  // blank added as an end mark still fits in VARMAX; that blank is dropped again on return. The
  // index i handed to defsubpar is the position of the "$" counted from 1.
  if (w.find('$') == std::string::npos) return w;
  char buf[VARMAX + 8];
  I8 n = static_cast<I8>(std::min<std::size_t>(w.size(), VARMAX - 1));
  std::memcpy(buf, w.data(), sz(n));
  buf[n++] = ' ';
  for (I8 i = 1; i < n; ++i) {
    if (buf[i - 1] == '$') defsubpar(buf, VARMAX, n, i, false);
  }
  return std::string(buf, sz(n - 1));
}

// Appends a value word to the chain that starts at rec; cur is the last piece.
bool append_word(I8& cur, const std::string& w, bool newline) {
  // The test uses >= because a blank follows each word: a value of VARMAX - 1 characters still has
  // room for it, one of VARMAX does not. An empty piece takes the word whatever newline says, so
  // the chain never starts with an empty record.
  if (defpool.vallen[cur] > 0 && (newline || defpool.vallen[cur] + static_cast<I8>(w.size()) >= VARMAX)) {
    I8 np = 0;
    defnewrec(np);
    if (np == 0) return false;
    defpool.cont[cur] = np;
    cur = np;
  }
  std::string v(defvalue(cur));
  v += w;
  v += ' ';
  defsetvalue(cur, v);
  return true;
}

void report_missing(int mode, bool& error) {
  // A length of -1 marks a parameter declared without a default that no call has replaced. A
  // default or a value from the call has a length of 0 or more and passes.
  for (I8 r = defpool.head[2][defpool.setscope]; r != 0; r = defpool.sib[r]) {
    if (defpool.vallen[r] != -1) continue;
    outln(std::string(mode == 1 ? " %MODULE-ERR: " : " %PROCEDURE-ERR: ") + "required parameter not defined: " +
          std::string(defname(r)));
    error = true;
  }
}

// Level at which a parameter named by the current statement lands.
I8 landing_level() {
  // Takes the same step down over scopes marked 2 that definsrec takes for a name without a scope
  // prefix, so the echoed level is the one where the record goes.
  I8 l = 1;
  defgetssc(l, defpool.setscope);
  return l;
}

void set_current_line(std::string_view text) {
  const I8 n = std::min<I8>(static_cast<I8>(text.size()), LINMAX);
  std::memcpy(ccomnd.comlyn, text.data(), sz(n));
  comand.comlen = n;
  comand.compos = 1;
  comand.wdbeg = 1;
}

}  // namespace

std::string_view defmodeprompt(int mode) {
  switch (mode) {
    case 1: return "MODULE-INVOCATION>";
    case 2: return "MODULE-DECLARATION>";
    case 3: return "DEFINE>";
    case 4: return "PROC-INVOCATION>";
    default: return "PROC-DECLARATION>";
  }
}

bool defisword(char c) { return comand.wdlen == 1 && ccomnd.wd[0] == c && !lcomnd.quoted; }

void defnextw2(int mode) { nextw2(defmodeprompt(mode)); }

// Names and values are read under different tokenizer switches, set anew for each, and the
// switches found at entry are put back at the end. depth starts at 1 for the "(" the caller has
// read; the ")" that brings it to 0 ends the list. Once error is set, reading goes on where it
// can, but nothing more is defined.
void defmacset(bool& abort, bool& error, int mode) {
  abort = false;
  error = false;
  const Switches saved = save_switches();
  parstate.defmode = true;
  lcomnd.subst = false;
  const I8 s0 = comand.nstrm, u0 = comand.istrm[s0];
  // A module head has to end in the file where it began. Both the stream number and its unit are
  // compared, since a stream number can be reused for another unit.
  auto left_stream = [&] { return mode == 2 && (comand.nstrm != s0 || comand.istrm[s0] != u0); };
  const bool declared = mode == 1 || mode == 4;
  I8 depth = 1;
  bool complete = false;
  while (!complete) {
    parstate.ampsubst = false;
    lcomnd.upcase = true;
    nextw2(defmodeprompt(mode));
    if (left_stream() || lcomnd.qeof) {
      error = true;
      break;
    }
    // In a level that is not GO the words define nothing, but parentheses are still counted so
    // that the list ends at its own ")".
    if (!block_go()) {
      if (defisword('(')) ++depth;
      if (defisword(')') && --depth == 0) complete = true;
      continue;
    }
    if (!lcomnd.quoted && wdn("HELP", 4)) {
      qvxhelp("qvx-define");
      continue;
    }
    if (defisword(')')) {
      if (--depth == 0) complete = true;
      continue;
    }
    // The "*" only raises the flag; reading goes on to the closing ")", so the caller resumes
    // behind the list.
    if (defisword('*')) {
      abort = true;
      continue;
    }
    if (defisword('?')) {
      // The word has 2 characters and the name would start at 3, so defvardump finds no name and
      // lists the parameters of every scope.
      defvardump("&?", 3, 2);
      continue;
    }
    std::string name(curwd());
    if (!name.empty() && name[0] == '&') name.erase(0, 1);
    if (name.empty()) {
      dsperr("DEFMACSET", "parameter name must immediately follow &");
      continue;
    }
    if (static_cast<I8>(name.size()) > VARMAX) {
      dsperr("DEFMACSET", "parameter name too long; truncated");
      name.resize(sz(VARMAX));
    }
    name = symnorm(name);
    if (declared) {
      I8 len = static_cast<I8>(name.size()), lev = defpool.setscope, r = 0;
      bool found = false, partial = false;
      // The lookup starts at the set scope and may go down to scope 1. It deletes nothing; the
      // declared default is taken out further below, once the new value has been read.
      deffindrec(name, len, lev, 2, false, found, r, partial, false);
      if (!found) {
        error = true;
        wrndie(-5, mode == 1 ? "MODULE" : "PROCEDURE",
               std::string(mode == 1 ? "undeclared module parameter: " : "undeclared procedure parameter: ") + name);
        // Its value is read and dropped, so that it is not taken for further names.
      }
    }
    // The value, in the case in which it was written.
    I8 rec = 0;
    defnewrec(rec);
    if (rec == 0) {
      error = true;
      break;
    }
    defsetname(rec, name);
    I8 cur = rec;
    parstate.ampsubst = true;
    lcomnd.upcase = false;
    const std::string vprompt = name + "=";
    bool first = true, any = false, broken = false;
    for (;;) {
      // Cleared before each word, so that append_word starts a new piece for a line change at this
      // word and not for an earlier one.
      lcomnd.newline = false;
      nextw2(vprompt);
      if (left_stream() || lcomnd.qeof) {
        broken = true;
        break;
      }
      // Only an "=" directly after the name is dropped. In "A = = B" the second one belongs to the
      // value, which becomes "= B ".
      if (first && defisword('=')) {
        first = false;
        continue;
      }
      first = false;
      if (defisword(';')) break;
      if (defisword(')')) {
        // An inner ")" is stored as part of the value. For "A = ( 1 2 ) ; )" depth goes 1, 2, 1
        // within the value, and the last ")" brings it to 0 and ends the list.
        if (--depth == 0) {
          complete = true;
          break;
        }
      } else if (defisword('(')) {
        ++depth;
      }
      std::string w(curwd());
      // The quotes are put back because the stored value is plain text and would otherwise no
      // longer show that the word was quoted.
      if (lcomnd.quoted) w = "\"" + w + "\"";
      if (w.size() > 263) {
        dsperr("DEFMACSET", "parameter too long");
        w.resize(263);
      }
      if (!lcomnd.quoted) w = capture_symbols(w);
      if (!append_word(cur, w, lcomnd.newline)) {
        error = true;
        break;
      }
      any = true;
    }
    if (broken) error = true;
    if (!any) {
      // A call that gives a name without a value sets it to a blank, which satisfies
      // report_missing. In the other lists the empty value becomes -1, the mark for "value
      // required".
      if (declared) {
        defsetvalue(rec, " ");
      } else {
        defpool.vallen[rec] = -1;
      }
    }
    if (error) {
      deffreerec(rec, true);
      if (broken) break;
      continue;  // the rest of the list is read but defines nothing
    }
    // Has to come before definsrec: defcdump also prints the records that follow in the list, and
    // a record not yet linked has none. The record also still carries its full dotted name here.
    if ((wrn_above(4) && declared) || wrn_above(9)) defcdump(rec, false, landing_level(), 2, "");
    I8 len = static_cast<I8>(name.size()), lev = defpool.setscope, old = 0;
    bool found = false, partial = false;
    // An entry of the same name in the set scope is freed first, so the last definition wins:
    // "A=1; A=2;" leaves A as 2.
    deffindrec(name, len, lev, 2, true, found, old, partial, true);
    definsrec(rec, defpool.setscope, 2);
  }
  if (complete && block_go() && declared && !error && !abort) report_missing(mode, error);
  restore_switches(saved);
}

void defdefine() {
  defnextw2(3);
  if (!defisword('(')) {
    outln(" %DEFINE-ERR: ( expected but not found.");
    lcomnd.qerror = true;
    return;
  }
  // The names go past scopes marked 2 to the scope below them, while references in the values are
  // bound from the current depth.
  defgetssc(defpool.setscope, defpool.depth);
  defpool.tagscope = defpool.depth;
  bool abort = false, error = false;
  defmacset(abort, error, 3);
}

// Entered with the module file as stream lev and the calling line saved in stream lev - 1. The
// head is read from the file, then the call from the calling line, and on success the file becomes
// current again at the text behind its head. On failure or "*" the file is closed and its scope
// removed.
void module() {
  const I8 lev = comand.nstrm, unit = comand.istrm[lev];
  const bool interactive = lcomnd.interactive;
  lcomnd.interactive = false;
  const Switches saved = save_switches();
  const I8 scope = defpool.depth;
  // A scope marked 2 is passed over by defgetssc, which would put the module's parameters into the
  // caller's scope. Mark 1 suspends that while the lists are read; success sets it back to 2.
  if (defpool.mark[scope] != 0) defpool.mark[scope] = 1;
  auto module_current = [&] { return comand.nstrm == lev && comand.istrm[lev] == unit; };
  auto calling_current = [&] { return comand.nstrm == lev - 1; };
  bool failed = false, aborted = false, abort = false, error = false;
  std::string modrest;

  defnextw2(2);
  if (!module_current() || !defisword('(')) {
    outln(" %MODULE-ERR: ( expected but not found.");
    failed = true;
  } else {
    defpool.setscope = defpool.tagscope = defpool.depth;
    defmacset(abort, error, 2);
    aborted = abort;
    if (!module_current()) {
      outln(" %MODULE-ERR: bad module definiton.");
      failed = true;
    } else if (error) {
      failed = true;
    }
  }
  if (!failed && module_current()) {
    // The call list follows the file name on the calling line.
    modrest = std::string(rest_of_line());
    if (modrest.empty()) modrest.push_back(' ');
    cut_recorded_line();
    comand.nstrm = lev - 1;
    set_current_line(std::string_view(ccomnd.savlin[lev - 1], sz(comand.savlen[lev - 1])));
    record_current_line();
    vchktt(comand.istrm[lev - 1], lcomnd.interactive);
    defnextw2(1);
    if (!calling_current() || !defisword('(')) {
      outln(" %MODULE-ERR: ( expected but not found.");
      if (calling_current()) savewd();
      failed = true;
    } else {
      // Values in the call belong to the caller, so their references are bound one scope further
      // out, though not below scope 1. The set scope stays the module's own, where the values
      // replace the declared defaults.
      defpool.tagscope = std::max<I8>(defpool.depth - 1, 1);
      defmacset(abort, error, 1);
      aborted = aborted || abort;
      if (!calling_current()) {
        outln(" %MODULE-ERR: bad module invocation.");
        failed = true;
      } else if (error) {
        failed = true;
      }
    }
  }
  if (!failed && aborted) outln(" MODULE: module expansion aborted.");
  if (!failed && !aborted) {
    // What follows the call's ")" becomes the saved line of the calling stream, so that it is
    // still there when reading returns to that stream.
    std::string callrest(rest_of_line());
    if (callrest.empty()) callrest.push_back(' ');
    cut_recorded_line();
    const I8 n = std::min<I8>(static_cast<I8>(callrest.size()), VARMAX);
    std::memcpy(ccomnd.savlin[lev - 1], callrest.data(), sz(n));
    comand.savlen[lev - 1] = n;
    comand.nstrm = lev;
    set_current_line(modrest);
    lcomnd.qeof = lcomnd.qerror = lcomnd.pushed = false;
    lcomnd.subst = true;
    lcomnd.filemode = lcomnd.exprmode = false;
    record_current_line();
    if (defpool.mark[scope] == 1) defpool.mark[scope] = 2;
  } else if (module_current() || calling_current()) {
    // The module file is given up: closed (kept on disk), its lines and scope freed.
    const bool was_current = module_current();
    // Taken before the streams are closed, because the step back to the calling line is needed
    // only if the module file was still being read.
    I8 err = 0;
    vclose(unit, "KEEP", err);
    defclose(lev);
    defkilscope();
    if (was_current) {
      comand.nstrm = lev - 1;
      set_current_line(std::string_view(ccomnd.savlin[lev - 1], sz(comand.savlen[lev - 1])));
    }
    vchktt(comand.istrm[comand.nstrm], lcomnd.interactive);
  } else {
    lcomnd.interactive = interactive;
  }
  restore_switches(saved);
  // Raised last, when the streams and the tokenizer switches are back in order. A list given up
  // with "*" does not count as failed and raises nothing.
  if (failed) wrndie(-5, "MODULE", "module expansion failed.");
}

void defmodstmt() {
  const I8 scope = defpool.depth;
  // As in module, the mark is lowered so that the parameters land in this scope and not in the one
  // below.
  if (defpool.mark[scope] != 0) defpool.mark[scope] = 1;
  bool abort = false, error = false;
  auto fail = [] {
    lcomnd.qerror = true;
    wrndie(-5, "MODULE", "module expansion failed.");
  };
  defnextw2(2);
  if (!defisword('(')) {
    outln(" %MODULE-ERR: ( expected but not found.");
    fail();
    return;
  }
  defpool.setscope = defpool.tagscope = defpool.depth;
  defmacset(abort, error, 2);
  if (error) return fail();
  if (abort) return;
  defnextw2(1);
  if (!defisword('(')) {
    outln(" %MODULE-ERR: ( expected but not found.");
    fail();
    return;
  }
  defpool.tagscope = std::max<I8>(defpool.depth - 1, 1);
  defmacset(abort, error, 1);
  if (error) return fail();
  if (defpool.mark[scope] == 1) defpool.mark[scope] = 2;
}

// ---- the statements, as the common-statement dispatcher hands them over -------------------

void miscom_define(std::string_view) { defdefine(); }
void miscom_module(std::string_view) { defmodstmt(); }

}  // namespace qvx
