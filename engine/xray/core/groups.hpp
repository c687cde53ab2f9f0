#pragma once
// Groups of reciprocal-space objects that the reflection routines transform as
// one unit, member by member in group order. HL, four REAL objects holding the
// coefficients of a phase-probability distribution, is the one type with rules
// of its own. A group lives in the group fields of its members' entries.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

// Group n (1..count) is members[end[n-1]] .. members[end[n] - 1]: object
// indices (1..obj_count) in group order. A group whose orders have a gap
// holds only the members before it.
struct GroupList {
  I8 count = 0;
  std::vector<I8> members;
  std::vector<I8> end{0};
};
GroupList xglist();

// The sub-statements GROUp (TYPE=, OBJEct=, ?) and UNGRoup (NAME =|# pattern).
void xdecgroup();
void xdecungr();

}  // namespace qvx
