// Reads commands from the file named by argv[1]: "XRAY ... END" runs the
// block and then prints "@@MAP v" for every asymmetric-unit point of the
// first map (v exact as a 4-byte real); "THEO d mbins slot rhomin" prints
// the expected histogram, "@@E p" per slot, at full precision.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/hist.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace {

void dump_map() {
  if (qvx::ixcryst.map_count < 1 || qvx::ixcryst.map_real_heap[0] == 0 || qvx::ixcryst.asu_index_heap == 0) return;
  const qvx::R4* map = qvx::hp<qvx::R4>(qvx::ixcryst.map_real_heap[0]);
  const qvx::I8* mask = qvx::hp<qvx::I8>(qvx::ixcryst.asu_index_heap);
  char line[64];
  for (qvx::I8 k = 0; k < qvx::ixcryst.brick_points; ++k) {
    if (mask[k] == 0) continue;
    std::snprintf(line, sizeof line, "@@MAP %.9g", static_cast<double>(map[k]));
    qvx::outln(line);
  }
}

void theo() {
  qvx::R8 d = 0, slot = 0, rhomin = 0;
  qvx::I8 mbins = 0;
  qvx::nextf("d=", d);
  qvx::nexti("mbins=", mbins);
  qvx::nextf("slot=", slot);
  qvx::nextf("rhomin=", rhomin);
  std::vector<qvx::R8> h(static_cast<std::size_t>(mbins + 1), 0.0);
  qvx::xmhtheo(mbins, h, d, slot, rhomin);
  char line[64];
  for (qvx::I8 i = 0; i < mbins; ++i) {
    std::snprintf(line, sizeof line, "@@E %.17g", h[static_cast<std::size_t>(i)]);
    qvx::outln(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  qvx::engine_reset();
  qvx_test::feed(text.str());
  for (;;) {
    qvx::nextdo("peer>");
    if (qvx::wd4("XRAY")) {
      qvx::xray();
      dump_map();
      qvx::outln("@@END");
    } else if (qvx::wd4("THEO")) {
      theo();
    } else {
      break;
    }
  }
  return 0;
}
