#pragma once
// A small hand-made structure of named protons in segment A, and the run of
// a script through the engine's statements, for the QIRO analysis tests.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/noe/dispatch.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

struct Atom {
  const char* resid;
  const char* name;
  qvx::R8 x, y = 0.0, z = 0.0;
  qvx::R8 mass = 1.008;
};

class QiroFixture : public testing::Test {
 protected:
  void SetUp() override {
    qvx::timer.bomlev = -6;  // reported errors return, so their effects can be checked
    qvx::timer.wrnlev = 5;
  }
  void TearDown() override { qvx::timer.bomlev = 0; }
  // Segment A; bonds given as atom pairs.
  static void build(const std::vector<Atom>& atoms, const std::vector<std::pair<qvx::I8, qvx::I8>>& bonds = {}) {
    using namespace qvx;
    mtfres();
    const I8 n = static_cast<I8>(atoms.size());
    for (I8 i = 1; i <= n; ++i) {
      const Atom& a = atoms[static_cast<std::size_t>(i - 1)];
      cmtf.SEGID[i].set("A");
      cmtf.RESID[i].set(a.resid);
      cmtf.RESNAME[i].set("ALA");
      cmtf.NAME[i].set(a.name);
    }
    imtf.NATOM = n;
    atmini(1, n);
    for (I8 i = 1; i <= n; ++i) {
      const Atom& a = atoms[static_cast<std::size_t>(i - 1)];
      coord.X[i] = a.x, coord.Y[i] = a.y, coord.Z[i] = a.z;
      mtf.MASS[i] = a.mass;
    }
    imtf.NBOND = static_cast<I8>(bonds.size());
    for (std::size_t b = 0; b < bonds.size(); ++b) imtf.BOND1[b + 1] = bonds[b].first, imtf.BOND2[b + 1] = bonds[b].second;
  }
  static std::string run(const std::string& text) {
    feed(text + "\n");
    return statement_loop(module_statement, nullptr);
  }
  static qvx::R8 slot(qvx::I8 s) { return qvx::hp<qvx::R8>(qvx::inoe.qiro_distance_sum)[s - 1]; }
};

}  // namespace qvx_test
