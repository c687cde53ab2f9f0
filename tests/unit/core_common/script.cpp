#include "script.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx_test {

using namespace qvx;

namespace {
constexpr I8 UNIT = 30;

std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qvx_unit_common_" + std::to_string(::getpid()));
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

void start(const std::string& text) {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    initial = true;
  }
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  iniprs();
  timer = Timer{};
  title = Title{};
  declar_st("QVX_VERSION", "1.3");  // declared by the main program's start-up
  const std::string path = scratch_file("stream.inp", text);
  vopen(UNIT, path, "FORMATTED", "READ", err);
  ASSERT_EQ(err, 0);
  comand.istrm[1] = UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
  pusend("DURurure>");
}

Run loop() {
  Run r;
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 1000000; ++guard) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom("DURurure>", used);
    if (used) continue;
    // END closes IF and loop levels; the main program would report the rest.
    if (wd4("END")) {
      bool done = false;
      chkend("DURurure>", done);
    } else {
      r.unknown.emplace_back(curwd());
    }
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

Run run(const std::string& text) {
  start(text);
  return loop();
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace qvx_test
