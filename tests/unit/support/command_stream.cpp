/*
 * Feeds a string to the engine as command input through a scratch file, then drives the tokenizer
 * over it and captures what is printed. The parser state is rebuilt before the stream is opened,
 * and words are read only after both, an order that feed keeps for its callers. The word readers
 * and symbol lookups work on the engine's global records, so they see whatever the last feed and
 * the statements run since have left there.
 */
#include "command_stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/app/modules.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx_test {

using namespace qvx;

namespace {
constexpr I8 STREAM_UNIT = 30;
constexpr const char* PROMPT = "DURurure>";
}  // namespace

// Removed at exit by the process that made it: a death test's child exits
// through the same destructors and must not take its parent's files along.
struct ScratchDir {
  // Must stay declared before path, whose initializer reads it.
  pid_t owner = ::getpid();
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("qvx_unit_" + std::to_string(owner));
  ScratchDir() {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (::getpid() == owner) std::filesystem::remove_all(path, ec);
  }
};

std::string scratch_dir() {
  // One directory per process: ctest runs each test as its own process, in parallel.
  static const ScratchDir dir;
  return dir.path.string();
}

std::string scratch_file(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::path(scratch_dir()) / name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  // Resuming past the whole match finds "aa" twice in "aaaa", not three times; needle must not be
  // empty, or the position would never advance.
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

void fresh_parser() {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    initial = true;
  }
  // STREAM_UNIT has to lie in this range, so that an earlier stream is closed before open_stream
  // rewrites the same file.
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  install_engine();
  iniprs();
}

void open_stream(const std::string& text) {
  I8 err = 0;
  vopen(STREAM_UNIT, scratch_file("stream.inp", text), "FORMATTED", "READ", err);
  ASSERT_EQ(err, 0);
  comand.istrm[1] = STREAM_UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
}

void feed(const std::string& text) {
  fresh_parser();
  open_stream(text);
}

std::vector<std::string> all_words() {
  std::vector<std::string> out;
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 1000; ++guard) {
    nextwd("T>");
    if (lcomnd.qeof) break;
    out.push_back((wdquoted() ? "q:" : "") + std::string(curwd()));
  }
  testing::internal::GetCapturedStdout();
  return out;
}

std::string statement_loop(const OwnStatements& own, const UnknownWord& unknown, int max_words) {
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < max_words; ++guard) {
    nextwd(PROMPT);
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom(PROMPT, used);
    if (used) continue;
    // An empty own is skipped, since calling an empty std::function throws.
    if (own && own()) continue;
    if (wd4("END")) {
      bool done = false;
      chkend(PROMPT, done);
    } else if (unknown) {
      unknown(std::string(curwd()));
    }
  }
  return testing::internal::GetCapturedStdout();
}

namespace {
bool lookup(std::string& w, R8& r) {
  bool found = false;
  char type[2];
  C8 c{};
  // w is passed on by reference, and symbol_text returns it as the substituted text.
  wdsub(w, found, type, r, c);
  return found;
}
}  // namespace

double symbol_value(const std::string& name) {
  std::string w = "$" + name;
  R8 r = 0;
  return lookup(w, r) ? r : std::nan("");
}

std::string symbol_text(const std::string& name) {
  std::string w = "$" + name;
  R8 r = 0;
  return lookup(w, r) ? w : "<none>";
}

bool has_line(const std::string& out, const std::string& line) {
  // The added leading newline lets the first line match; an unterminated last line does not, so
  // "a\nb" holds "a" but not "b".
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace qvx_test
