// Feeds arbitrary bytes as coordinate records to the COORdinate statement on
// a small structure, and every line to the record parser: a malformed record
// must end in the reader's error, never in a crash or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/endstack.hpp"
#include "engine/structure/coor.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/types.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/store.hpp"
#include "fuzz/support/fuzz_support.hpp"

using namespace qvx;

namespace {

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  qvx_fuzz::engine_once();
  const char* ids[3][4] = {{"P", "1", "ALA", "N"}, {"P", "1", "ALA", "CA"}, {"A", "100A", "GLY", "C"}};
  for (I8 i = 1; i <= 3; ++i) {
    cmtf.SEGID[i].set(ids[i - 1][0]);
    cmtf.RESID[i].set(ids[i - 1][1]);
    cmtf.RESNAME[i].set(ids[i - 1][2]);
    cmtf.NAME[i].set(ids[i - 1][3]);
    mtf.MASS[i] = 12.0;
  }
  imtf.NATOM = 3;
  atmini(1, 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setup_once();
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t b = 0;
  while (b <= text.size()) {
    std::size_t e = text.find('\n', b);
    if (e == std::string::npos) e = text.size();
    const std::string_view line(text.data() + b, e - b);
    const PdbFields f = pdb_fields(line, true);
    (void)f;
    pdb_kind(line.substr(0, line.find(' ')));
    b = e + 1;
  }
  // File inclusion, parameters and symbols belong to the tokenizer, not to
  // the reader: keep them out so that the input stays the records themselves.
  for (char& c : text)
    if (c == '@' || c == '&' || c == '$' || c == '{' || c == '}' || c == '\0') c = 'X';
  // The block's common statements include SYSTem: a fuzzer that learns the
  // word from the comparisons would hand its bytes to the shell. SYMMetry
  // needs the crystal module, which this target does not start: there the
  // statement rightly stops the run, which the fuzzer would count as a crash.
  const auto starts = [&](std::size_t i, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k)
      if ((text[i + k] | 0x20) != word[k]) return false;
    return true;
  };
  for (std::size_t i = 0; i + 4 <= text.size(); ++i)
    if (starts(i, "syst") || starts(i, "symm")) text[i] = 'X';
  qvx_fuzz::open_stream("COORdinate\n" + text + "\nEND\nEND\nSTOP\n");
  pusend("DURurure>");
  for (int guard = 0; guard < 100000; ++guard) {
    nextwd("DURurure>");
    if (lcomnd.qeof || wdis("STOP")) break;
    if (wd4("COOR")) corman();
  }
  qvx_fuzz::close_stream();
  return 0;
}
