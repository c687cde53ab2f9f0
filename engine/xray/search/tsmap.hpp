#pragma once
// The FFT translation search and its statement: SEARch TSMAp (block, checks,
// map filling, statistics), the driver `fastts` of the three syntheses and
// the less-memory transform `tslm` whose sparse-row storage persists in two
// slots between searches.
#include "engine/core/types.hpp"
#include "engine/xray/search/tsearch_blocks.hpp"

namespace qvx {

// ---- less-memory storage slots (1 U grid, 2 V grid) -----------------------------------------------
struct Tsint {
  I8 dims[2][3] = {{-1, -1, -1}, {-1, -1, -1}};  // synthesis grid the rows were built for
  I8 allocated[2] = {0, 0};
};
struct Tsptr {
  I8 rows[2] = {0, 0};  // heap pointer of the row-information array
};
extern Tsint tsint;
extern Tsptr tsptr;

// Both slots empty, nothing freed (the heap has just been reset).
void tslmini();
// Frees every present slot's rows, then empties both.
void tslmrst();

// One synthesis (term 1 U1, 2 U2, 3 V) through the sparse rows of a slot onto
// the map grid n (out: n[0]*n[1]*n[2] reals). m are the storage dimensions,
// g the synthesis grid, u the multipliers. cpu receives three readings when
// TIMER >= 0.
struct TslmSlot {
  I8* dims;
  I8* allocated;
  I8* rows;
};
void tslm(bool verbose, R8 cpu[3], int term, const I8 m[3], const I8 g[3], const I8 u[3], I8 avoid,
          const TsSweep& s, const I8 n[3], R4* out, TslmSlot slot);
TslmSlot tslm_slot(int k);  // k = 1 or 2

// The row-by-row transform of the stored coefficients onto the map grid.
// line has 2*((g3+3) div 2) complex values, plane pa*pb, reduced (m1/2)*n2*n3.
void tslmtr(const I8 n[3], const I8 g[3], const I8 u[3], const I8* rows, I8 nline, C4* line, I8 pa, I8 pb,
            C4* plane, I8 m1h, C4* reduced, R4* out);

// Row statistics lines of a row-information array.
void rowinfostat(const I8 g[3], const I8* rows);

// ---- FFT driver ---------------------------------------------------------------------------------
struct FasttsArgs {
  const I8* h = nullptr;
  const I8* k = nullptr;
  const I8* l = nullptr;
  I8 nref = 0;
  const I8* sel = nullptr;
  bool herm = true;
  const R8* fobs = nullptr;
  const C8* fcalc = nullptr;
  const C8* fp = nullptr;
  bool fpart = false;
  I8 cap = 192;
  const I8* ops = nullptr;
  I8 nsym = 1;
  I8 t = 24;
  I8 n[3] = {0, 0, 0};
  R4* map = nullptr;
  I8 prime = 5;
  I8 avoid = 2;
  bool single = false;  // FPREcision=SINGle
  bool lessmem = false;
  bool verbose = false;
};
// Fills map with the correlation coefficient of every grid translation.
void fastts(const FasttsArgs& a);
// Multipliers of one synthesis: the PRIMe-smooth integer not below
// ceil((width*hfcg + 1) / n) on each axis.
void ftsgrid(const I8 hfcg[3], const I8 n[3], I8 width, I8 prime, I8 u[3]);

// ---- statement ----------------------------------------------------------------------------------
void tsmap();

}  // namespace qvx
