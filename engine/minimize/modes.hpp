#pragma once
// The MODEs statement: quasi-harmonic analysis of atom groups over the frames
// of trajectory files. Per group, the positional covariance C of its 3n
// coordinates gives the mass-weighted force-constant matrix
// kT M^-1/2 C^-1 M^-1/2, whose eigenvalues give frequencies and whose
// eigenvectors, divided by the square roots of the masses, give the modes.
// Groups are independent: correlations between groups are never gathered.
#include <vector>

#include "engine/core/types.hpp"

namespace qvx {

inline constexpr R8 MODES_KBOLTZ = 0.001987191;
inline constexpr R8 MODES_PS = 20.45482949774598;
inline constexpr R8 MODES_CM = 108.59225540105327;
inline constexpr I8 MODES_MXLIST = 20;  // trajectory files of one statement

// The groups: atoms of group g (1-based) are atoms[ptr[g-1] .. ptr[g]) (atom
// numbers ascending); nmodes[g-1] the modes wanted of it.
struct ModeGroups {
  I8 count = 0;
  std::vector<I8> atoms, ptr, nmodes;
  I8 size(I8 g) const { return ptr[g] - ptr[g - 1]; }
};

// Everything the run needs besides the groups. Units 0 are not written.
struct ModeOptions {
  I8 eout = 0, fout = 6, mout = 0, cout = 0;
  R8 temperature = 298.0;
  R8 factor = 1.0;  // frequency unit: AKMA 1, PS or CM their factors
};

void modes();
// The frames, the per-group analysis and the files.
void modes3(const ModeGroups& groups, const ModeOptions& o);
// One group's analysis from its covariance (3n x 3n, column-major, atom-list
// order, x, y, z per atom); cov is used as work. Returns the modes written.
I8 gpmode(const ModeGroups& groups, I8 g, std::vector<R8>& cov, const ModeOptions& o);

}  // namespace qvx
