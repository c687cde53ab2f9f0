#pragma once
// The flag map: for every point of the P1 map grid, whether it is independent
// or a copy of another point, under a symmetry of its own, origin shifts and
// additional generators. The FMAP sub-statement of XRAY sets these up, builds
// the map, loads ExMap files, and fills maps from their independent points;
// the map searches read it.
//
// Flag array: one 8-byte integer per grid point in map order (a fastest).
// After a build an entry is 0 for an independent point and otherwise the
// 1-based linear index of the independent point of its class; the peak search
// may mark independent points with -1, so readers take an entry below 1 as
// independent.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/core/database.hpp"

namespace qvx {

inline constexpr I8 FMSYM = 192;   // operators of the flag map's own symmetry
inline constexpr I8 FMBASE = 24;   // its translations (and the generators') in 1/24
inline constexpr I8 MAXADDL = 6;   // additional generators with their added inverses
inline constexpr I8 MAXUSERADDL = 3;
inline constexpr I8 MAXSSV = 3;    // origin-shift (structure-seminvariant) vectors

// The flag map's own symmetry; operator 0 is the identity.
struct Fmsymm {
  I8 op[FMSYM][3][4];           // columns 0..2 the rotation, column 3 the translation
  I8 inverse_rot[FMSYM][3][3];
  I8 count;
};
// The heap pointer of the flag array (0: none).
struct Fmptr {
  I8 flags;
};
struct Fmint {
  I8 ss_count;                 // origin-shift vectors in use
  I8 ss_vector[MAXSSV][3];
  I8 ss_modulus[MAXSSV];       // 0: a continuous shift
  I8 na, nb, nc;               // grid the flag array was built for
  I8 independent;              // independent points of the last build
  I8 length;                   // allocated entries (na nb nc, 0 when none)
  I8 brick[6];                 // brick of that build: lower a, upper a, lower b, upper b, lower c, upper c
  I8 builds;                   // counts the builds, so that a result tied to one flag map is not taken for the next
};
// The user's generators first, then the inverses the completion added.
struct Fmaddl {
  I8 op[MAXADDL][3][4];
  I8 inverse_rot[MAXADDL][3][3];
  I8 user_count;
  I8 total_count;
};
struct Fmlog {
  L8 use_symmetry;
  L8 use_ss;
  L8 use_addl;
  L8 valid;
};

extern Fmsymm fmsymm;
extern Fmptr fmptr;
extern Fmint fmint;
extern Fmaddl fmaddl;
extern Fmlog fmlog;

// What the dispatcher hands the statement: the P1 grid and its map count, the
// map objects, the crystal's operator count, and the brick and mask of the
// asymmetric unit of the group in force before EXPAnd (no mask for the
// initialise and free modes).
struct FmapArgs {
  I8 na = 0, nb = 0, nc = 0;
  I8 map_points = 0;
  I8* imag_points = nullptr;   // the database's imaginary length, set when a map is allocated
  bool hermitian = true;
  I8 brick_lo[3] = {}, brick_hi[3] = {};
  const I8* mask = nullptr;
  I8 mask_count = 0;           // mask points with a value of 1 or more
  I8 map_count = 0;
  const ObjName* map_names = nullptr;
  I8* map_real = nullptr;
  I8* map_imag = nullptr;
  I8 sym_count = 1;
  std::string grid_refusal;    // why the maps' grid cannot serve the saved group (empty: it can)
};

// Mode 0 initialises (nothing freed), a negative mode frees the flag array and
// initialises, a positive mode runs the FMAP statement block.
void fmap(I8 mode, const FmapArgs& args = {});

// The state of start-up; mode 0 frees the flag array first.
void inifmcommon(I8 mode);

// The flag map joins points by an operator with a rotation part (the FMAP
// symmetry or the additional generators, in a pass that runs): functions that
// are only invariant under origin shifts differ between points of one class.
bool flag_map_rotates();

// The FMAP row of XRAY: the map asymmetric unit brought up to date, a
// temporary one built for the group saved by EXPAnd, the statement run with
// it and the temporary unit freed.
void fmap_row();

// Every record back to its state before start-up.
void reset_fmap_records();

}  // namespace qvx
