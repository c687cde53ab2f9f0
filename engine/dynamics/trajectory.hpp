#pragma once
// The trajectory file: one header, then frames of coordinates, binary
// (unformatted records, coordinates as 4-byte reals) or ASCII (scaled
// integers in an integer edit-descriptor format). Atoms that do not move are
// stored in the first frame only; every later frame holds the free atoms, in
// the order of the free-atom list that the header carries.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Default frame format of an ASCII trajectory (10 characters), its scale and
// its offset: six hexadecimal digits per value hold -800 up to 877.7216.
inline constexpr std::string_view TRAJ_FORMAT = "12Z6      ";
inline constexpr R8 TRAJ_SCALE = 10000.0;
inline constexpr R8 TRAJ_OFFSET = 800.0;

// The first record of a binary trajectory, its header: the header word,
// 8-byte step numbers and counts, the time step.
inline constexpr std::size_t TRAJ_HEADER_BYTES = 156;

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
// The trajectory file of a dynamics run opened for writing (unformatted or,
// with traj.ascii, formatted) into traj.unit; a blank name opens nothing,
// and a file that cannot be opened leaves the unit 0 (a run without frames).
void open_trajectory(std::string_view file, TrajectoryFile& traj);
// FORMat= of a dynamics block: a frame format into `format`, or an input
// error under the block's prompt.
void read_frame_format(std::string_view prompt, std::string& format);

// ---- reading -----------------------------------------------------------------------------
// The files and the step selection of one reading, as dynset leaves them; the
// reader moves BEGIn, SKIP and STOP onto the first file's grid of steps.
inline constexpr I8 MXTRAJFILES = 30;
struct TrajectoryFiles {
  I8 begin = 1, skip = 1, stop = 999999;
  bool qform = false;  // ASCII form of the files named after it
  I8 nunit = 0;
  I8 flist[MXTRAJFILES] = {};
};

// The caller's side of a reading, kept between calls. `hdr` on entry to a
// later call: "ENSE" reads the files as an ensemble (no continuity checks
// between them); on return the header word of the file being read.
struct TrajectoryReading {
  bool start = true;  // set by the caller to begin a reading; the reader clears it
  bool done = false;  // no further call is useful
  bool eof = false;   // the end of the last file was met
  // The reading stopped inside a frame that could not be read whole (a read
  // error, or the end of the file after its first record): x, y, z keep the
  // last frame read whole, and nothing of the broken one was delivered.
  bool broken = false;
  // This call passed a frame to the caller (the count of frames passed grew).
  // Without one, x, y, z hold the last frame read whole, if any: one passed
  // over, or the frame passed before.
  bool passed = false;
  I8 file = 1;        // index into flist, 1-based
  I8 istep = 0;       // step of the frame last delivered
  R8 delta = 0;       // time step of the headers, internal units
  std::string hdr = "CORD";
};

// "INIT": the defaults (no files). "PARSE": takes the current word when it is
// an option (BEGIn=, SKIP=, STOP=, ASCIi=, INPUt=), with used = true; INPUt=
// opens the file at once. At most mxlist files: a further one replaces the last.
void dynset(std::string_view mode, bool& used, TrajectoryFiles& o, I8 mxlist);
// Delivers the next wanted frame into x, y, z (x[i] is atom i, element 0
// unused) and its step into r.istep; `error` is set on a read error or a bad
// header (a bad header never indexes past the arrays).
void readdc(I8 natom, R8* x, R8* y, R8* z, TrajectoryReading& r, bool& error, TrajectoryFiles& o);
// Whether a reading holds its work arrays (none before a start, after the
// end or after a structure change).
bool reader_has_arrays();
void reader_release();
void reader_reset();

}  // namespace qvx
