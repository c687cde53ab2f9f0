// WRITe TRAJectory: frames of the main coordinates, one per NEXT, into a
// trajectory file that stays open across statements.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/dynamics/dynamics.hpp"
#include "engine/dynamics/kinetic.hpp"
#include "engine/dynamics/module.hpp"
#include "engine/dynamics/trajectory.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "WRITe-DYNAmics>";

// The trajectory being written. The file name is the module's own, so that
// no other statement's file is opened by a start without OUTPut-file=.
struct Writer {
  I8 sel = 0;        // heap: 0/1 flags per atom, after a start the ascending atom list
  I8 sellen = 0;     // its length in atoms
  I8 count = 0;      // selected atoms
  bool listed = false;  // sel holds the list, not the flags
  I8 unit = 6;       // 6: none open
  bool first = true;
  bool ascii = false;
  bool pending = true;  // the next statement restores the defaults
  std::string file = "OUTPUT";
  std::string format{TRAJ_FORMAT};
  R8 scale = TRAJ_SCALE;
  R8 offset = TRAJ_OFFSET;
  I8 frames = 0;  // frames written since the start, to name one in warnings
};
Writer w;

void free_selection() {
  if (w.sel != 0) frehp(w.sel, integ4(w.sellen));
  w.sellen = 0;
  w.count = 0;
  w.listed = false;
}

// All atoms selected, default options, nothing open.
void defaults() {
  free_selection();
  const I8 natom = imtf.NATOM;
  if (natom > 0) {
    w.sel = allhp(integ4(natom));
    w.sellen = natom;
    w.count = natom;
    std::fill(hp<I8>(w.sel), hp<I8>(w.sel) + natom, 1);
  }
  w.file = "OUTPUT";
  w.first = true;
  w.unit = 6;
  w.ascii = false;
  w.format = TRAJ_FORMAT;
  w.scale = TRAJ_SCALE;
  w.offset = TRAJ_OFFSET;
  w.frames = 0;
}

TrajectoryFile file() {
  return {.unit = w.unit, .delta = PS_TO_INTERNAL, .nsavc = 1, .ascii = w.ascii, .format = w.format,
          .scale = w.scale, .offset = w.offset};
}

void frame() {
  ++w.frames;
  writtc(file(), imtf.NATOM, coord.X + 1, coord.Y + 1, coord.Z + 1, w.count, hp<I8>(w.sel),
         w.frames, w.first);
}

// A start after an earlier one finds the atom list: the same atoms are
// selected again.
void flags_again() {
  if (!w.listed) return;
  I8* f = hp<I8>(w.sel);
  std::vector<I8> list(f, f + w.count);
  std::fill(f, f + w.sellen, 0);
  for (I8 i : list) f[i - 1] = 1;
  w.listed = false;
}

void start() {
  if (!w.first) {
    // A second header on the open file (or a new file) would leave the first
    // trajectory without its end; RESEt closes it first.
    outln(" %WRTDYN-ERR: trajectory already started; use RESEt");
    return;
  }
  I8 error = 0;
  assfil(w.file, w.unit, "WRITE", w.ascii ? "FORMATTED" : "UNFORMATTED", error);
  if (error != 0) {
    w.unit = 6;
    return;  // nothing written; the options stay open
  }
  flags_again();
  makind(hp<I8>(w.sel), w.sellen, w.count);
  w.listed = true;
  w.first = true;
  w.frames = 0;
  frame();
}

void close_file() {
  if (w.unit != 6) {
    I8 error = 0;
    vclose(w.unit, "KEEP", error);
  }
  w.unit = 6;
}

void select_atoms() {
  I8 dummy = 0;
  flags_again();
  selcta(w.sel != 0 ? hp<I8>(w.sel) : &dummy, w.count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
}

void read_format() {
  std::string v = w.format;
  nextst("FORMat=", v, 10);
  if (wdis("?")) return;
  v.resize(10, ' ');
  if (!trajectory_format(v)) dsperr(PROMPT, "integer edit descriptors (I, Z, O, B) expected");
  else w.format = v;
}

// An option word, taken only while the file has not been started.
bool option() {
  if (!w.first) return false;
  if (wd4("OUTP")) nextfi("OUTPut-file=", w.file, VARMAX);
  else if (wd4("ASCI")) nextlo("ASCIi=", w.ascii);
  else if (wd4("FORM")) read_format();
  else if (wd4("SCAL")) nextf("SCALe=", w.scale);
  else if (wd4("OFFS")) nextf("OFFSet=", w.offset);
  else if (wd4("SELE")) select_atoms();
  else return false;
  return true;
}

}  // namespace

void trtdyn() {
  if (w.pending) {
    w.pending = false;
    defaults();
  }
  bool written_or_reset = false;
  run_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-write-trajectory");
    } else if (option()) {
      written_or_reset = false;
    } else if (wd4("NEXT")) {
      if (w.first) wrndie(-5, "WRTDYN", "initialization call to WRITe DYNAmics missing");
      else frame();
      written_or_reset = true;
    } else if (wd4("RESE")) {
      close_file();
      defaults();
      written_or_reset = true;
    } else {
      return false;
    }
    return true;
  });
  if (imtf.NATOM > 0 && !written_or_reset) start();
}

void trtini() { w = Writer{}; }

void trtfre() {
  free_selection();
  close_file();
  reader_release();
  w.pending = true;
  w.first = true;
}

bool trt_has_selection() { return w.sel != 0; }

void trt_reset() {
  w = Writer{};
  reader_reset();
  readdp_reset();
}

}  // namespace qvx
