#pragma once
// Rotation matrices and their descriptions in the engine's five conventions:
// Eulerian angles (EULE), Lattman angles (LATT), spherical polar angles
// (SPHE), an axis with a rotation angle (AXIS) and a quaternion (QUAT).
//
// A matrix U is 9 reals stored column by column (U(i,j) at u[(i-1) + 3(j-1)])
// and applied as r' = U r. Angles are in degrees. The angle ranges, signs and
// degenerate-case choices are relied on by every statement that reads, prints
// or publishes an orientation, so they are kept exactly.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The engine's angle constants (pi is deliberately not the full double value).
inline constexpr R8 ROT_PI = 3.1415926535898;
inline constexpr R8 ROT_TWOPI = 6.2831853071796;
inline constexpr R8 ROT_DG2RAD = 0.017453292519943334;
inline constexpr R8 ROT_RD2DEG = 57.295779513082195;

// Element (i, j), 1-based, of a column-major 3x3 matrix.
inline R8& m3(R8* u, int i, int j) { return u[(i - 1) + 3 * (j - 1)]; }
inline R8 m3(const R8* u, int i, int j) { return u[(i - 1) + 3 * (j - 1)]; }

// An angle in radians reduced to [0, 2 pi) the engine's way.
R8 rot_reduce(R8 rad);
R8 det3(const R8* u);
// Rows orthonormal within 1e-4 (squared lengths and pairwise dot products).
bool rows_orthonormal(const R8* u);
// c = a b (3x3; c may not alias a or b).
void mul3(const R8* a, const R8* b, R8* c);
// Transposed cofactor matrix of a (the inverse times det a).
void adj3(const R8* a, R8* c);

// The computations of rotmat and matrot without their reports. rotmat_calc
// returns false for a zero AXIS vector (U is then the identity, the angles
// zero). matrot_calc fills the findings below; rebuilt receives the matrix of
// the computed description.
struct MatrotFindings {
  bool not_unitary = false;    // determinant not 1 within 0.01; nothing written
  bool no_quaternion = false;  // no quaternion component to pivot on
  bool inconsistent = false;   // the rebuilt matrix differs by more than 0.01
};
bool rotmat_calc(R8* u, R8& t1, R8& t2, R8& t3, const R8* q, R8* axis, std::string_view conv);
MatrotFindings matrot_calc(const R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis,
                           std::string_view conv, R8* rebuilt);

// Builds U from the description named by conv (see rotmat_calc); a zero
// AXIS vector is a fatal error ("rotation vector has zero length").
void rotmat(R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis, std::string_view conv);
// Decomposes U (see matrot_calc) and reports a matrix that is no rotation.
void matrot(const R8* u, R8& t1, R8& t2, R8& t3, R8* q, R8* axis, std::string_view conv);
// Reads one rotation from the command stream in the convention named by the
// keyword just read (MATRix, EULErian, LATTman, SPHErical, AXIS, QUATernion);
// any other word leaves U unchanged. False when the rotation was refused (a
// number that failed to read, or a quaternion of zero length); U is then
// unchanged too.
bool matpar(std::string_view word, R8* u);
// Prints U, with its descriptions when its rows are orthonormal.
void matpri(const R8* u);
// Publishes U as $ROT_i_j, preceded by its descriptions when its rows are
// orthonormal.
void matdcl(const R8* u);

// The ROTMan statement: a calculator of a primary and a secondary rotation
// matrix and of their equivalents under the crystal symmetry.
void rotman();

// Publishes an operator as base_i_j (j = 4: translation) and base_RMSD, the
// base being the prefix, or prefix_k for k > 0 (at most 20 characters).
void opsdcl(std::string_view prefix, const R8* m, R8 t1, R8 t2, R8 t3, R8 rms, I8 k);

}  // namespace qvx
