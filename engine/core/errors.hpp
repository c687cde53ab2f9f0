#pragma once
// Error reporting and the fatal stop. Every message line is built completely
// and written with one call (standard output is unbuffered, so a line is never
// interleaved with the output of a shell command or another process).
//
// Levels of wrndie: -5 fatal, -4..0 errors, 1..10 warnings. A call returns when
// the level is above the abort level, or in interactive mode; otherwise the
// run ends through die().
//
// Exit status: 0 normal end, 1 fatal stop (die and every path that ends a run
// on an error), 2 an input/output error that no statement handles.
#include <string_view>

#include "engine/core/records.hpp"
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr int EXIT_FATAL = 1;
inline constexpr int EXIT_IO = 2;

void wrndie(I8 level, std::string_view routine, std::string_view text);
// Input error pointing at the current word; the 100th of a run is fatal.
void dsperr(std::string_view prompt, std::string_view text);
[[noreturn]] void die();
void prfinal();
void dspcpu(std::string_view label);

// Message-level tests: wrn_above(4) for normal information, 9 and 14 for more.
inline bool wrn_above(I8 n) { return timer.wrnlev > n; }

// One line to standard output, written once.
void outln(std::string_view line);
// One formatted record to a unit (6 and the display/print units included);
// false on a write error.
bool unitln(I8 unit, std::string_view line);
// An input/output error that no statement handles: diagnostic on standard
// error, exit status 2.
[[noreturn]] void io_abort(std::string_view diag);

// Fatal signals (segmentation fault, bus error, abort, illegal instruction,
// floating-point trap) write the signal's name and a backtrace to standard
// error and are raised again. Floating-point exceptions stay masked.
void install_signal_handlers();

// Ends the process with the given status after flushing standard output;
// the only exit of the engine (die, io_abort and the normal end use it).
// Where the engine runs inside another program (the fuzz target of command
// streams), stop_by_exception(true) makes it throw EngineStop instead, so
// that the caller regains control and resets the engine.
[[noreturn]] void qvx_exit(int status);
struct EngineStop {
  int status;
};
void stop_by_exception(bool on);

}  // namespace qvx
