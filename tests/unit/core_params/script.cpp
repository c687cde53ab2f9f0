#include "script.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/endstack.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/paramsub.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace par_test {

using namespace qvx;

namespace {
constexpr I8 UNIT = 30;

std::filesystem::path dir() {
  static const std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / ("qvx_unit_params_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}
}  // namespace

std::string scratch(const std::string& name, const std::string& text) {
  const auto path = dir() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

Run run(const std::string& text) {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    initial = true;
  }
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  iniprs();
  parstate = ParState{};
  timer = Timer{};
  timer.bomlev = -6;  // errors are reported and the run goes on
  title = Title{};
  vopen(UNIT, scratch("stream.inp", text), "FORMATTED", "READ", err);
  EXPECT_EQ(err, 0);
  comand.istrm[1] = UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
  std::filesystem::current_path(dir());
  Run r;
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 100000; ++guard) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom("DURurure>", used);
    if (used) continue;
    if (wd4("END")) {
      bool done = false;
      chkend("DURurure>", done);
    } else {
      r.unknown += std::string(curwd()) + "\n";
    }
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace par_test
