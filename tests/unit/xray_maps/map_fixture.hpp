#pragma once
// Hand-written section map files for the map tests, in both forms, and the
// XRAY set-up they are read into: a 10 A cubic P1 cell at MAPResolution 3
// (grid 10 x 10 x 10) with the ramp map a + 10 b + 100 c.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/fortfmt.hpp"
#include "engine/core/records.hpp"
#include "engine/core/types.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace maps_test {

using qvx::I8;
using qvx::R8;

struct MapFile {
  I8 grid[9] = {10, 0, 9, 10, 0, 9, 10, 0, 9};  // NA, AMIN, AMAX, NB, ..., CMAX
  R8 cell[6] = {10, 10, 10, 90, 90, 90};
  std::function<R8(I8, I8, I8)> value = [](I8 a, I8 b, I8 c) { return static_cast<R8>(a + 10 * b + 100 * c); };
  R8 average = 0.0, sigma = 1.0;  // the trailer: stored values come back as v * sigma + average
  std::string order = "ZYX";
  I8 sections = -1;  // sections written (-1: all); fewer cut the file short
  bool formatted = true;
};

inline std::string formatted_text(const MapFile& m) {
  std::string t = "\n" + qvx::fI(1, 8) + " !NTITLE\n REMARKS test map\n";
  for (I8 v : m.grid) t += qvx::fI(v, 8);
  t += "\n";
  for (R8 v : m.cell) t += qvx::fE(v, 12, 5);
  t += "\n" + m.order + "\n";
  const I8 last = m.sections < 0 ? m.grid[8] : m.grid[7] + m.sections - 1;
  for (I8 c = m.grid[7]; c <= last; ++c) {
    t += qvx::fI(c - m.grid[7], 8) + "\n";
    int k = 0;
    for (I8 b = m.grid[4]; b <= m.grid[5]; ++b)
      for (I8 a = m.grid[1]; a <= m.grid[2]; ++a) {
        t += qvx::fE(m.value(a, b, c), 12, 5);
        if (++k % 6 == 0) t += "\n";
      }
    if (k % 6 != 0) t += "\n";
  }
  if (m.sections >= 0) return t;
  return t + qvx::fI(-9999, 8) + "\n" + qvx::fE(m.average, 12, 4) + " " + qvx::fE(m.sigma, 12, 4) + " \n";
}

// One record framed by its length before and after.
inline void record(std::string& out, const void* data, std::size_t n) {
  const std::uint32_t len = static_cast<std::uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&len), 4);
  out.append(static_cast<const char*>(data), n);
  out.append(reinterpret_cast<const char*>(&len), 4);
}

inline std::string unformatted_bytes(const MapFile& m) {
  std::string out;
  std::string title(8 + 80, ' ');
  const std::int64_t one = 1;
  std::memcpy(title.data(), &one, 8);
  title.replace(8, 17, " REMARKS test map");
  record(out, title.data(), title.size());
  record(out, m.grid, sizeof m.grid);
  record(out, m.cell, sizeof m.cell);
  record(out, m.order.data(), m.order.size());
  const I8 last = m.sections < 0 ? m.grid[8] : m.grid[7] + m.sections - 1;
  for (I8 c = m.grid[7]; c <= last; ++c) {
    const I8 k = c - m.grid[7];
    record(out, &k, 8);
    std::vector<R8> v;
    for (I8 b = m.grid[4]; b <= m.grid[5]; ++b)
      for (I8 a = m.grid[1]; a <= m.grid[2]; ++a) v.push_back(m.value(a, b, c));
    record(out, v.data(), v.size() * 8);
  }
  if (m.sections >= 0) return out;
  const I8 mark = -9999;
  const R8 stats[2] = {m.average, m.sigma};
  record(out, &mark, 8);
  record(out, stats, sizeof stats);
  return out;
}

// The file in the scratch directory; its path.
inline std::string write(const std::string& name, const MapFile& m) {
  const std::string path = qvx_test::scratch_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << (m.formatted ? formatted_text(m) : unformatted_bytes(m));
  return path;
}

// The 10 A P1 cell at grid 10 with maps MAP1 and MAP2 declared.
inline const char* const P1_SETUP =
    "A=10 B=10 C=10 ALPHa=90 BETA=90 GAMMa=90 MAPResolution=3\n"
    " DECLare NAME=MAP1 DOMAin=REAL END DECLare NAME=MAP2 DOMAin=REAL END\n";

// Level -5 reports return instead of stopping the run.
struct MapsTest : testing::Test {
  void SetUp() override { qvx::timer.bomlev = -6; }
  void TearDown() override { qvx::timer.bomlev = 0; }
};

// The XRAY statement on block (its END added); the standard output.
std::string xray(const std::string& block);

// The same at the normal abort level, where a level -5 report stops the run:
// the output and the status it stopped with, -1 when it ran to its end.
struct Stopped {
  std::string out;
  int status = -1;
};
Stopped xray_at_normal_level(const std::string& block);

// Atoms C1, C2, ... of segment A at the given orthogonal coordinates.
void atoms(const std::vector<std::array<R8, 3>>& at);
// Atom property STORE1..STORE9 (k), x[i-1] for atom i.
const R8* store(int k);

}  // namespace maps_test
