#pragma once
// The operators that the symmetry-dependent words of the reflection language
// read (MULT, EPSIlon, FRIEDEL and the statistics over bins): the crystal's,
// unless an evaluation is handed others, as the direct translation search
// hands the target the flag map's in place of its P1 crystal's.
#include "engine/core/types.hpp"

namespace qvx {

// An operator table of count entries (columns 0..2 the rotation, column 3 the
// translation in 1/24 of a cell edge) with the inverse rotations.
struct SymmetryContext {
  I8 count = 1;
  const I8 (*ops)[3][4] = nullptr;
  const I8 (*inverse_rot)[3][3] = nullptr;
};
SymmetryContext crystal_symmetry_context();

// The context in force: the crystal's outside every scope below.
SymmetryContext xdo_symmetry();

// Puts a context in force for its lifetime; scopes nest.
class XdoSymmetryScope {
 public:
  explicit XdoSymmetryScope(const SymmetryContext& c);
  ~XdoSymmetryScope();
  XdoSymmetryScope(const XdoSymmetryScope&) = delete;
  XdoSymmetryScope& operator=(const XdoSymmetryScope&) = delete;

 private:
  const SymmetryContext* outer_;
  SymmetryContext mine_;
};

}  // namespace qvx
