#pragma once
// Masks on the map asymmetric unit: the envelope of spheres around atoms
// (with shells outside it and a shrink step near the solvent) and the box in
// fractional coordinates, both carried through crystal symmetry. A written
// point holds 0.0 (or, in averaging mode, the remapping key of the symmetry
// copy it came from) inside and 1 ... P outside.
#include <vector>

#include "engine/core/types.hpp"
#include "engine/xray/maps/grid_image.hpp"

namespace qvx {

// The fractions of the unit-cell volume that a mask computation wrote inside
// (value not 1) and outside (value 1).
struct MaskVolume {
  R8 inside = 0.0;
  R8 outside = 0.0;
};

// Atom copies for the sphere modes: orthogonal coordinates (A) and radii, and
// in averaging mode the crystallographic operator (from 1) and the lattice
// translation that carry each copy into the asymmetric unit.
struct MaskAtoms {
  std::vector<R8> x, y, z, r;
  std::vector<I8> op;
  std::vector<I8> t;  // three per copy
};

// The first operator (0-based) that carries grid point p onto an
// asymmetric-unit point q, with the lattice shift l of that carrying; -1
// when none does.
I8 mask_reduce(const GridBrick& g, const I8 p[3], I8 q[3], I8 l[3]);

// The envelope mask. The coordinates are replaced by grid coordinates in the
// asymmetric unit; real (and imag, when not null) span the covering brick.
MaskVolume xmaskx(MaskAtoms& atoms, R8 shrink, I8 partitions, R8 thickness, bool averaging, R4* real, R4* imag);

// The box mask over fractional limits lim = xmin, xmax, ymin, ymax, zmin, zmax.
MaskVolume xfbox(const R8 lim[6], bool averaging, R4* real, R4* imag);

}  // namespace qvx
