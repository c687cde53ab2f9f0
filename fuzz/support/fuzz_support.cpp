#include "fuzz/support/fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/app/modules.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"

namespace qvx_fuzz {

using namespace qvx;

namespace {

constexpr I8 STREAM_UNIT = 30;

const std::string& stream_path() {
  // One file per process: libFuzzer's -jobs/-fork runs several at once.
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qvx_fuzz_" + std::to_string(::getpid()) + ".inp";
  }();
  return path;
}

}  // namespace

void engine_once() {
  static bool done = false;
  if (done) return;
  done = true;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  inithp();
  install_engine();
  std::atexit([] { ::unlink(stream_path().c_str()); });
}

void open_stream(std::string_view text) {
  // Units a previous input left open (a file it opened, an inclusion cut
  // short) would otherwise pile up until the unit table is full.
  I8 err = 0;
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
  std::ofstream(stream_path(), std::ios::binary | std::ios::trunc).write(text.data(),
                                                                         static_cast<std::streamsize>(text.size()));
  iniprs();
  timer = Timer{};
  timer.bomlev = -6;
  timer.wrnlev = 5;
  vopen(STREAM_UNIT, stream_path(), "FORMATTED", "READ", err);
  if (err != 0) std::abort();  // the scratch file must open: anything else hides every input
  comand.istrm[1] = STREAM_UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
}

void close_stream() {
  I8 err = 0;
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
}

}  // namespace qvx_fuzz
