/*
 * Keeps the stack of open statement blocks in the comand and ccomnd records, indexed from 1 by
 * comand.nend. pusend opens a level, pusact changes its action, and chkend takes the words a
 * handler did not use and closes the level at END. An END LOOP whose action is GO goes through
 * bacend, which pops the level and moves the reader back to the word saved by pusend, so that the
 * statement is read again and can open its level anew.
 */
#include "engine/core/endstack.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"

namespace qvx {

namespace {

std::string_view trimmed(const char* s, std::size_t n) {
  std::string_view v(s, n);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// Actions are four characters without a terminating null, so act must supply all four bytes,
// blanks included.
bool act_is(I8 level, const char* act) { return std::memcmp(ccomnd.endact[level], act, 4) == 0; }

void set_act(I8 level, std::string_view act) {
  char a[4] = {' ', ' ', ' ', ' '};
  std::memcpy(a, act.data(), std::min<std::size_t>(act.size(), 4));
  std::memcpy(ccomnd.endact[level], a, 4);
}

// END IF: the IF level closes only when IF follows END on the same line.
void end_if(std::string_view prompt, bool done) {
  // Cleared first, so that a set flag after nextwd means this read moved to another line. That
  // word is then put back and the level stays open.
  lcomnd.newline = false;
  nextwd(prompt);
  if (lcomnd.newline) {
    savewd();
  } else if (wdn("IF", 2)) {
    --comand.nend;
  } else if (done) {
    savewd();
  } else {
    dsperr(prompt, "END IF expected");
  }
}

void end_loop(std::string_view prompt, bool done) {
  nextwd(prompt);
  if (!wdn("LOOP", 4)) {
    if (done) {
      savewd();
    } else {
      dsperr(prompt, "END LOOP expected");
    }
    return;
  }
  nextwd("LOOP-label=");
  // A wrong label still pops the level but does not replay it, so the loop ends after this pass.
  if (!wdn(std::string_view(ccomnd.endlab[comand.nend], 4), 4)) {
    dsperr(prompt, "wrong LOOP-label");
    --comand.nend;
  } else if (act_is(comand.nend, "GO  ")) {
    // bacend pops the level itself; a decrement here would remove the enclosing one too.
    bacend(prompt);
  } else if (act_is(comand.nend, "SKIP")) {
    --comand.nend;
  }
}

}  // namespace

void pusend(std::string_view prompt) {
  if (comand.nend >= ENDMAX) {
    // Overwriting the innermost level would run the rest of the script in the
    // wrong block; the run stops whatever the abort level.
    wrndie(-5, "PUSEND", "exceeded ENDMAX (COMAND) parameter --> recompile program");
    die();
  }
  const I8 lev = ++comand.nend;
  std::memset(ccomnd.endprm[lev], ' ', PRMLEN);
  std::memcpy(ccomnd.endprm[lev], prompt.data(), std::min<std::size_t>(prompt.size(), PRMLEN));
  // Steps back over the current word: compos 10 with wdlen 4 saves 6, and bacend resumes there.
  comand.endpos[lev] = comand.compos - comand.wdlen;
  comand.endrd[lev] = comand.bufrd;
  comand.endint[lev] = 0;
  std::memcpy(ccomnd.endlab[lev], "MAIN", 4);
  // A level under SKIP or SCAN starts as SKIP, so blocks nested in a branch that is not running
  // stay idle.
  set_act(lev, lev == 1 || act_is(lev - 1, "GO  ") ? "GO  " : "SKIP");
}

void pusact(std::string_view act) {
  const I8 lev = comand.nend;
  if (lev < 1) return;
  // An outer level that is not running wins: asking for GO at level 3 while level 2 is SKIP stores
  // SKIP.
  if (lev == 1 || act_is(lev - 1, "GO  ")) {
    set_act(lev, act);
  } else {
    set_act(lev, "SKIP");
  }
}

void chkend(std::string_view prompt, bool& done) {
  if (lcomnd.qeof) {
    // End of input ends the handler without popping, so the level remains for priend to list.
    done = true;
    dsperr(prompt, "EOF encountered");
  } else if (wdn("END", 4)) {
    // The innermost prompt selects the closing rule. IF and LOOP leave done unchanged, since the
    // statement around them goes on reading.
    const std::string_view kind = end_prompt();
    if (kind == "IF") {
      end_if(prompt, done);
    } else if (kind == "LOOP") {
      end_loop(prompt, done);
    } else {
      done = true;
      --comand.nend;
    }
  } else if (!done) {
    dsperr(prompt, "unrecognized command");
  }
  if (comand.nend < 0) dsperr(prompt, "END stack underflow");
}

void bacend(std::string_view prompt) {
  const I8 lev = comand.nend;
  const I8 oldr = comand.bufrd;
  comand.bufrd = comand.endrd[lev];
  // Record numbers map to slots from 0: BUFMAX + 1 gives k = 0 and bufslot 1. The second modulo
  // keeps k from going negative when bufrd is below 1.
  const I8 k = ((comand.bufrd - 1) % BUFMAX + BUFMAX) % BUFMAX;
  comand.bufslot = k + 1;
  if (oldr - comand.bufrd > BUFMAX - 1) {
    outln(" %BACEND-ERR: loop too long.  Shorten loop or recompile");
    wrndie(-5, "BACEND", "exceeded BUFMAX (COMAND) parameter --> recompile program");
    // The ring no longer holds the start of the loop: replaying it would run
    // other lines of the script, so the run stops whatever the abort level.
    die();
  }
  const I8 n = std::clamp<I8>(loopbuf.len[k], 0, LINMAX);
  std::memcpy(ccomnd.comlyn, loopbuf.line[k], static_cast<std::size_t>(n));
  comand.comlen = n;
  --comand.nend;
  comand.compos = comand.endpos[lev];
  doecho(prompt, comlyn(), false, false);
}

void priend() {
  const I8 n = comand.nend;
  if (n > 0) {
    outln(" PRIEND: " + fI(n, 4) + " levels not terminated");
    for (I8 lev = 1; lev <= std::min<I8>(n, ENDMAX); ++lev) {
      outln("             LEVEL=" + fI(lev, 4) + " KEY=" + std::string(ccomnd.endprm[lev], PRMLEN) +
            " ACTION=" + std::string(ccomnd.endact[lev], 4));
    }
  } else if (n < 0) {
    outln(" %PRIEND-ERR: level underflow. LEVEL=" + fI(n, 4));
  }
}

void consume_block(std::string_view prompt) {
  pusend(prompt);
  while (!lcomnd.done) {
    nextwd(prompt);
    if (lcomnd.qeof || wdn("END", 4)) chkend(prompt, lcomnd.done);
  }
  // The flag is shared by nested handlers; left set, it would end the enclosing statement's loop
  // as well.
  lcomnd.done = false;
}

bool block_go() { return comand.nend < 1 || act_is(comand.nend, "GO  "); }

std::string_view end_prompt() {
  if (comand.nend < 1 || comand.nend > ENDMAX) return {};
  return trimmed(ccomnd.endprm[comand.nend], PRMLEN);
}

}  // namespace qvx
