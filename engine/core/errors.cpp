/*
 * Reports engine errors and decides whether the run goes on. wrndie weighs its level against
 * timer.bomlev, dsperr marks the offending word and counts input errors, and die prints the
 * closing summary before leaving through qvx_exit. Display lines pass through outln; when that
 * fails, io_abort writes straight to descriptor 2, so a broken standard output cannot lead back
 * into outln. Fatal signals take their own path through fatal_signal, which does not reach
 * qvx_exit.
 */
#include "engine/core/errors.hpp"

#include <execinfo.h>
#include <fenv.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/system.hpp"
#include "engine/core/units.hpp"

namespace qvx {

namespace {

constexpr I8 MAXERR = 100;  // input errors before the run stops

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

const char* mode_line() {
  // The text depends on bomlev alone: -5 and below reads as OFF, exactly 5 as ALL, any other value
  // as NORMAL.
  if (timer.bomlev < -4) return "   (QVX is in mode: SET ABORT=OFF END)";
  if (timer.bomlev == 5) return "   (QVX is in mode: SET ABORT=ALL END)";
  return "   (QVX is in mode: SET ABORT=NORMal END)";
}

// Writes all of s to fd; for the signal handler, so only async-signal-safe calls.
void raw_write(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    // write may accept only part of the buffer, so the loop advances by what was taken. It gives
    // up on an error, as there is nowhere left to report it.
    const ssize_t k = ::write(fd, s, n);
    if (k <= 0) return;
    s += k;
    n -= static_cast<std::size_t>(k);
  }
}
void raw_write(int fd, const char* s) { raw_write(fd, s, std::strlen(s)); }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (floating-point exception)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "fatal signal";
  }
}

extern "C" void fatal_signal(int sig) {
  raw_write(2, "qvx: program received signal ");
  raw_write(2, signal_name(sig));
  raw_write(2, "\nBacktrace:\n");
  // A fixed array on the stack, because the heap may be unusable when the signal arrives; deeper
  // stacks are cut at 64 frames.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, 2);
  // The handler was installed with SA_RESETHAND: the default action ends the process.
  std::raise(sig);
}

}  // namespace

void outln(std::string_view line) {
  if (!uwrite_line(6, line)) io_abort("cannot write to standard output");
}

// For unit 6 a failed write ends the run inside outln, so false can only come from other units,
// whose callers must handle it.
bool unitln(I8 unit, std::string_view line) {
  if (unit == 6) {
    outln(line);
    return true;
  }
  return uwrite_line(unit, line);
}

namespace {
bool throw_on_stop = false;
}  // namespace

void stop_by_exception(bool on) { throw_on_stop = on; }

void qvx_exit(int status) {
  std::fflush(stdout);
  // Throwing unwinds the callers and runs their destructors, whereas std::exit does not destroy
  // their local objects. Both keep the promise not to return.
  if (throw_on_stop) throw EngineStop{status};
  std::exit(status);
}

void io_abort(std::string_view diag) {
  const std::string msg = "qvx: unhandled input/output error: " + std::string(diag) + "\n";
  raw_write(2, msg.data(), msg.size());
  qvx_exit(EXIT_IO);
}

void install_signal_handlers() {
  // Masked floating-point exceptions give IEEE results (Inf, NaN) instead of traps.
  fedisableexcept(FE_ALL_EXCEPT);
  // Load the unwinder now: backtrace() must not allocate inside the handler.
  void* probe[1];
  ::backtrace(probe, 1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fatal_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal unblocked,
  // so the raise at the end of the handler takes effect at once.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
#ifdef __SANITIZE_ADDRESS__
  // The address sanitizer reports these itself, with more to say than a backtrace.
  for (int sig : {SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
#endif
}

void wrndie(I8 level, std::string_view routine, std::string_view text) {
  outln(" %" + std::string(routine) + " error encountered: " + std::string(text));
  outln(mode_line());
  // The message is out before this test, so a tolerated error is still seen. With bomlev 0, level
  // 1 returns while 0 and -5 go on towards the stop; with bomlev -5, only -5 and below do.
  if (level > timer.bomlev) return;
  // Interactive mode returns even for level -5. A caller that cannot continue must call die()
  // itself, as pusend does.
  if (lcomnd.interactive) {
    outln(" WARNING: program encountered a fatal error.");
    outln("    However, in interactive mode, program execution");
    outln("    will continue.  Proceed at your own risk.");
    return;
  }
  const std::string stars = " " + std::string(53, '*');
  outln(stars);
  outln(" ABORT mode will terminate program execution. ");
  outln(stars);
  die();
}

void dsperr(std::string_view prompt, std::string_view text) {
  if (!prompt.empty() && prompt.back() == '>') prompt.remove_suffix(1);
  outln(" %" + std::string(prompt) + "-ERR: " + std::string(text) + ":");
  const I8 s = comand.wdbeg;
  // The clamp keeps the copy below within comlyn when wdend lies outside the line. Columns past
  // comlen stay blank.
  const I8 p = std::clamp<I8>(comand.wdend, 0, LINMAX);
  std::string line(static_cast<std::size_t>(p), ' ');
  const I8 have = std::min<I8>(p, std::max<I8>(comand.comlen, 0));
  std::memcpy(line.data(), ccomnd.comlyn, static_cast<std::size_t>(have));
  std::string marks(static_cast<std::size_t>(p > 1 ? p - 1 : 0), ' ');
  // Columns count from 1 and wdend is not marked: wdbeg 5 and wdend 9 put carets under columns 5
  // to 8.
  for (I8 i = std::max<I8>(s, 1); i <= p - 1; ++i) marks[static_cast<std::size_t>(i - 1)] = '^';
  // Guarantees one caret when the loop marks nothing, as with wdbeg and wdend both 9, where column
  // 8 is marked.
  if (p >= 2) marks[static_cast<std::size_t>(p - 2)] = '^';
  outln(" " + line);
  outln(" " + marks);
  // The equality makes this fire once; if wrndie returns, later errors are still counted but do
  // not raise it again.
  if (++comand.nerror == MAXERR) wrndie(-1, "PARSER", "Encountered too many parsing errors.");
}

void die() {
  outln(" Program will stop immediately.");
  // The summary comes first because qvx_exit does not return. If it cannot be written, outln ends
  // the run with EXIT_IO instead.
  prfinal();
  qvx_exit(EXIT_FATAL);
}

void prfinal() {
  const std::string pad(10, ' ');
  const std::string eq = pad + std::string(60, '=');
  // Neither buffer is relied on to end in a null, so each use passes a length.
  char t[8], d[11];
  I8 tl = 0, dl = 0;
  vtime(t, 8, tl);
  vdate(d, 11, dl);
  R8 cpu = 0.0;
  vcpu(cpu);
  outln(eq);
  outln(pad + " Maximum dynamic memory allocation: " + qryalloc(3, 11) + " bytes");
  outln(pad + " Maximum dynamic memory overhead:   " + qryalloc(-3, 11) + " bytes");
  outln(pad + " Program started at: " + std::string(ccomnd.tstart, 8) + " on " + std::string(ccomnd.dstart, 11));
  outln(pad + " Program stopped at: " + std::string(t, 8) + " on " +
        std::string(trimmed(std::string_view(d, static_cast<std::size_t>(std::min<I8>(dl, 11))))));
  outln(pad + " CPU time used: " + fF(cpu, 12, 4) + " seconds");
  outln(eq);
}

void dspcpu(std::string_view label) {
  R8 cpu = 0.0;
  vcpu(cpu);
  outln(std::string(label) + " CPU=" + fF(cpu, 12, 6) + " sec.");
}

}  // namespace qvx
