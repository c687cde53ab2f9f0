/*
 * Reduces an orientation to its preferred equivalent under the proper operators of a symmetry
 * table. rotasy turns the angles into a matrix, multiplies it on both sides by each Cartesian pair
 * from rotation_pairs, turns the product back into angles and tries the alternative triples of the
 * convention. Each triple is shifted into the window that starts at the lower limits, checked
 * against the upper ones, and kept if better ranks it ahead of the current one.
 */
#include "engine/xray/search/rotation_asu.hpp"

#include <cmath>

#include "engine/structure/rotations.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

namespace {

bool proper(const I8 (&op)[3][4]) {
  const I8(&s)[3][4] = op;
  const I8 det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                 s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                 s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  return det == 1;
}

// C = O . S . F
void cartesian(const RotationSymmetry& sym, I8 s, R8* c) {
  R8 rot[9], tmp[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rot[i + 3 * j] = static_cast<R8>(sym.ops[s][i][j]);
  mul3(sym.orth, rot, tmp);
  mul3(tmp, sym.frac, c);
}

struct Candidate {
  R8 d1, d2, d3;  // added to the angles before reduction
  int sign1, sign2, sign3;
};

bool known_mode(std::string_view mode) { return mode == "EULE" || mode == "LATT" || mode == "SPHE"; }

// The alternative triples describing one rotation.
std::vector<Candidate> candidates(std::string_view mode) {
  if (mode == "EULE") return {{0, 0, 0, 1, 1, 1}, {180, 0, 180, 1, -1, 1}};
  // Theta+ and theta- are the sum and difference of theta1 and theta3, so adding 180 to both of
  // those moves theta+ by 360 and leaves theta- alone.
  if (mode == "LATT")
    return {{0, 0, 0, 1, 1, 1}, {360, 0, 0, 1, -1, 1}, {360, 0, 360, 1, 1, 1}, {720, 0, 360, 1, -1, 1}};
  return {{0, 0, 0, 1, 1, 1}, {180, 180, 0, -1, 1, -1}, {180, 0, 0, 1, 1, -1}, {360, 180, 0, -1, 1, 1}};
}

bool better(R8 c1, R8 c2, R8 c3, R8 t1, R8 t2, R8 t3) {
  constexpr R8 TIE = 0.001;
  if (c2 < t2 - TIE) return true;
  if (c2 >= t2 + TIE) return false;
  if (c3 < t3 - TIE) return true;
  return c3 < t3 + TIE && c1 < t1 - TIE;
}

}  // namespace

RotationSymmetry crystal_rotation_symmetry() {
  return {ixcryst.sym_count, ixcryst.sym_op, dxcryst.xrintr, dxcryst.xrtr};
}

std::vector<RotationPair> rotation_pairs(const RotationSymmetry& sym, bool self) {
  std::vector<RotationPair> pairs;
  const I8 right_count = self ? sym.count : (sym.count > 0 ? 1 : 0);
  for (I8 s1 = 0; s1 < right_count; ++s1) {
    if (!proper(sym.ops[s1])) continue;
    for (I8 s2 = 0; s2 < sym.count; ++s2) {
      if (!proper(sym.ops[s2])) continue;
      RotationPair p{s1 + 1, s2 + 1, {}, {}};
      cartesian(sym, s1, p.right);
      cartesian(sym, s2, p.left);
      pairs.push_back(p);
    }
  }
  return pairs;
}

// Adding 10 periods keeps the quotient positive for angles down to lo - 10p, where trunc acts as
// floor. With lo 0 and p 360, -30 becomes 3570 - 9 * 360 = 330; the 0.001 makes 359.9 come out as
// -0.1 instead of staying at the top of the window.
R8 rotation_window(R8 a, R8 lo, R8 p) { return a + 10 * p - p * std::trunc((a + 10 * p - lo) / p + 0.001); }

void rotasy(bool self, std::string_view mode, R8& t1, R8& t2, R8& t3, R8 t1min, R8 t1max, R8 t2min,
            R8 t2max, R8 t3min, R8 t3max, const RotationSymmetry& sym) {
  mode = mode.substr(0, 4);
  if (!known_mode(mode)) return;
  R8 r[9], q[4], axis[3];
  R8 a1 = t1, a2 = t2, a3 = t3;
  // r keeps the orientation as passed in, so all pairs start from it even after t1..t3 have been
  // replaced.
  rotmat(r, a1, a2, a3, q, axis, mode);
  const R8 p13 = mode == "LATT" ? 720.0 : 360.0;
  const std::vector<Candidate> alternatives = candidates(mode);
  for (const RotationPair& pair : rotation_pairs(sym, self)) {
    R8 tmp[9], rp[9];
    mul3(pair.left, r, tmp);
    mul3(tmp, pair.right, rp);
    R8 b1 = 0, b2 = 0, b3 = 0;
    matrot(rp, b1, b2, b3, q, axis, mode);
    for (const Candidate& c : alternatives) {
      const R8 c1 = rotation_window(c.d1 + c.sign1 * b1, t1min, p13);
      const R8 c2 = rotation_window(c.d2 + c.sign2 * b2, t2min, 360.0);
      const R8 c3 = rotation_window(c.d3 + c.sign3 * b3, t3min, p13);
      if (c1 > t1max + 0.001 || c2 > t2max + 0.001 || c3 > t3max + 0.001) continue;
      if (!better(c1, c2, c3, t1, t2, t3)) continue;
      t1 = c1;
      t2 = c2;
      t3 = c3;
    }
  }
}

}  // namespace qvx
