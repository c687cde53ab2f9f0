#include "fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/endstack.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/records.hpp"
#include "engine/core/rwt.hpp"
#include "engine/core/title.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/core/modules.hpp"
#include "engine/structure/store.hpp"

namespace qvx_test {

using namespace qvx;

namespace {
std::filesystem::path scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qvx_unit_structure_" + std::to_string(::getpid()));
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

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

std::string run(const std::string& text) {
  static bool initial = false;
  I8 err = 0;
  if (!initial) {
    vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
    inithp();
    initial = true;
  }
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  iniprs();
  timer = Timer{};
  title = Title{};
  std::filesystem::current_path(scratch_dir());
  const std::string path = scratch_file("stream.inp", text);
  vopen(30, path, "FORMATTED", "READ", err);
  EXPECT_EQ(err, 0);
  comand.istrm[1] = 30;
  lcomnd.interactive = false;
  lcomnd.echo = false;
  pusend("DURurure>");
  testing::internal::CaptureStdout();
  for (int guard = 0; guard < 100000; ++guard) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    bool used = false;
    miscom("DURurure>", used);
    if (used) continue;
    if (wd4("STRU")) mtfprs();
    else if (wd4("WRIT")) writt();
    else if (wd4("END")) {
      bool done = false;
      chkend("DURurure>", done);
    }
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace qvx_test
