#pragma once
// The peak search over a map's asymmetric unit: the density box widened by
// one point with symmetry-equivalent values, the 26-neighbour maximum test,
// the quadratic fit through the 3x3x3 block, the bounded ranking, and the
// move of each peak to its crystal copy nearest to given atoms.
#include <array>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/maps/grid_image.hpp"

namespace qvx {

struct Peak {
  R8 height = 0.0;       // interpolated
  R8 pos[3] = {};        // interpolated, orthogonal
  R8 rho = 0.0;          // density at the grid point
  R8 grid_pos[3] = {};   // the grid point, orthogonal
};

// What the search reads: the brick with its index map, the operators, the
// map over the brick, the candidate flags and the orthogonalisation matrix.
struct PeakMap {
  GridBrick grid;
  const I8 (*ops)[3][4] = nullptr;
  I8 nsym = 1;
  const R4* rho = nullptr;
  const I8* selected = nullptr;  // 1 per candidate brick point
  const R8* xrintr = nullptr;    // column-major
};

// The brick widened by one point on every side, a fastest. Unselected points
// and border points whose asymmetric-unit image is unselected stay 0. False
// (after the "Internal error no. 2" report) when a border point has no image.
bool xpeakex(const PeakMap& m, std::vector<R4>& box);

// H d = -g for a symmetric 3x3 H by its adjugate; d = 0 when |det| < 1e-10.
void solv3(const R8 h[3][3], const R8 g[3], R8 d[3]);

// The maxima of the box at the candidate points, at most mpeaks of them,
// highest first; among equal heights the later one in scan order first.
std::vector<Peak> xpeakfn(const PeakMap& m, const std::vector<R4>& box, I8 mpeaks);

// Moves every peak to its copy (operator and lattice translation) nearest to
// one of the atoms (orthogonal positions); the first copy found wins a tie.
void xpeaksl(std::vector<Peak>& peaks, const std::vector<std::array<R8, 3>>& atoms, const I8 (*ops)[3][4], I8 nsym,
             const R8* xrtr, const R8* xrintr);

}  // namespace qvx
