// Runs the statements in the file named by argv[1] (to its end), then
// prints the grid ("@@GRID NA NB NC") and, for every asymmetric-unit point
// of the brick, "@@P a b c" with the values of every real-space object that
// holds data, in declaration order.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/app/main_program.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "tests/unit/support/command_stream.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  qvx::engine_reset();
  qvx_test::feed(text.str());
  qvx::run_statements();
  const qvx::GridBrick g = qvx::grid_brick();
  std::printf("@@GRID %lld %lld %lld\n", static_cast<long long>(g.n[0]), static_cast<long long>(g.n[1]),
              static_cast<long long>(g.n[2]));
  if (g.rhomask == nullptr) return 1;
  qvx::I8 k = 0;
  for (qvx::I8 c = g.lo[2]; c <= g.hi[2]; ++c)
    for (qvx::I8 b = g.lo[1]; b <= g.hi[1]; ++b)
      for (qvx::I8 a = g.lo[0]; a <= g.hi[0]; ++a, ++k) {
        if (g.rhomask[k] <= 0) continue;
        std::string line = "@@P " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
        for (qvx::I8 i = 0; i < qvx::ixcryst.map_count; ++i) {
          if (qvx::ixcryst.map_real_heap[i] == 0) continue;
          char v[32];
          std::snprintf(v, sizeof v, " %.9g", static_cast<double>(qvx::hp<qvx::R4>(qvx::ixcryst.map_real_heap[i])[k]));
          line += v;
        }
        std::puts(line.c_str());
      }
  return 0;
}
