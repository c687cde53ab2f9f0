// Runs the XRAY block in the file named by argv[1] (up to its END), then
// reads map-point selections from the rest of that file, one after another,
// and prints "@@COUNT n" with the count of each.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/app/main_program.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/map_select.hpp"
#include "tests/unit/support/command_stream.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  qvx::engine_reset();
  qvx_test::feed(text.str());
  qvx::xray();
  std::vector<qvx::I8> flags(static_cast<std::size_t>(qvx::ixcryst.brick_points));
  for (;;) {
    qvx::nextdo("peer>");
    if (!qvx::wd4("SELE")) break;
    qvx::I8 count = -1;
    qvx::xmpsele(flags.data(), count);
    qvx::outln("@@COUNT " + std::to_string(count));
  }
  return 0;
}
