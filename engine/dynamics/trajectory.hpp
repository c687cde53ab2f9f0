#pragma once
// The trajectory file: one header, then frames of coordinates, binary
// (unformatted records, coordinates as 4-byte reals) or ASCII (scaled
// integers in an integer edit-descriptor format). Atoms that do not move are
// stored in the first frame only; every later frame holds the free atoms, in
// the order of the free-atom list that the header carries.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Default frame format of an ASCII trajectory (10 characters), its scale and
// its offset: six hexadecimal digits per value hold -800 up to 877.7216.
inline constexpr std::string_view TRAJ_FORMAT = "12Z6      ";
inline constexpr R8 TRAJ_SCALE = 10000.0;
inline constexpr R8 TRAJ_OFFSET = 800.0;

// Everything a frame write needs besides the coordinates.
struct TrajectoryFile {
  std::string_view hdr = "CORD";  // header word (4 characters)
  I8 unit = 0;                    // open unit
  R8 delta = 0;                   // time step in internal units (header only)
  I8 nsavc = 1;                   // steps between frames (header only)
  bool ascii = false;
  std::string_view format = TRAJ_FORMAT;  // 10 characters, no parentheses
  R8 scale = TRAJ_SCALE;
  R8 offset = TRAJ_OFFSET;
};

// Writes the header and a frame of all natom atoms when `first` is set (and
// clears it), else a frame of the nfreat atoms freeat[0..nfreat) (1-based atom
// numbers, ascending). x[i-1] is atom i. `step` is ISTART of the header and
// names the frame in the warning about ASCII values that overflow their field.
// A failed write ends the run as an unhandled input/output error.
void writtc(const TrajectoryFile& f, I8 natom, const R8* x, const R8* y, const R8* z, I8 nfreat,
            const I8* freeat, I8 step, bool& first);

// True when `format` (10 characters, no parentheses) is a frame format: only
// integer fields, which a reader can split back into values.
bool trajectory_format(std::string_view format);

}  // namespace qvx
