#pragma once
// Kinetic energy, temperature and centre-of-mass motion of the free atoms, and
// the energy print of one dynamics step; shared by the integrators.
//
// Arrays are passed as x[i-1] for atom i; a free atom is one whose fixed flag
// is 0, and every sum runs over the free atoms in ascending order. Velocities
// are in Angstrom per internal time unit.
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr R8 TIMFAC = 0.04888821;                 // ps per internal time unit
inline constexpr R8 PS_TO_INTERNAL = 20.45482949774598;  // internal time units per ps
inline constexpr R8 KBOLTZ = 0.001987191;                // kcal/(mol K)

// The slots of the energy term table that dynamics writes after each call of
// the driver: total, kinetic energy and temperature.
inline constexpr I8 TOTE = 1, TOTK = 2, TEMP = 4;

// Kinetic energy and temperature of the free atoms of the structure store:
// TOTK, TEMP and TOTE (= TOTK + ENER) into the energy term table and into
// $TOTK, $TOTE, $TEMP. Called only when at least one atom is free.
void getkin(const R8* vx, const R8* vy, const R8* vz);
// The same from the sum of m v^2 over nfree free atoms (ascending atom order),
// for an integrator that forms the sum while it moves the atoms.
void setkin(R8 sum, I8 nfree);
// The same for ndof degrees of freedom (TEMP 0 without any).
void setkin_dof(R8 sum, I8 ndof);

// Centre of mass of the free atoms, its velocity and the angular momentum
// about it (internal units); printed (velocities per ps) when print is set.
struct CentreOfMass {
  R8 x = 0, y = 0, z = 0;     // position
  R8 vx = 0, vy = 0, vz = 0;  // velocity
  R8 lx = 0, ly = 0, lz = 0;  // angular momentum about the centre
};
CentreOfMass cenmas(I8 natom, const R8* x, const R8* y, const R8* z, const R8* vx, const R8* vy, const R8* vz,
                    const R8* mass, const I8* fixed, bool print);

// Angular velocity w = I^-1 L of the free atoms about their centre c (L its
// angular momentum); zero when the inertia tensor is singular (one atom,
// atoms on a line), where no rotation is defined.
void free_rotation(I8 natom, const R8* x, const R8* y, const R8* z, const R8* mass, const I8* fixed,
                   const CentreOfMass& c, R8* w);

// Removes the translation of the centre of mass and the overall rotation from
// the free atoms' velocities. With a singular inertia tensor (one atom, atoms
// on a line) there is no rotation to define and only the translation goes.
void stoprt(I8 natom, const R8* x, const R8* y, const R8* z, R8* vx, R8* vy, R8* vz, const R8* mass,
            const I8* fixed, bool print);

// The energy block of one step: the E(kin)+E(total) line, the term listing
// and a rule. e[slot] for slots 1..NTERM.
void printd(const R8* e);

}  // namespace qvx
