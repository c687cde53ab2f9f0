#pragma once
// The FASTnb options: whether pair lists are searched group against every
// later group or through a grid of boxes, and the settings of a multipole
// method that are stored and shown but read by no computation.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

struct Fnb {
  std::string method;  // "COUL", "MULT" or "TREE"
  R8 theta;
  I8 levels, terms;
  bool grid;  // the energy driver searches with the grid of boxes
  bool fft;
};
extern Fnb fnb;

// "INIT": the defaults; "PARSE": reads the FASTnb block; other modes do nothing.
void fnbset(std::string_view mode);
// The option table.
void fnbpri();
// Back to the state before start-up.
void fnb_reset();

}  // namespace qvx
