// READ MASK and WRITe MASK: a mask object exchanged with a sectioned or a
// compressed mask file, the compressed one over a box chosen by EXTEnt.
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/mask_file.hpp"
#include "engine/xray/maps/mask_keys.hpp"
#include "engine/xray/maps/write_map.hpp"

namespace qvx {

namespace {

// Parses two keyword statements and moves one real space object between the heap and a mask file.
// Each statement first gathers its block into a settings struct and acts only after the block
// ends, so the words may come in any order and an error flagged during parsing stops the transfer.
// Reading allocates the target if needed, parses the header, checks the cell and hands the open
// unit to a reader. Writing opens the unit, turns the extent into a grid box and hands both to a
// writer. Both take the grid from grid_brick once asu_first has succeeded.
constexpr I8 FILELEN = 264;
const std::string RULE_HEAD = std::string(" ---------------------------") + "-----MASK-parameters--------------------------------";
const std::string RULE_TAIL = std::string(" ---------------------------") + "----------------------------------------------------";

// Object numbers are 1-based. A number outside the declared range gives a blank name of full
// width, so a listing still works when nothing is declared and the default 1 points at no object.
std::string object_name(I8 m) {
  return m >= 1 && m <= ixcryst.map_count ? std::string(cxcryst.map_name[m - 1].view()) : std::string(OBJNAME, ' ');
}

// An object name after an optional "="; an undeclared one is reported.
void read_object(const char* query, const char* routine, I8& m, bool& error) {
  nextass(std::string(query));
  // A query prints the current choice and leaves m and error alone.
  if (curwd() == "?") return outln(" " + std::string(query) + object_name(m));
  if (const I8 j = find_map(curwd()); j != 0) {
    m = j;
    return;
  }
  // m keeps its earlier value here; the error flag is what stops the later transfer from using it.
  outln(" %" + std::string(routine) + "-ERR: real space object " + std::string(curwd()) + " not declared.");
  wrndie(-5, routine, "object undeclared.");
  error = true;
}

MaskSymmetry symmetry() { return {ixcryst.sym_op, ixcryst.sym_count}; }

// The head must end with the opening "NA=(", since the later pieces only close one bracket and
// open the next. With na 60 and limits 0 to 59 the first group prints as "NA=(  60   0  59)".
std::string extent_line(const char* head, const SectionMapHeader& h) {
  return ffmt("(A,3I4,A,3I4,A,3I4,A)", {head, h.na, h.amin, h.amax, ") NB=(", h.nb, h.bmin, h.bmax, ") NC=(", h.nc,
                                        h.cmin, h.cmax, ") "});
}

// ---- READ MASK ---------------------------------------------------------------------
struct ReadSettings {
  std::string file;
  Name4 type{"OMAS"};
  // 1-based, so without a TO word the first declared object is read into.
  I8 target = 1;
  bool error = false;
};

bool grid_matches(const SectionMapHeader& h) {
  if (h.na == ixcryst.NA && h.nb == ixcryst.NB && h.nc == ixcryst.NC) return true;
  outln(ffmt("(A,3I4,A,3I4)", {" XREAD: mask NA,NB,NC: ", h.na, h.nb, h.nc, "; expected NA,NB,NC: ", ixcryst.NA,
                               ixcryst.NB, ixcryst.NC}));
  wrndie(-5, "XMSKRD", " sectioning of mask incompatible with resolution.");
  return false;
}

void read_mask(const ReadSettings& s) {
  if (s.error) return;
  // As READ MAP: without a declared object there is nothing to read into.
  if (ixcryst.map_count == 0) return wrndie(-5, "XMSKRD", "object undeclared.");
  if (s.file.empty()) return wrndie(-5, "XMSKRD", "no input file specified.");
  // Comes before the allocation, which is sized by brick_points, and a refusal here leaves the
  // object as it was.
  if (!asu_first()) return;
  // A reference into the object table, so that the storage xmapal allocates stays recorded with
  // the object and is found again through re below.
  I8& re = ixcryst.map_real_heap[s.target - 1];
  if (re == 0)
    xmapal(re, ixcryst.map_imag_heap[s.target - 1], lxcryst.hermitian != 0, ixcryst.brick_points,
           ixcryst.map_imag_points);
  const bool omask = s.type.view() == Name4("OMAS").view();
  I8 unit = 0;
  bool error = false, eof = false;
  SectionMapHeader h;
  if (omask) romskhdr(s.file, unit, error, eof, h);
  else rmap1(s.file, unit, error, eof, h, false, true);
  if (error || eof) {
    // The header reader can fail before or after it has opened the file; only a positive unit is
    // there to be closed.
    if (unit > 0) {
      I8 ignore = 0;
      vclose(unit, "KEEP", ignore);
    }
    return;
  }
  // The grid is compared for the sectioned type only, because xmskord regrids a compressed file
  // whose grid differs.
  if (s.type.view() == Name4("QVX").view()) grid_matches(h);
  if (!cell_matches(h)) {
    I8 ignore = 0;
    return vclose(unit, "KEEP", ignore);
  }
  outln(extent_line(" XMSKRD: extent NA=(", h));
  const GridBrick g = grid_brick();
  R4* mask = hp<R4>(re);
  // Both readers close the unit themselves, so nothing is closed after them, unlike on the early
  // returns above.
  if (omask) xmskord(g, symmetry(), mask, h, unit);
  else xmskrd2(g, symmetry(), mask, h, unit);
}

// ---- WRITe MASK --------------------------------------------------------------------
struct WriteSettings {
  std::string file;
  Name4 type{"OMAS"};
  I8 from = 1;
  Name4 extent{"MOLE"};
  // Used for the MOLE extent only, where mskdim takes it along with the mask.
  R8 cushion = 2.0;
  // Lower and upper limit in turn for a, b and c, as fractions of the cell; the default spans one
  // whole cell.
  R8 lim[6] = {0, 1, 0, 1, 0, 1};
  bool error = false;
};

// The text passes through Name4 as well, so that a word shorter than four characters, such as BOX,
// is compared in the same form as the stored one.
bool is(const Name4& w, std::string_view v) { return w.view() == Name4(v).view(); }

bool known_extent(const Name4& w) {
  for (const char* e : {"UNIT", "MOLE", "BOX", "FRAC", "ASYM"})
    if (is(w, e)) return true;
  return false;
}

void list_write(WriteSettings& s) {
  outln(RULE_HEAD);
  outln(" | OUTPut-file=" + s.file + " TYPE=" + std::string(s.type.view()) + " | FROM=" + object_name(s.from));
  if (is(s.type, "QVX")) {
    s.extent = Name4("ASYM");
    outln(" | EXTEnt=" + std::string(s.extent.view()));
  } else {
    outln(" | EXTEnt=" + std::string(s.extent.view()));
    if (is(s.extent, "BOX") || is(s.extent, "FRAC")) {
      outln(box_limits_line(s.lim));
    } else if (is(s.extent, "MOLE")) {
      outln(" | CUSHion=" + fF(s.cushion, 6, 2));
    }
  }
  outln(RULE_TAIL);
}

// The mask box of the extent word; false when the word is unknown.
bool mask_box(WriteSettings& s, const GridBrick& g, const R4* mask, MaskBox& box) {
  if (is(s.extent, "ASYM")) {
    // The brick's limits are already grid points and inclusive, so they are copied without
    // scaling.
    for (int ax = 0; ax < 3; ++ax) box.lo[ax] = g.lo[ax], box.hi[ax] = g.hi[ax];
    return true;
  }
  if (is(s.extent, "MOLE")) {
    const R8 centre[3] = {0.0, 0.0, 0.0};
    mskdim(g.n, g.lo, g.hi, ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, dxcryst.xrtr,
           dxcryst.xrintr, g.rhomask, mask, NcsOperator{}, centre, s.cushion, box.lo, box.hi);
    return true;
  }
  if (!is(s.extent, "UNIT") && !is(s.extent, "BOX") && !is(s.extent, "FRAC")) {
    wrndie(-5, "XMSKWR", "EXTEnt mode incorrectly defined.");
    // The caller then writes nothing, and write_mask still closes the unit.
    return false;
  }
  // MOLEcule of WRITe MAP is not asked for here: the atoms play no part.
  if (!is(s.extent, "FRAC")) xmapmx(s.extent.view(), 0.0, s.lim, nullptr, dxcryst.xrtr, dxcryst.cell);
  for (int ax = 0; ax < 3; ++ax) {
    // Fractions become the nearest grid points, halves going away from zero, and both ends belong
    // to the box. On 60 points the limits 0 and 1 give 0 to 60, which is 61 points, the last one
    // repeating the first by a lattice translation.
    box.lo[ax] = std::llround(s.lim[2 * ax] * static_cast<R8>(g.n[ax]));
    box.hi[ax] = std::llround(s.lim[2 * ax + 1] * static_cast<R8>(g.n[ax]));
  }
  return true;
}

void write_file(WriteSettings& s, I8 unit) {
  if (!asu_first()) return;
  const GridBrick g = grid_brick();
  const R4* mask = hp<R4>(ixcryst.map_real_heap[s.from - 1]);
  MaskBox box;
  const bool qvx = is(s.type, "QVX");
  if (qvx) {
    // The sectioned form holds the whole brick whatever EXTEnt says. The box serves only the
    // printed extent here, as xmskwr2 takes its limits from g.
    for (int ax = 0; ax < 3; ++ax) box.lo[ax] = g.lo[ax], box.hi[ax] = g.hi[ax];
  } else if (!mask_box(s, g, mask, box)) {
    return;
  }
  // The order is points, lower and upper limit for each axis in turn, and must follow the member
  // order of SectionMapHeader.
  SectionMapHeader h{g.n[0], box.lo[0], box.hi[0], g.n[1], box.lo[1], box.hi[1], g.n[2], box.lo[2], box.hi[2]};
  outln(extent_line(" XMSKWR: extent NA=(", h));
  // For the MOLE extent the flag limits the expansion to the molecule's own copy; the other
  // extents take in the symmetry copies too.
  if (qvx) xmskwr2(g, mask, dxcryst.cell, unit);
  else xmskowr(g, symmetry(), mask, box, is(s.extent, "MOLE"), dxcryst.cell, unit);
}

void write_mask(WriteSettings& s) {
  if (s.error) return;
  if (ixcryst.map_count == 0) return wrndie(-5, "XMSKWR", "object undeclared.");
  I8 unit = 0;
  if (!s.file.empty()) {
    I8 err = 0;
    assfil(s.file, unit, "WRITE", "FORMATTED", err);
    // A failed open is folded into the case of no file name, so the single test on unit below
    // covers both.
    if (err != 0) unit = 0;
  }
  if (ixcryst.map_real_heap[s.from - 1] == 0) {
    outln(" %XMSKWR-ERR: real space object " + object_name(s.from) + " undefined.");
    wrndie(-5, "XMSKWR", "object undefined.");
    // Sets the flag instead of returning, so that control still reaches the vclose below when the
    // file is already open.
    s.error = true;
  }
  if (unit == 0) return wrndie(-5, "XMSKWR", "no output file specified.");
  // The file is closed on every path once it is open, so that a refused
  // request leaves no unit taken for the rest of the run.
  if (!s.error) write_file(s, unit);
  I8 err = 0;
  vclose(unit, "KEEP", err);
}

}  // namespace

void xmskrd() {
  ReadSettings s;
  const char* prompt = "READ MASK>";
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-read-mask");
    else if (wdis("TO")) read_object("TO=", "XMSKRD", s.target, s.error);
    else if (wd4("INPU")) nextfi("INPUt=", s.file, FILELEN);
    else if (wd4("TYPE")) nexta4("TYPE=", s.type);
    else if (wdis("?")) {
      outln(RULE_HEAD);
      outln(" | INPUt-file=" + s.file + " TYPE=" + std::string(s.type.view()) + " TO=" + object_name(s.target));
      outln(RULE_TAIL);
    } else return false;
    // True tells run_block that the word was taken; an unknown word returns false above.
    return true;
  });
  read_mask(s);
}

void xmskwr() {
  WriteSettings s;
  const char* prompt = "WRITe MASK>";
  run_block(prompt, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-write-mask");
    } else if (wd4("FROM")) {
      read_object("FROM=", "XMSKWR", s.from, s.error);
    } else if (wd4("OUTP")) {
      nextfi("OUTPut=", s.file, FILELEN);
    } else if (wd4("TYPE")) {
      nexta4("TYPE=", s.type);
      // A "?" is a query and not a value, so it is left out of the check.
      if (curwd() != "?" && !is(s.type, "QVX") && !is(s.type, "OMAS")) dsperr("XMSKWR", "unknown value for TYPE");
    } else if (wd4("CUSH")) {
      nextf("CUSHion=", s.cushion);
    } else if (wd4("EXTE")) {
      nexta4("EXTEnt=", s.extent);
      if (curwd() != "?" && !known_extent(s.extent)) dsperr("XMSKWR", "unknown value for EXTEnt");
    } else if (wdis("?")) {
      list_write(s);
    } else {
      // Any other word is tried as a box limit, and its result decides whether the word counts as
      // known.
      return read_box_limit(s.lim);
    }
    return true;
  });
  write_mask(s);
}

}  // namespace qvx
