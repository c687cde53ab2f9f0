#pragma once
// Orientations under the proper symmetry operators of a table: the operator
// pairs that relate equivalent orientations, and the reduction of an
// orientation to the one a rotation search reports (smallest in the second,
// then third, then first angle, inside the search limits).
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// An operator table in fractional coordinates (rotation in columns 0..2) and
// the cell matrices that carry it into Cartesian space (column-major).
struct RotationSymmetry {
  I8 count = 0;
  const I8 (*ops)[3][4] = nullptr;
  const R8* orth = nullptr;  // fractional to Cartesian
  const R8* frac = nullptr;  // Cartesian to fractional
};
// The crystal's own operator table.
RotationSymmetry crystal_rotation_symmetry();

// One operator pair: R' = left . R . right; s1, s2 the 1-based operator numbers.
struct RotationPair {
  I8 s1, s2;
  R8 right[9], left[9];
};
// The pairs in the order the searches try them: right-hand s1 outer (every
// operator when self, else operator 1 only), left-hand s2 inner; operators
// whose integer rotation has determinant other than 1 take no part. Empty
// when self is true and the table holds no operator.
std::vector<RotationPair> rotation_pairs(const RotationSymmetry& sym, bool self);

// An angle moved into the window of lower limit lo and period p.
R8 rotation_window(R8 a, R8 lo, R8 p);

// t1..t3 (degrees, convention of mode: EULE, LATT or SPHE) become the best
// equivalent triple inside the upper limits; a triple tied within 0.001 in
// every angle does not replace the current one, and any other mode leaves
// the triple unchanged.
void rotasy(bool self, std::string_view mode, R8& t1, R8& t2, R8& t3, R8 t1min, R8 t1max, R8 t2min,
            R8 t2max, R8 t3min, R8 t3max, const RotationSymmetry& sym = crystal_rotation_symmetry());

}  // namespace qvx
