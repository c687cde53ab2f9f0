#include "engine/core/procedures.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/deflists.hpp"
#include "engine/core/defstore.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/paramsub.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

std::size_t sz(I8 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Appends a piece to the chain after cur; false when the pool is empty.
bool add_piece(I8& cur, std::string_view text, std::string_view name = {}) {
  I8 np = 0;
  defnewrec(np);
  if (np == 0) return false;
  if (!name.empty()) defsetname(np, name);
  if (!text.empty()) defsetvalue(np, text);
  defpool.cont[cur] = np;
  cur = np;
  return true;
}

// The declaration list as text: "(&x = 1 ;) ".
bool read_declaration(I8 rec, I8& cur) {
  defsetvalue(rec, "(");
  int depth = 1;
  while (depth > 0) {
    lcomnd.newline = false;
    defnextw2(5);
    if (lcomnd.qeof) return false;
    if (defisword('(')) ++depth;
    if (defisword(')')) --depth;
    std::string w(curwd());
    if (lcomnd.quoted) w = "\"" + w + "\"";
    if (w.size() > 263) {
      dsperr("DEFMACSET", "parameter too long");
      w.resize(263);
    }
    std::string v(defvalue(cur));
    if (depth == 0) {
      if (!v.empty() && v.back() == ' ') v.pop_back();
      if (static_cast<I8>(v.size()) + 2 <= VARMAX) {
        defsetvalue(cur, v + ") ");
      } else if (!add_piece(cur, ") ")) {
        return false;
      }
      break;
    }
    if (defpool.vallen[cur] > 0 && (lcomnd.newline || defpool.vallen[cur] + static_cast<I8>(w.size()) >= VARMAX)) {
      if (!add_piece(cur, "")) return false;
      v.clear();
    }
    defsetvalue(cur, v + w + " ");
  }
  return true;
}

// Body lines up to the one whose first word begins with ENDP.
void read_body(I8 body, I8& cur) {
  const I8 level = comand.nstrm;
  lcomnd.upcase = true;
  for (;;) {
    nextw2("PROC-BODY>");
    if (lcomnd.qeof || comand.nstrm != level) {
      if (comand.nstrm != level) savewd();
      dsperr("PROC-BODY>", "EOF encountered");
      return;
    }
    const std::string line(comlyn());
    skip_rest_of_line();
    if (!lcomnd.quoted && wdn("ENDP", 4)) return;
    if (cur == body && defpool.vallen[body] == 0) {
      defsetvalue(body, line);
    } else if (!add_piece(cur, line)) {
      return;
    }
  }
}

// The call list of a CALL refused for want of a scope, read to its closing
// parenthesis and dropped: none of its words may be run as a statement. A
// first word other than "(" is left for the statement loop.
void drop_call_list() {
  const bool amp = parstate.ampsubst, subst = lcomnd.subst, upcase = lcomnd.upcase;
  parstate.ampsubst = false;
  lcomnd.subst = false;
  lcomnd.upcase = true;
  defnextw2(4);
  if (!defisword('(')) {
    savewd();
  } else {
    for (I8 depth = 1; depth > 0;) {
      defnextw2(4);
      if (lcomnd.qeof) break;
      if (defisword('(')) ++depth;
      else if (defisword(')')) --depth;
    }
  }
  parstate.ampsubst = amp;
  lcomnd.subst = subst;
  lcomnd.upcase = upcase;
}

// Without a scope of its own a call would define into its caller's, so it is
// refused: in skipped code without a report, as it would not run there.
void refuse_call() {
  if (block_go()) wrndie(-5, "DEFNEWSCOPE", "No more scopes available");
  lcomnd.inline_pending = false;
  drop_call_list();
}

void list_all_levels() {
  for (I8 l = defpool.depth; l >= 1; --l)
    if (defpool.head[3][l] != 0) defcdump(defpool.head[3][l], true, l, 3, "");
}

// A CALL read back from the loop buffer: the buffer holds what the first
// reading read (name, declaration, call list, body and the closing marker),
// so only the scope and the two lists are made again.
void call_replay() {
  // A refused first reading recorded only the name and the call list.
  if (defpool.depth >= MXSCOPE) {
    nextw2("PROCEDURE-NAME=");
    refuse_call();
    return;
  }
  const bool inl = lcomnd.inline_pending;
  lcomnd.inline_pending = false;
  defnewscope();
  const I8 scope = defpool.depth;
  if (inl) defpool.mark[scope] = 1;
  auto fail = [](bool paren) {
    if (paren) outln(" %PROCEDURE-ERR: ( expected but not found.");
    lcomnd.qerror = true;
    wrndie(-5, "PROCEDURE", "procedure expansion failed.");
  };
  bool abort = false, error = false;
  nextw2("PROCEDURE-NAME=");
  nextw2("PROC-DECLARATION>");
  if (!defisword('(')) return fail(true);
  defpool.setscope = defpool.tagscope = scope;
  defmacset(abort, error, 5);
  if (error) return fail(false);
  if (abort) return;
  nextw2("PROC-INVOCATION>");
  if (!defisword('(')) return fail(true);
  defpool.tagscope = std::max<I8>(scope - 1, 1);
  defmacset(abort, error, 4);
  if (error) return fail(false);
  if (defpool.mark[scope] == 1) defpool.mark[scope] = 2;
}

}  // namespace

void defprocset(bool& error) {
  error = false;
  const bool amp = parstate.ampsubst, subst = lcomnd.subst, upcase = lcomnd.upcase;
  parstate.ampsubst = false;
  lcomnd.subst = false;
  lcomnd.upcase = false;
  I8 rec = 0;
  defnewrec(rec);
  if (rec == 0) {
    error = true;
  } else {
    defsetname(rec, curwd().substr(0, sz(VARMAX)));
    defnextw2(5);
    if (!defisword('(')) {
      outln(" %PROCEDURE-ERR: ( expected but not found.");
      error = true;
    } else {
      I8 cur = rec;
      const bool ok = read_declaration(rec, cur);
      const std::string rest(rest_of_line());
      skip_rest_of_line();
      I8 body = cur;
      if (!ok || !add_piece(cur, blank(rest) ? std::string_view() : std::string_view(rest), "BODY")) {
        error = true;
      } else {
        body = cur;
        read_body(body, cur);
        if (defpool.vallen[body] == 0 && defpool.cont[body] == 0) defsetvalue(body, " ");
      }
    }
    if (error) {
      deffreerec(rec, true);
    } else {
      // A file that ended inside the body has closed its scope already.
      if (defpool.setscope > defpool.depth) defgetssc(defpool.setscope, defpool.depth);
      I8 level = 1;
      defgetssc(level, defpool.setscope);
      if (wrn_above(9)) defcdump(rec, false, level, 3, "");
      std::string name(defname(rec));
      I8 len = static_cast<I8>(name.size()), lev = defpool.setscope, old = 0;
      bool found = false, partial = false;
      deffindrec(name, len, lev, 3, true, found, old, partial, true);
      definsrec(rec, defpool.setscope, 3);
    }
  }
  parstate.ampsubst = amp;
  lcomnd.subst = subst;
  lcomnd.upcase = upcase;
}

void defprocinv(bool& abort, bool& error) {
  abort = false;
  error = false;
  const std::string name(curwd());
  I8 len = static_cast<I8>(name.size()), lev = defpool.depth, rec = 0;
  bool found = false, partial = false;
  deffindrec(name, len, lev, 3, false, found, rec, partial, false);
  if (!found || partial) return;
  if (defpool.depth >= MXSCOPE) {
    refuse_call();
    error = true;
    return;
  }
  std::string rest(rest_of_line());
  if (rest.empty()) rest.push_back(' ');
  cut_recorded_line();
  if (defpushline(rest, 1) == 0 || defpushline("", 1) == 0) {
    error = true;
    return;
  }
  defsubexpa(1, 0, rec, false, false, false, 1, false, false, DefFlags{});
  skip_rest_of_line();
  const bool inl = lcomnd.inline_pending;
  lcomnd.inline_pending = false;
  defnewscope();
  const I8 scope = defpool.depth;
  if (inl) defpool.mark[scope] = 1;
  bool e = false, a = false;
  nextw2("PROC-DECLARATION>");
  if (!defisword('(')) {
    outln(" %PROCEDURE-ERR: ( expected but not found.");
    error = true;
  } else {
    defpool.setscope = defpool.tagscope = scope;
    defmacset(a, e, 5);
    abort = a;
    error = e;
  }
  if (!error) {
    nextw2("PROC-INVOCATION>");
    if (!defisword('(')) {
      outln(" %PROCEDURE-ERR: ( expected but not found.");
      error = true;
    } else {
      defpool.setscope = scope;
      defpool.tagscope = std::max<I8>(scope - 1, 1);
      defmacset(a, e, 4);
      abort = abort || a;
      error = e;
    }
  }
  if (!abort && !error) {
    // The body takes the place of the call list; the rest of the line follows
    // the closing marker, back in the caller's scope.
    cut_recorded_line();
    if (defpushline(comlyn(), 1) != 0) defsubexpa(1, comand.compos - 1, rec, false, false, false, 2, false, false, DefFlags{});
    if (defpool.mark[scope] == 1) defpool.mark[scope] = 2;
  } else if (defpool.depth == scope && scope > 1) {
    defkilscope();
  }
  skip_rest_of_line();
}

void defprocstmt() {
  nextw2("PROCEDURE-NAME=");
  if (curwd().starts_with('?')) {
    defvardump(curwd(), 2, 3);
    return;
  }
  defgetssc(defpool.setscope, defpool.depth);
  bool error = false;
  defprocset(error);
}

void defcallstmt() {
  if (lcomnd.recorded[std::clamp<I8>(comand.nstrm, 0, MXSTRM)] && comand.bufrd < comand.bufwr) {
    call_replay();
    return;
  }
  nextw2("PROCEDURE-NAME=");
  if (curwd().starts_with('?')) {
    list_all_levels();
    return;
  }
  defpool.setscope = defpool.tagscope = defpool.depth;
  bool abort = false, error = false;
  defprocinv(abort, error);
}

void miscom_procedure(std::string_view) { defprocstmt(); }
void miscom_call(std::string_view) { defcallstmt(); }

}  // namespace qvx
