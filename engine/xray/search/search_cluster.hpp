#pragma once
// SEARch CLUSter: rotation-function peaks typed in over a whole run, kept in
// one growing list, and clustered on request under operators of the
// statement's own (never the crystal's).
#include "engine/core/types.hpp"

namespace qvx {

// The run-long peak list: capacity and count, and the heap arrays T1, T2, T3
// and the negated function values (capacity reals each).
struct Irsh {
  I8 capacity = 0;
  I8 count = 0;
};
struct Prsh {
  I8 t1 = 0, t2 = 0, t3 = 0, rf = 0;
};
extern Irsh irsh;
extern Prsh prsh;

// One peak at position n (1-based) of four arrays; the value is stored negated.
void addpeak(R8 t1, R8 t2, R8 t3, R8 rf, I8 n, R8* at1, R8* at2, R8* at3, R8* arf);

void sclust();   // the statement, after SEARch CLUSter
void clusini();  // start-up: an empty list
void clusfre();  // end of run: the list's arrays back to the heap

}  // namespace qvx
