/*
 * Presents the trajectory reader as the four callbacks that install_frame_source takes, all of
 * them working on one static reading: init starts it afresh, option offers it the current word,
 * and next advances it by one frame.
 */
#include "engine/dynamics/frames.hpp"

#include "engine/core/records.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/minimize/frames.hpp"

namespace qvx {

namespace {

struct Frames {
  TrajectoryFiles files;
  TrajectoryReading reading;
  I8 mxlist = MXTRAJFILES;
};
Frames fr;

void init(I8 mxlist) {
  bool used = false;
  dynset("INIT", used, fr.files, mxlist);
  fr.reading = TrajectoryReading{};
  fr.mxlist = mxlist;
}

bool option() {
  bool used = false;
  dynset("PARSE", used, fr.files, fr.mxlist);
  return used;
}

I8 files() { return fr.files.nunit; }

bool next(I8 natom, R8* x, R8* y, R8* z, bool& done) {
  bool error = false;
  readdc(natom, x, y, z, fr.reading, error, fr.files);
  // A read error also stands in the engine's error flag, as for the other readers.
  if (error) lcomnd.qerror = true;
  done = fr.reading.done;
  // The result ignores done: a last frame that was read properly still counts as a frame.
  return !fr.reading.eof && !error;
}

}  // namespace

void install_frames() { install_frame_source({init, option, files, next}); }

void frames_reset() {
  fr = Frames{};
  install_frame_source({});
}

}  // namespace qvx
