/*
 * Turns a string into the command stream that the tokenizer reads. feed closes leftover units,
 * resets the parser, writes the text to a scratch file, opens it and makes its unit stream level
 * 1; all_words then drains that stream. Units and parser records are global, so feed has to come
 * before the first word is read and replaces whatever stream was in use.
 */
#include "fixture.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx_test {

using namespace qvx;

namespace {
constexpr I8 UNIT = 30;

std::filesystem::path scratch_dir() {
  // Created once, on first use; the process id in the name keeps test programs running at the same
  // time apart.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qvx_unit_core_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}
}  // namespace

std::string scratch_file(const std::string& name, const std::string& text) {
  const auto path = scratch_dir() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

void feed(const std::string& text) {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    initial = true;
  }
  // Also frees UNIT, which the previous call left open.
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  iniprs();
  const std::string path = scratch_file("stream.inp", text);
  vopen(UNIT, path, "FORMATTED", "READ", err);
  ASSERT_EQ(err, 0);
  comand.istrm[1] = UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
}

std::vector<std::string> all_words() {
  std::vector<std::string> out;
  testing::internal::CaptureStdout();
  // The bound ends the loop even if end of input is never flagged.
  for (int guard = 0; guard < 1000; ++guard) {
    nextwd("T>");
    if (lcomnd.qeof) break;
    out.push_back((wdquoted() ? "q:" : "") + std::string(curwd()));
  }
  testing::internal::GetCapturedStdout();
  return out;
}

}  // namespace qvx_test
