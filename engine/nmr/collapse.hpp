#pragma once
// The radius-of-gyration restraint: the COLLapse statement and the COLL term,
// which pulls the radius of gyration of the selected atoms towards a target.
#include "engine/core/types.hpp"

namespace qvx {

// Force constant and target radius of gyration.
struct Rclp {
  R8 force = 0.0, target = 0.0;
};
// Heap pointer of the atom list, the number of selected atoms and the
// number of elements the list was allocated with (the structure's atoms then).
struct Iclp {
  I8 list = 0, count = 0, size = 0;
};

extern Rclp rclp;
extern Iclp iclp;

void collapseinit();
void readcollapse();
void ecollapse(R8& e);
// E = K (Rg - T)^2 over the n atoms of list (atom numbers); K T^2 for none.
void ecollapse2(R8& e, I8 n, const I8* list);
// Records back to their state before start-up.
void collapse_reset();

}  // namespace qvx
