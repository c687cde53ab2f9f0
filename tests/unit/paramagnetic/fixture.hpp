#pragma once
// The metal-frame test structure: seven atoms of residue PAR with the metal M
// at the origin, Z, X and Y on the unit axes, N, N2 and J free; reported
// errors return, so that their effects can be checked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/structure/store.hpp"
#include "tests/unit/support/command_stream.hpp"

namespace qvx_test {

class Paramagnetic : public testing::Test {
 public:
  using R8 = qvx::R8;
  using I8 = qvx::I8;

 protected:
  void SetUp() override {
    feed("");
    qvx::timer.bomlev = -6;  // reported errors return, so their effects can be checked
    qvx::mtfres();
    static const char* const names[] = {"M", "Z", "X", "Y", "N", "N2", "J"};
    const R8 pos[7][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 3}, {0, 2, 0}};
    for (I8 i = 1; i <= 7; ++i) {
      qvx::cmtf.SEGID[i].set("A");
      qvx::cmtf.RESID[i].set("1");
      qvx::cmtf.RESNAME[i].set("PAR");
      qvx::cmtf.NAME[i].set(names[i - 1]);
    }
    qvx::imtf.NATOM = 7;
    qvx::atmini(1, 7);
    for (I8 i = 1; i <= 7; ++i) {
      qvx::coord.X[i] = pos[i - 1][0];
      qvx::coord.Y[i] = pos[i - 1][1];
      qvx::coord.Z[i] = pos[i - 1][2];
    }
  }
  void TearDown() override { qvx::timer.bomlev = 0; }
  static std::string run(const std::string& text, void (*statement)()) {
    feed(text + "\n");
    testing::internal::CaptureStdout();
    statement();
    return testing::internal::GetCapturedStdout();
  }
  // Calculated values after an analysis run, in table order (list `calc` of
  // the member's reals).
  static std::vector<R8> calculated(void (*energy)(R8&, std::string_view), const qvx::XRecords& s,
                                    int calc = 2) {
    R8 e = 0.0;
    energy(e, "ANALYZE");
    const R8* c = qvx::hp<R8>(s.i2.value[calc]);
    return std::vector<R8>(c, c + s.i1.count);
  }
};

}  // namespace qvx_test
