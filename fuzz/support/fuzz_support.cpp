#include "fuzz/support/fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/app/main_program.hpp"
#include "engine/app/modules.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"

// A request larger than the address sanitizer serves (a terabyte) must come
// back as a null pointer, as it does from the system allocator, so that the
// engine's heap refuses it with its own "not enough memory" stop. A request
// that is served and then used beyond the fuzzer's memory limit is still
// reported.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace qvx_fuzz {

using namespace qvx;

namespace {

constexpr I8 STREAM_UNIT = 30;
// The fuzzer stops a process at 2 GB of resident memory and at any single
// request of that size (-rss_limit_mb in scripts/run-fuzz); the engine's
// records and the sanitizer's quarantine take several hundred megabytes, and
// a map or mask file is staged beside the heap, so the engine is given 512 MB
// and a size from an input beyond it meets the engine's own refusal, as it
// would on a machine with that memory.
constexpr I8 MEMORY_BUDGET = I8{1} << 29;
constexpr I8 WORD_BUDGET = 20000;

// One folder per process: libFuzzer's -jobs/-fork runs several at once. The
// name is never destroyed, so that the exit handler that removes the folder
// can still read it.
const std::string& scratch_dir() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* d = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/qvx_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

bool listing() { return std::getenv("QVX_FUZZ_LISTING") != nullptr; }

void output_to_null() {
  if (listing()) return;
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
}

// Once per process, for every kind of target: the output (unless a listing
// is wanted) and the engine's memory budget.
void process_once() {
  output_to_null();
  limit_heap_bytes(MEMORY_BUDGET);
}

// The engine writes standard output unbuffered, a system call per line; while
// that goes to /dev/null a buffer spares the calls. Every start-up of the
// engine makes it unbuffered again, so this follows each one.
void buffer_output() {
  if (!listing()) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16);
}

// The stream file as stream level 1; a scratch file that does not open
// would hide every input.
void open_level1(std::string_view text) {
  I8 err = 0;
  vopen(STREAM_UNIT, scratch_file("stream.inp", text), "FORMATTED", "READ", err);
  if (err != 0) std::abort();
  comand.istrm[1] = STREAM_UNIT;
  lcomnd.interactive = false;
}

}  // namespace

std::string scratch_file(std::string_view name, std::string_view bytes) {
  const std::string path = scratch_dir() + "/" + std::string(name);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void engine_once() {
  static bool done = false;
  if (done) return;
  done = true;
  process_once();
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  buffer_output();
  inithp();
  install_engine();
}

void open_stream(std::string_view text) {
  // Units a previous input left open (a file it opened, an inclusion cut
  // short) would otherwise pile up until the unit table is full.
  close_stream();
  iniprs();
  timer = Timer{};
  timer.bomlev = -6;
  timer.wrnlev = 5;
  open_level1(text);
  lcomnd.echo = false;
}

void close_stream() {
  I8 err = 0;
  for (I8 u = 7; u <= MAXUNIT; ++u) vclose(u, "KEEP", err);
}

void run_script(std::string_view text, void (*prepare)()) {
  // The reset follows each input rather than preceding it: an input then
  // frees all that it allocated, and the fuzzer, which counts the
  // allocations of each input, has no leak to look for.
  static const bool started = (process_once(), stop_by_exception(true), engine_reset(), buffer_output(), true);
  (void)started;
  try {
    allow_shell(false);
    if (prepare) prepare();
    open_level1(text);
    limit_words(WORD_BUDGET);
    run_statements();
  } catch (const EngineStop&) {
    // The script's STOP, its fatal stop or the end of its budget.
  }
  limit_words(0);
  engine_reset();
  buffer_output();
}

void small_structure() {
  struct Atom {
    const char *seg, *res, *resname, *name;
    R8 mass, x, y, z;
  };
  static constexpr Atom atoms[] = {
      {"P", "1", "ALA", "N", 14.007, 0.0, 0.0, 0.0},     {"P", "1", "ALA", "HN", 1.008, -0.9, 0.4, 0.0},
      {"P", "1", "ALA", "CA", 12.011, 1.45, 0.0, 0.0},   {"P", "1", "ALA", "HA", 1.008, 1.8, -1.0, 0.3},
      {"P", "2", "GLY", "N", 14.007, 2.1, 1.2, 0.0},     {"P", "2", "GLY", "HN", 1.008, 1.6, 2.0, 0.2},
      {"P", "2", "GLY", "CA", 12.011, 3.55, 1.3, 0.0},   {"P", "2", "GLY", "HA1", 1.008, 3.9, 2.3, -0.3},
      {"Z", "3", "ZN", "ZN", 65.38, 5.0, 5.0, 5.0},
  };
  I8 i = 0;
  for (const Atom& a : atoms) {
    // One group per residue, as a topology would make them.
    if (i == 0 || cmtf.RESID[i].trimmed() != a.res) imtf.GROUPBASE[++imtf.NGRP] = i;
    ++i;
    cmtf.SEGID[i].set(a.seg);
    cmtf.RESID[i].set(a.res);
    cmtf.RESNAME[i].set(a.resname);
    cmtf.NAME[i].set(a.name);
    cmtf.CHEMICAL[i].set(a.name);
    mtf.MASS[i] = a.mass;
  }
  imtf.NATOM = i;
  imtf.GROUPBASE[imtf.NGRP + 1] = i;
  atmini(1, i);
  i = 0;
  for (const Atom& a : atoms) {
    ++i;
    coord.X[i] = a.x;
    coord.Y[i] = a.y;
    coord.Z[i] = a.z;
  }
}

}  // namespace qvx_fuzz
