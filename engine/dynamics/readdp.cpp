// READ TRAJectory: frames of trajectory files into the main coordinate set,
// the first at the end of the options block, each further one by NEXT.
#include <string_view>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "READ-TRAJectory>";

// The reading in progress, kept between statements.
struct ReadTrajectory {
  TrajectoryFiles files;
  TrajectoryReading reading;
};
ReadTrajectory rt;

void deliver() {
  // The header word comes back from the reader: files whose word is "ENSE"
  // are read on as an ensemble.
  readdc(imtf.NATOM, coord.X, coord.Y, coord.Z, rt.reading, lcomnd.qerror, rt.files);
  if (rt.reading.done) declar_st("STATUS", "COMPLETE");
}

// The copy message after a call of the reader, only when it passed a frame:
// after an error, a frame cut short or the end of the files the coordinates
// are unchanged (the reader has said why), and a copy message would tell a
// script that a frame is there.
void copied(std::string_view head, std::string_view tail) {
  if (rt.reading.passed) outln(ffmt("(A,I8,A)", {head, rt.reading.istep, tail}));
}

void next_frame() {
  if (rt.reading.done) {
    outln(" %READCP-ERR: EOF reached - coordinates unchanged");
  } else if (!reader_has_arrays()) {
    outln(" %READCP-ERR: coordinate database was deleted.");
  } else {
    deliver();
    copied(" READCP: trajectory number ", " has been copied to the main coordinate set");
  }
  nextwd(PROMPT);
  chkend(PROMPT, lcomnd.done);
  lcomnd.done = false;
}

}  // namespace

void readdp() {
  pusend(PROMPT);
  nextwd(PROMPT);
  if (wd4("NEXT")) {
    next_frame();
    return;
  }
  savewd();
  bool used = false;
  dynset("INIT", used, rt.files, MXTRAJFILES);
  rt.reading = TrajectoryReading{};
  declar_st("STATUS", "READ");
  while (!lcomnd.done) {
    nextwd(PROMPT);
    dynset("PARSE", used, rt.files, MXTRAJFILES);
    if (used) continue;
    if (wd4("HELP")) qvxhelp("qvx-read-trajectory");
    else chkend(PROMPT, lcomnd.done);
  }
  lcomnd.done = false;
  deliver();
  copied(" READ-TRAJectory: frame # ", " has been copied to the main coordinate set.");
}

void readdp_reset() { rt = ReadTrajectory{}; }

}  // namespace qvx
