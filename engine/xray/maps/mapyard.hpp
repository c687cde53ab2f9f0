#pragma once
// The map store: up to ten labelled copies of P1 maps kept outside the
// crystal database, so that a map put aside survives changes and deletions
// of the database's maps. A slot is in use exactly when its label is not
// blank; then it holds na*nb*nc 4-byte reals (the real part, a fastest) on
// the heap, which the store owns.
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

inline constexpr I8 MAPYARD_SLOTS = 10;

struct MapYard {
  Text<16> label[MAPYARD_SLOTS];          // mychr: blank = free
  I8 grid[MAPYARD_SLOTS][3] = {};         // myint: na, nb, nc (0 when free)
  I8 values_heap[MAPYARD_SLOTS] = {};     // myptr: 0 when free
};
extern MapYard mapyard_store;

// mode != 0: every slot free without freeing anything (start-up); mode 0:
// every used slot's array freed and the slot set free.
void inimycommon(I8 mode);
// Slot i (0..9) emptied when in use.
void clryard(I8 slot);
// n 4-byte reals copied (none for n <= 0).
void copyr4(const R4* from, R4* to, I8 n);
// mode <= 0 empties the store (crystal reset and release); mode > 0 runs the
// MAPYard statement.
void mapyard(I8 mode);

}  // namespace qvx
