// The reduction of an orientation to the one the rotation searches report:
// the tie rule, the windows of each convention, and that every reduced
// triple still describes the input rotation under some operator pair.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/core/records.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/search/rotation_asu.hpp"

namespace {

using qvx::I8;
using qvx::R8;

const R8 UNIT[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Table {
  I8 count = 0;
  I8 ops[qvx::XRMSYM][3][4];
  I8 inv[qvx::XRMSYM][3][3];
  explicit Table(std::initializer_list<const char*> texts) {
    qvx::initsym(ops, inv, count);
    for (const char* t : texts) qvx::xrsypa(t, qvx::XRMSYM, count, ops, inv, qvx::SYMBASE);
  }
  qvx::RotationSymmetry sym() const { return {count, ops, UNIT, UNIT}; }
};

void matrix(R8* u, R8 t1, R8 t2, R8 t3, const std::string& mode) {
  R8 q[4], axis[3];
  qvx::rotmat(u, t1, t2, t3, q, axis, mode);
}

struct Case {
  const char* mode;
  R8 in[3];
  R8 limits[6];
  R8 out[3];
};

TEST(Rotasy, IdentityTableReducesIntoTheLimits) {
  const Table p1({});
  const Case cases[] = {
      // already inside: the tied candidate does not replace the input
      {"EULE", {10, 20, 30}, {0, 360, 0, 180, 0, 360}, {10, 20, 30}},
      // a full turn off in the first angle: the reduced form wins on theta1
      {"EULE", {370, 20, 30}, {0, 360, 0, 180, 0, 360}, {10, 20, 30}},
      // the second Eulerian form is the smaller in theta2
      {"EULE", {10, 200, 30}, {0, 360, 0, 180, 0, 360}, {190, 160, 210}},
      // all limits 0, as SEARch CLUSter passes them: unchanged
      {"EULE", {10, 20, 30}, {0, 0, 0, 0, 0, 0}, {10, 20, 30}},
      // Lattman angles have period 720 in the first and third angle
      {"LATT", {800, 20, 30}, {0, 720, 0, 180, 0, 720}, {80, 20, 30}},
      {"SPHE", {30, 400, 50}, {0, 180, 0, 360, 0, 180}, {30, 40, 50}},
      // a mode of no convention leaves the triple alone
      {"FOO ", {370, 20, 30}, {0, 360, 0, 180, 0, 360}, {370, 20, 30}},
  };
  for (const Case& c : cases) {
    R8 t[3] = {c.in[0], c.in[1], c.in[2]};
    const R8* l = c.limits;
    qvx::rotasy(false, c.mode, t[0], t[1], t[2], l[0], l[1], l[2], l[3], l[4], l[5], p1.sym());
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(t[k], c.out[k], 1e-6) << c.mode << " " << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(Rotasy, WindowPutsAnglesBelowTheUpperBound) {
  EXPECT_NEAR(qvx::rotation_window(370, 0, 360), 10, 1e-9);
  EXPECT_NEAR(qvx::rotation_window(-10, 0, 360), 350, 1e-9);
  // within 0.001 of a period below the upper end the angle goes round
  EXPECT_NEAR(qvx::rotation_window(359.9, 0, 360), -0.1, 1e-9);
  EXPECT_NEAR(qvx::rotation_window(-0.2, 0, 360), -0.2, 1e-9);
  EXPECT_NEAR(qvx::rotation_window(1000, 0, 720), 280, 1e-9);
}

// Every reduced orientation is an operator image of its input, and lies inside
// the limits unless the input came back unchanged.
TEST(Rotasy, ReducedOrientationIsAnEquivalentOne) {
  const Table tables[] = {Table({"(-X,-Y,Z)"}), Table({"(-X,Y,-Z)", "(X,-Y,-Z)", "(-X,-Y,Z)"}),
                          Table({"(-X,-Y,Z)", "(-Y,X,Z)", "(Y,-X,Z)", "(-X,Y,-Z)", "(X,-Y,-Z)", "(Y,X,-Z)",
                                 "(-Y,-X,-Z)"})};
  struct Mode {
    const char* name;
    R8 limits[6];
  };
  const Mode modes[] = {{"EULE", {0, 360, 0, 90, 0, 360}},
                        {"LATT", {0, 720, 0, 90, 0, 720}},
                        {"SPHE", {0, 180, 0, 360, 0, 180}}};
  std::mt19937 gen(7);
  std::uniform_real_distribution<R8> angle(0, 360);
  for (const Table& table : tables)
    for (bool self : {false, true})
      for (const Mode& m : modes)
        for (int n = 0; n < 40; ++n) {
          const R8 in[3] = {angle(gen), angle(gen) / 2, angle(gen)};
          R8 t[3] = {in[0], in[1], in[2]};
          const R8* l = m.limits;
          qvx::rotasy(self, m.name, t[0], t[1], t[2], l[0], l[1], l[2], l[3], l[4], l[5], table.sym());
          R8 r[9], got[9];
          matrix(r, in[0], in[1], in[2], m.name);
          matrix(got, t[0], t[1], t[2], m.name);
          bool related = false;
          for (const qvx::RotationPair& p : qvx::rotation_pairs(table.sym(), self)) {
            R8 tmp[9], img[9];
            qvx::mul3(p.left, r, tmp);
            qvx::mul3(tmp, p.right, img);
            R8 d = 0;
            for (int e = 0; e < 9; ++e) d += (img[e] - got[e]) * (img[e] - got[e]);
            related = related || d < 1e-10;
          }
          EXPECT_TRUE(related) << m.name << " " << in[0] << " " << in[1] << " " << in[2];
          const bool same = t[0] == in[0] && t[1] == in[1] && t[2] == in[2];
          if (!same) {
            EXPECT_LE(t[1], l[3] + 0.001) << m.name;
          }
        }
}

TEST(RotationPairs, OnlyProperOperatorsPairUp) {
  const Table table({"(-X,-Y,-Z)", "(-X,-Y,Z)", "(X,Y,-Z)"});
  std::vector<std::pair<I8, I8>> got;
  for (const qvx::RotationPair& p : qvx::rotation_pairs(table.sym(), false)) got.push_back({p.s1, p.s2});
  EXPECT_EQ(got, (std::vector<std::pair<I8, I8>>{{1, 1}, {1, 3}}));
  got.clear();
  for (const qvx::RotationPair& p : qvx::rotation_pairs(table.sym(), true)) got.push_back({p.s1, p.s2});
  EXPECT_EQ(got, (std::vector<std::pair<I8, I8>>{{1, 1}, {1, 3}, {3, 1}, {3, 3}}));
}

}  // namespace
