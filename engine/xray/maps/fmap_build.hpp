#pragma once
// The construction of the flag map and the grid routines on it, all exact on
// integer grid indices: the three passes that link grid points into classes
// (the flag map's symmetry over the asymmetric-unit brick, origin shifts,
// additional generators), the completion of the generators by their
// inverses, the compression of the links, filling a map from its independent
// points, and the ExMap reader.
//
// While a pass runs, an entry is 0 for the root of its class and otherwise the
// linear index of another point of the class. Linking always joins roots, so
// no chain can close on itself whatever the operators do.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

using FmOps = I8 (*)[3][4];
using FmInv = I8 (*)[3][3];

// The common multiple L of the grid and the translation base, the factors
// that scale grid indices (fa fb fc) and translations (ft) to it, and the
// off-grid flags of one pass.
struct ColFac {
  I8 L = 1, fa = 1, fb = 1, fc = 1, ft = 1;
  bool off[3] = {};
};
void setcolfac(I8 na, I8 nb, I8 nc, I8 base, ColFac& f);

// The image of grid point p under op, scaled to L and reduced modulo L; a
// component is on the grid when it divides by its axis's factor.
void symequiv(const I8 (&op)[3][4], const ColFac& f, const I8 p[3], I8 out[3]);

// A unit-cell grid index moved into the brick lo..hi of a cell of n points
// (no check that the result lies inside); the point version works per axis
// with bounds in the order lower a, upper a, lower b, upper b, lower c, upper c.
I8 coremapfm2rhomask(I8 x, I8 n, I8 lo, I8 hi);
void mapfm2rhomask(const I8 p[3], const I8 n[3], const I8 brick[6], I8 out[3]);

// The symmetry pass over the brick points the mask keeps; expected (when not
// 0) is the number of classes the asymmetric unit demands. A mask point that
// is no longer a root, or a class count that differs, ends the run.
void marksymequiv(I8* flags, const I8 n[3], const I8 (*ops)[3][4], I8 count, I8 base, const I8 lo[3],
                  const I8 hi[3], const I8* mask, I8 expected);
// The origin-shift pass over k vectors with their moduli (0: continuous).
void markoriginshifts(I8* flags, const I8 n[3], const I8 (*vectors)[3], const I8* moduli, I8 k);
// The generator pass over count generators.
void markaddl(I8* flags, const I8 n[3], const I8 (*ops)[3][4], I8 count, I8 base);

// The inverse of generator i (1-based) into slot next (1-based), which moves
// on when the inverse is new; false (reported) when generator i is refused.
bool addinvaddlgen(FmOps ops, FmInv inverse_rot, I8 i, I8& next, I8 base);
// Generator n (1-based) differs from each of 1..n-1.
bool isnewaddlgen(const I8 (*ops)[3][4], I8 n);

// Points every chain straight at its root; returns the independent count.
I8 optflagmap(I8* flags, I8 n);

// Fills the dependent points of a map from their independent points: with
// check, first the correlation of the two (a poor one is reported, and with
// bail ends the run); with maxind, each independent point first takes the
// largest value of its class.
void mapind(R4* map, const I8* flags, const I8 n[3], bool check, bool maxind, bool bail, std::string_view caller);

// n values, one at the start of each record of the file, into map.
void readexmap(std::string_view file, I8 n, R4* map);

}  // namespace qvx
