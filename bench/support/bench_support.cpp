/*
 * Hands command text to the engine as a file on stream unit 30, adds atoms to a synthetic chain,
 * and mutes standard output by swapping descriptor 1. Text passes from feed_lines through feed to
 * open_stream, which makes sure the output unit is open before it touches the stream. The state
 * lives in the engine's global records, so a new feed replaces the previous stream.
 */
#include "bench_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/app/modules.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"

namespace qvx_bench {

using namespace qvx;

namespace {
constexpr I8 STREAM_UNIT = 30;

std::string scratch_path() {
  static const std::string path = scratch_file("feed.inp");
  return path;
}

// The output unit, opened once per process before any other unit is touched.
void open_output() {
  static bool initial = false;
  if (initial) return;
  I8 err = 0;
  vopen(0, "$$INITIAL$$", "FORMATTED", "WRITE", err);
  install_engine();
  initial = true;
}
}  // namespace

void open_stream(const std::string& path) {
  open_output();
  I8 err = 0;
  iniprs();
  vclose(STREAM_UNIT, "KEEP", err);
  vopen(STREAM_UNIT, path, "FORMATTED", "READ", err);
  comand.istrm[1] = STREAM_UNIT;
  lcomnd.interactive = false;
  lcomnd.echo = false;
}

void feed(const std::string& text) {
  // Close the stream before the file under it is rewritten.
  open_output();
  I8 err = 0;
  vclose(STREAM_UNIT, "KEEP", err);
  std::ofstream(scratch_path()) << text;
  open_stream(scratch_path());
}

void feed_lines(const std::string& text, int copies) {
  std::string all;
  all.reserve((text.size() + 1) * static_cast<std::size_t>(copies));
  for (int k = 0; k < copies; ++k) all += text + "\n";
  feed(all);
}

void chain_atom(I8 i) {
  static const char* names[RESIDUE_ATOMS] = {"N", "H", "CA", "HA", "CB", "HB1", "HB2", "C", "O", "OXT"};
  // Atom 11 gives r = 1, k = 0, the N of residue 2 in S000; atom 100,001 gives r = 10,000, which
  // starts S001 at residue 1 again.
  const I8 r = (i - 1) / RESIDUE_ATOMS, k = (i - 1) % RESIDUE_ATOMS;
  char seg[24], res[24];  // room for any I8, so no truncation
  std::snprintf(seg, sizeof seg, "S%03lld", static_cast<long long>(r / 10000));
  std::snprintf(res, sizeof res, "%lld", static_cast<long long>(r % 10000 + 1));
  cmtf.SEGID[i].set(seg);
  cmtf.RESID[i].set(res);
  cmtf.NAME[i].set(names[k]);
  cmtf.CHEMICAL[i].set(names[k]);
  mtf.MASS[i] = names[k][0] == 'H' ? 1.008 : 12.011;
  if (k > 0) {
    ++imtf.NBOND;
    imtf.BOND1[imtf.NBOND] = i - 1;
    imtf.BOND2[imtf.NBOND] = i;
  } else {
    // The base is the atom number before the group's first: atom 11 stores 10. Counters only grow,
    // so call once per atom, in ascending order.
    imtf.GROUPBASE[++imtf.NGRP] = i - 1;
  }
}

Quiet::Quiet() : saved_(::dup(1)) {
  // Text buffered earlier must reach the real output before descriptor 1 changes.
  std::fflush(stdout);
  std::FILE* null = std::fopen("/dev/null", "w");
  ::dup2(::fileno(null), 1);
  std::fclose(null);
}

Quiet::~Quiet() {
  // Flushed while descriptor 1 is still /dev/null, or the muted text would appear after the
  // restore.
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
}

}  // namespace qvx_bench
