#pragma once
// Frames of trajectory files for the analyses of this layer. The reader
// belongs to the dynamics layer above, which installs it at start-up; with
// none installed there are no trajectory options and no frames.
#include "engine/core/types.hpp"

namespace qvx {

struct FrameSource {
  // The trajectory input options back to their defaults (no files, every
  // frame); at most mxlist files may be named.
  void (*init)(I8 mxlist) = nullptr;
  // Takes the current word when it is a trajectory input option.
  bool (*option)() = nullptr;
  // Number of files named.
  I8 (*files)() = nullptr;
  // The next wanted frame into x, y, z (x[i] is atom i, element 0 unused):
  // false when none came. done: no further call is useful.
  bool (*next)(I8 natom, R8* x, R8* y, R8* z, bool& done) = nullptr;
};

void install_frame_source(const FrameSource& s);
const FrameSource& frame_source();

}  // namespace qvx
