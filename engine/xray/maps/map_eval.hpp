#pragma once
// The map-point evaluator: a compiled program of the expression language run
// over a block of grid points of the map asymmetric unit (brick indices a, b,
// c), with the same value and logical stacks as the reciprocal-space
// evaluator (level L, from 1, holds elements [(L-1)*n, L*n)); the block
// collector that walks the unit, the assignment into a map, and DO's map loop.
#include <string_view>
#include <vector>

#include "engine/core/exrpn.hpp"
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// A walk through the asymmetric-unit points of the brick, a fastest; it
// starts one point before the brick's first point.
struct MapCursor {
  I8 a, b, c;
  MapCursor() : a(ixcryst.brick_low[0] - 1), b(ixcryst.brick_low[1]), c(ixcryst.brick_low[2]) {}
};

// Three index lists of one block.
struct MapPoints {
  std::vector<I8> a, b, c;
  explicit MapPoints(I8 size) : a(static_cast<std::size_t>(size)), b(a.size()), c(a.size()) {}
};

// The next want points of the unit after the cursor; n = want. The caller
// never asks for more points than are left.
void xmdomak(MapCursor& at, MapPoints& p, I8 want, I8& n);

// Index of a brick point in RHOMASK and in every map's real part.
I8 brick_index(I8 a, I8 b, I8 c);

// The work map of a DO with FT, read by the item "STORE" and written by the
// target "STORE": single-precision parts in brick order like every map's
// (imag unused while HERMitian is set).
struct WorkMapParts {
  R4* real;
  R4* imag;
};

// Runs prog over the n points; sp ends at the result level. store is the
// work map that the item "STORE" reads; without one it gives 0. After an
// error report that returns, the evaluation stops with zeros at level 1 and
// sp = 1 and answers false (true when the program ran to its end).
bool xmdoeva(const RpnProgram& prog, I8& sp, I8 depth, I8 n, C8* v, L8* lg, const MapPoints& p,
             const WorkMapParts* store = nullptr);

// Stores level sp of v into the map named target at the block's points
// (zero-filled storage on first use; only real parts while HERMitian is
// set). The target "STORE" writes store; any other name is reported.
void xmdoass(std::string_view target, I8 sp, I8 depth, I8 n, const C8* v, const MapPoints& p,
             const WorkMapParts* store = nullptr);

// GAVE(value, label): level sp holds the labels; it is popped, and every
// point whose label k >= 1 takes the mean of the values of label k. $ENTRY
// is the number of labels present.
void xmdogave(I8& sp, I8 depth, I8 n, C8* v);

// DO's map loop over the asymmetric unit (rebuilt first when stale): the
// selection keeps the points where it holds, the expression is stored into
// target there. Prints the count and declares $SELECT. store is the work map
// of a DO with FT, read by the item and written by the target "STORE". An
// evaluation cut short by an error ends the loop before its block is
// stored, without the count: false.
bool xdomp(const RpnProgram& expr, const RpnProgram& sele, std::string_view target, I8 depth, bool whole_set,
           const WorkMapParts* store = nullptr);

}  // namespace qvx
