#pragma once
// The map asymmetric unit: the ASYMmetric definition (a logical expression in
// X, Y, Z compiled into a program slot) and its construction on the map grid
// as a covering brick of grid points with the index map RHOMASK (0 outside
// the unit, else the number of operators that keep the point in place).
#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

// The rest of the ASYMmetric sub-statement: "?" lists the program, "(" starts
// a definition compiled into slot. Every failure leaves no definition.
void xasymm(const ProgramSlot& slot);

// A linear form c0 + kA a + kB b + kC c over grid indices.
using AsuForm = R8[4];
// At most six inequalities of 2 to 5 forms: a point satisfies one when form 0
// is not greater than any other form.
inline constexpr int MASYMM = 6;
struct AsuInequalities {
  R8 form[MASYMM][5][4] = {};
  int forms[MASYMM] = {};
  int count = 0;
};

// Turns the program into the brick limits lo..hi and general inequalities on
// the grid na, nb, nc; false (reported) when the program is no admissible
// definition.
bool xasueva(const ProgramSlot& prog, I8 na, I8 nb, I8 nc, I8* lo, I8* hi, AsuInequalities& q);
// Clears the index-map entries of the brick points that violate an inequality.
void xasummm(const I8* lo, const I8* hi, I8* mask, const AsuInequalities& q);
// Folds periodic copies, removes symmetry images, counts special positions
// and checks that the unit tiles the cell; stores asu_points.
void xasuchk(const I8* lo, const I8* hi, I8* mask);

// Chooses the grid and builds the brick and index map of the database's
// definition; on failure (reported) no index map exists.
void xasudef();

// Rebuilds the unit when the database marks it stale; true when an index
// map exists afterwards.
bool asu_first();

}  // namespace qvx
