#pragma once
// PSEArch, the peak search of a P1 map among the flag map's independent
// points, and its ten peak stores, which later PSEArch statements query by
// peak number without searching again.
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 PSTORES = 10;
inline constexpr I8 PSEARCH_SITES = 100;

// Per store: the peak count (0 when empty), the grid (na, nb, nc) of the map
// it was searched in and the flag map's brick at that time (lower a, upper a,
// lower b, upper b, lower c, upper c). The lists hold 1-based linear grid
// indices, highest density first; they carry positions only.
struct Pstint {
  I8 count[PSTORES];
  I8 grid[PSTORES][3];
  I8 brick[PSTORES][6];
};
struct Pstptr {
  I8 list[PSTORES];  // heap pointers, integ4(count) words; 0 when empty
};
extern Pstint pstint;
extern Pstptr pstptr;

// Empties every store; mode 0 frees the lists first, any other mode only
// clears (start-up, when nothing is allocated yet).
void inipstcommon(I8 mode);

// The PSEArch sub-statement of XRAY, its block up to END.
void psearch();

}  // namespace qvx
