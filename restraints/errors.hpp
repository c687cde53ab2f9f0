#pragma once
#include <stdexcept>
#include <string>

namespace vorlane::restraints {

// Exit statuses of the program.
inline constexpr int kStatusReported = 1;       // an error the program reports itself
inline constexpr int kStatusUsage = 2;          // any command-line error
inline constexpr int kStatusUnrecoverable = 101;

// Ends the run: caught once in run_main, which prints the message on standard
// error and returns the status. Throwing instead of calling exit() lets
// destructors run and keeps the library testable.
struct ExitError : std::runtime_error {
  int status;
  ExitError(int s, const std::string& message) : std::runtime_error(message), status(s) {}
};

[[noreturn]] inline void fail(int status, const std::string& message) { throw ExitError(status, message); }

// An unrecoverable error: the diagnostic carries the description.
[[noreturn]] inline void fail_unrecoverable(const std::string& description) {
  fail(kStatusUnrecoverable, "Error: " + description);
}

}  // namespace vorlane::restraints
