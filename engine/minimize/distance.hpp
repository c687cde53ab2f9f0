#pragma once
// The DISTance statement (nonbonded distances between a FROM and a TO set,
// read from the pair lists of the nonbonded driver in analysis mode) and the
// MINDistance statement (closest approach of two selections under crystal
// symmetry and strict NCS).
#include <cmath>
#include <vector>

#include "engine/core/types.hpp"
#include "engine/nonbonded/kernels.hpp"

namespace qvx {

// ---- DISTance --------------------------------------------------------------------------
// The statement's integer options and work-array pointers, set anew by every
// statement and read by the analysis hook.
struct Picki {
  I8 UNIT;       // output unit
  I8 NFROM;      // FROM atoms
  I8 NTO;        // TO atoms
  I8 FROMFLAG;   // heap: NATOM flags, 1 selected
  I8 TOFLAG;     // heap: NATOM flags
  I8 FROMINDEX;  // heap: running number 1..NFROM of each FROM atom, 0 otherwise
  I8 TOINDEX;    // heap: 1..NTO likewise
  I8 MATRIX;     // heap: NFROM x NTO reals, FROM index fastest
  I8 RESDELTA;   // -1 off
  I8 RESLOW;     // -1 off
  I8 NDIST;      // -1 off; lowered to the qualifying count of a list
};
// The disposition: "PRIN", "DEN ", "RMSD" or "MATR".
struct Picks {
  Name4 DISP;
};
extern Picki picki;
extern Picks picks;

void distan();
void dista2(I8* from, I8* to);
// "INIT": clears the matrix and numbers the FROM and TO atoms; "PRIN": prints it.
void dista5(std::string_view mode, I8 nfrom, I8 nto, const I8* from, const I8* to, R8* matrix, I8 unit, I8 natom,
            I8* fromindex, I8* toindex);
// The analysis hook of the nonbonded driver: one list of one pair slot.
void enbanl(const NbListArgs& list, I8 op);

// ---- MINDistance -----------------------------------------------------------------------
void mindwr();
// c less its integer part toward zero: fmod(c, 1) without the library call,
// exact as fmod is (from 2^52 on every double is an integer; infinity and NaN
// give NaN). A zero may come out +0 where fmod gives -0.
inline R8 fraction_toward_zero(R8 c) {
  const R8 whole = std::fabs(c) < 0x1p52 ? static_cast<R8>(static_cast<I8>(c)) : c;
  return c - whole;
}
// c brought into [0, 1) as fmod(fmod(c, 1) + 2, 1), to the same bits: the sign
// of a zero is lost in the + 2, and the second remainder has a dividend in [1, 3].
inline R8 unit_cell(R8 c) { return fraction_toward_zero(fraction_toward_zero(c) + 2.0); }
// Copy q = (n-1) NSYM + k (from 0 here) of a Cartesian point: NCS operator n,
// then symmetry operator k, each fractional component in [0, 1).
void setequiv(R8 x, R8 y, R8 z, I8 nncs, I8 nsym, R8* copies);
// Symmetry operator k (1-based) of the crystal view on a fractional point.
void smxmulcfrac(I8 k, const R8 f[3], R8 out[3]);
// Squared length of the shortest lattice translation of the cell.
R8 getmaxdist2(const R8* xrintr);
// Squared shortest distance from copy 1 of atom i to the copies of atom j.
R8 getshortdist2(I8 i, const R8* ci, I8 j, const R8* cj, I8 nncs, I8 nsym, const R8* xrintr, R8 maxd2, R8 spec2,
                 bool special);
// The copies of a list of atoms (ascending) by columns, so that the pair test
// reads four partners at a time: component m of copy q (from 0) of entry e at
// column(q, m)[e]. The columns are padded to whole groups of four with copies
// at the origin, whose results nobody reads.
struct CopyColumns {
  static constexpr I8 LANES = 4;
  I8 count = 0, stride = 0, ncopies = 0;
  std::vector<I8> atom;    // count entries, then 0
  std::vector<R8> values;  // (3 q + m) stride + e
  const R8* column(I8 q, int m) const { return values.data() + (3 * q + m) * stride; }
};
// The atoms' copies (copies[a], as setequiv gives them) in columns.
CopyColumns copy_columns(const std::vector<I8>& atoms, const std::vector<std::vector<R8>>& copies, I8 ncopies);
// getshortdist2 from atom i (copy 1 at ci) to the entries e of c in [from,
// to), to the same bits, into d2[e - from]; from a multiple of four, to at
// most c.stride. Relies on the copies being in [0, 1), as setequiv leaves them.
void shortdist2_columns(I8 i, const R8* ci, const CopyColumns& c, I8 from, I8 to, I8 nsym, const R8* xrintr, R8 maxd2,
                        R8 spec2, bool special, R8* d2);

}  // namespace qvx
