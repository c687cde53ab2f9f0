/*
 * Runs the engine from start-up through the statement loop to the closing steps, which qvx_main
 * calls in that order. Each pass of the loop reads a word and offers it to miscom, then to the
 * modules' statements, then to the STOP and END handling. engine_reset rebuilds the records
 * without the self-tests, and run_statements enters the same loop again. These paths share the
 * global records, above all lcomnd.done, which ends a loop once it is true.
 */
#include "engine/app/main_program.hpp"

#include <exception>
#include <new>
#include <string>

#include "engine/app/modules.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/reset.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/fft_selftest.hpp"
#include "engine/xray/search/orientation_grid.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "DURurure>";

// A negative length would convert to a huge size_t, so it gives an empty string.
std::string field(const char* s, I8 len) { return std::string(s, static_cast<std::size_t>(len > 0 ? len : 0)); }

// The text must not be longer than width, or the unsigned subtraction wraps. An odd blank goes to
// the right: 11 characters in 58 get 23 blanks before and 24 after.
std::string centred(std::string_view text, std::size_t width) {
  const std::size_t left = (width - text.size()) / 2;
  return std::string(left, ' ') + std::string(text) + std::string(width - left - text.size(), ' ');
}

void qvxheader() {
  const std::string pad(10, ' ');
  const std::string eq = pad + std::string(60, '=');
  const std::string bar = pad + "|" + std::string(58, ' ') + "|";
  char host[32], sys[14], user[12], tim[8], dat[11], bits[20];
  I8 lh = 0, ls = 0, lu = 0, lt = 0, ld = 0, lb = 0, psz = 0;
  vhostname(host, 32, lh);
  getsys(sys, 14, ls);
  getnam(user, 12, lu);
  vtime(tim, 8, lt);
  vdate(dat, 11, ld);
  qvxqptrsz(psz);
  encodi(8 * psz, bits, 20, lb);
  outln(eq);
  outln(bar);
  outln(pad + "|" + centred("Quvexa (QVX)", 58) + "|");
  outln(pad + "|" + centred("DURurure", 58) + "|");
  outln(bar);
  outln(eq);
  outln(pad + " Version: 1.3 at patch level U");
  outln(pad + " Special release with radius-of-gyration, paramagnetic");
  outln(pad + std::string(9, ' ') + " and Z restraints");
  outln(eq);
  outln(pad + " Running on machine: " + field(host, lh) + " (" + field(sys, ls) + "," + field(bits, lb) + "-bit)");
  outln(pad + " Program started by: " + field(user, lu));
  outln(pad + " Program started at: " + field(tim, 8) + " on " + field(dat, 11));
  outln(eq);
  outln(" ");
}

// Numerical self-test: the rotation-search sampler must count 393 orientations
// of the quasi-orthogonal grid over 360 x 90 x 720 degrees at 30 degrees.
void vfynum() {
  I8 nr = 0, n2 = 0;
  R8 t1a = 0, t1b = 360, t2a = 0, t2b = 90, t3a = 0, t3b = 720;
  makthe("SCAN", nr, 0, "LATT", false, t1a, t1b, t2a, t2b, t3a, t3b, 30.0, nullptr, nullptr, nullptr, nullptr,
         n2, nullptr);
  if (nr != 393) {
    outln(" Fatal Error: test of numerical function failed");
    faqdie();
  }
}

// The heap's self-test runs once per process: a reset inside it skips it, as
// it skips the other self-tests.
void start_heap(bool selftest) {
  cinist(0);
  inithp();
  if (!selftest) return;
  I8 err = 0;
  heapvfy(err);
  if (err != 0) {
    wrndie(-5, "HEAPVFY", "FATAL INTERNAL ERROR.");
    die();
  }
  // Initialised a second time, so the engine does not start on the heap the self-test has used.
  inithp();
}

// Every record in its start-up state; nothing printed.
void initialise(bool selftest) {
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  start_heap(selftest);
  iniprs();
  declar("QVX_VERSION", "ST", "1.3", C8{}, 0.0);
  declar("QVX_PATCH", "ST", "U", C8{}, 0.0);
  setfpeps();
  start_modules();
  // Set after start_modules, so these values replace any that a module's start-up gave the same
  // fields.
  comand.junit = -1;
  ccseed.seed = 314159.0;
  timer.wrnlev = 5;
  timer.bomlev = 0;
  comand.dunit = 6;
  comand.punit = 6;
  vintim();
  timer.timer = 0;
}

void startup() {
  // Installed before anything else, so the handlers are in place during the self-tests too.
  install_signal_handlers();
  initialise(true);
  qvxheader();
  vfyfft();
  vfynum();
  outln(" ");
  pusend(PROMPT);
  lcomnd.done = false;
}

// The first record's statement whose key the word has.
bool dispatch() {
  // The order of the modules and of their statements matters: when a word fits two keys, the first
  // one takes it.
  for (const Module* m : engine_modules()) {
    for (const Statement& st : m->statements) {
      if (!wdn(st.key, st.n)) continue;
      // A statement without a handler still counts as found, so its word is reported by
      // not_available and does not go on to the STOP and END handling.
      if (st.handler) st.handler();
      else not_available(st.keyword);
      return true;
    }
  }
  return false;
}

void statement_loop() {
  while (!lcomnd.done) {
    nextwd(PROMPT);
    bool used = false;
    miscom(PROMPT, used);
    if (used) continue;
    if (dispatch()) continue;
    // Tested only after miscom and the modules have declined the word. The end of the input closes
    // the loop just as STOP does.
    if (wd4("STOP") || lcomnd.qeof) {
      --comand.nend;
      lcomnd.done = true;
      break;
    }
    chkend(PROMPT, lcomnd.done);
    // An END that chkend accepts would finish this loop, which only STOP may do. nend is raised
    // again and done cleared, so reading goes on after the message.
    if (lcomnd.done) {
      outln(" %QVX-ERR: \"END\" not allowed. \"STOP\" terminates program");
      ++comand.nend;
      lcomnd.done = false;
    }
  }
}

void close_units() {
  for (I8 u = 1; u <= MAXUNIT; ++u) {
    char name[VARMAX];
    // The query gets a copy of the unit number, so it cannot disturb the loop counter.
    I8 namelen = 0, unit = u;
    bool opened = false, formatted = false, write = false;
    vinqre("UNIT", name, VARMAX, namelen, opened, formatted, write, unit);
    I8 err = 0;
    if (opened) vclose(u, "KEEP", err);
  }
}

void shutdown() {
  // The modules end first, so the calls below work on the state they leave; prfinal waits until
  // the units are closed.
  end_modules();
  pristk();
  prinhp();
  priend();
  close_units();
  prfinal();
}

}  // namespace

// The modules are reset ahead of the core, and a module without a reset hook is skipped.
// initialise then sets the start-up values again, with no header and no new signal handlers.
void engine_reset() {
  for (const Module* m : engine_modules())
    if (m->reset) m->reset();
  core_reset();
  initialise(false);
}

// The loop can only be left with lcomnd.done true, and it is still true on return. A statement
// loop further out therefore ends as well, unless the caller clears it.
void run_statements() {
  pusend(PROMPT);
  lcomnd.done = false;
  statement_loop();
}

int qvx_main(int, char**) {
  // An exception that escapes a statement ends the run like any fatal error:
  // the message, the end-of-run block and status 1, never an abort.
  try {
    startup();
    statement_loop();
    shutdown();
  } catch (const std::bad_alloc&) {
    outln(" %QVX-ERR: not enough memory");
    die();
  } catch (const std::exception& e) {
    outln(std::string(" %QVX-ERR: internal error: ") + e.what());
    die();
  }
  qvx_exit(0);
}

}  // namespace qvx
