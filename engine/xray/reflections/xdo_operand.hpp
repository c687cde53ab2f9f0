#pragma once
// An operand of the element operations that read their operands where they
// lie: n complex values (a level of a stack, or an object's values), or a
// real or integer array whose elements read as a level holds them
// (imaginary part +0), at a stretch from run (run > 0, reflection numbers
// from 1) or at the listed reflections. Exactly one of the arrays is given.
#include "engine/core/types.hpp"

namespace qvx {

struct XdoOperand {
  const C8* values = nullptr;
  const R8* reals = nullptr;
  const I8* integers = nullptr;
  const I8* list = nullptr;
  I8 run = 0;
};

}  // namespace qvx
