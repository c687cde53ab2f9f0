#pragma once
// The grid machinery of NCS averaging: a map read at the NCS images of the
// points inside a keyed mask (accumulated with a correlation, or written
// back), a keyed mask (and a map carried along) moved by one NCS operator
// about a centre, and the small array steps of the averaging run. All arrays
// span the covering brick of the grid; values of points outside the stored
// asymmetric unit are read through the crystal symmetry.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/maps/grid_image.hpp"
#include "engine/xray/maps/mask_keys.hpp"

namespace qvx {

// The grid, brick and crystallographic operators one run works on.
struct AverageGrid {
  GridBrick g;
  I8 nsym = 0;
  const I8 (*ops)[3][4] = nullptr;
  const I8 (*inverse_rot)[3][3] = nullptr;
  bool periodic = false;  // the brick wraps in periods (wraps_in_periods)
};

// The grid and operators of the crystal database.
AverageGrid average_grid();

// Offset of the asymmetric-unit point that stands for lattice point p, with
// the operator (from 1) and lattice translation that carry p there; -1 when
// none does. With shortcut, a stored asymmetric-unit point is its own
// representative (operator 1, no translation).
I8 asu_representative(const AverageGrid& a, const I8 p[3], bool shortcut, I8& s, I8 l[3]);

// The lattice point that the key at asymmetric-unit point q stands for.
void key_lattice_point(const AverageGrid& a, const I8 q[3], R4 key, I8 out[3]);

// A fault that a walk can meet at every grid point, reported once per AVERage
// statement: the first time through wrndie as it happens (so that an abort
// level that stops on it stops there), afterwards only counted; close()
// then adds one line with the statement's count and starts again.
struct FoldedFault {
  std::string_view routine, text, counted;
  I8 count = 0;
  void add(I8 n);
  void close();
};

// The faults an AVERage statement folds: interpolation corners without an
// asymmetric-unit representative, in the averaging and in the mask
// transformation, and box points the transformation cannot remap.
struct AverageFaults {
  FoldedFault interpolation{"XMAVER", "Internal error: grid point outside ASU", "corners without a representative"};
  FoldedFault transformation{"MSKTRN", "Internal error: grid point outside ASU", "corners without a representative"};
  FoldedFault remap{"MSKTRN", "could not remap lattice point to ASU", "box points not remapped"};
  void close();
};

// What a forward scan accumulated: the points it visited and the correlation
// of the source values with the interpolated ones over them (0 without a point
// or without spread in either).
struct ForwardResult {
  I8 points = 0;
  R8 correlation = 0.0;
};

// Mode "FORW": at every point inside mask the source map interpolated at the
// key's lattice point under m is added to target, counted and kept in copy.
// Mode "BACK": it is stored in target. Any other mode is reported. A point
// with a corner without a representative is left out, its corners added to
// faults.interpolation.
ForwardResult mavint(const AverageGrid& a, const R4* source, const R4* mask, const GridTransform* m, R4* target,
                     I8* count, R4* copy, std::string_view mode, AverageFaults& faults);

// Moves the keyed mask by ncs about centre (A), in place, over the box
// box_lo..box_hi that mskdim gave; map, when not null, is carried along. The
// box arrays are the caller's work space of the box's size. A box point with
// a corner without a representative keeps the new mask's 0 (its corners
// added to faults.transformation); one without a representative of its own
// is skipped (counted in faults.remap).
void msktrn(const AverageGrid& a, const R8* frac, const R8* orth, R4* mask, R4* map, const NcsOperator& ncs,
            const R8 centre[3], const I8 box_lo[3], const I8 box_hi[3], R4* new_mask, R4* new_map,
            AverageFaults& faults);

// Inside mask: acc becomes acc / count, or 0 where count is not positive.
void mavden(const GridBrick& g, const R4* mask, R4* acc, const I8* count);

// destination := source over the brick.
void mskcpy(const GridBrick& g, const R4* source, R4* destination);

}  // namespace qvx
