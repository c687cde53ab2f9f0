/*
 * Carries out the map writing statement from its keywords to the finished files. xmapx fills a
 * Settings with defaults, read_block changes it word by word, and act, once the block has ended,
 * checks it, opens the outputs, has grid_box turn the extent into grid limits and passes them to
 * write. The Settings object carries all state between these steps, including an error flag that
 * cancels the output. xmapmx works out the fractional limits and, like the two box limit helpers,
 * can be called from outside.
 */
#include "engine/xray/maps/write_map.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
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
#include "engine/core/services.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/maps/map_writers.hpp"
#include "engine/xray/maps/mask_keys.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "WRITe MAP>";
constexpr I8 FILELEN = 264;

// The defaults describe a scaled, formatted file of the first map around the molecule. Map indices
// start at 1, and mask 0 means that none was given. flags holds one entry per atom, with 1 for
// selected. Once error is set nothing here clears it, so one bad map name cancels the output even
// if a valid name follows.
struct Settings {
  std::string output, ioutput;
  I8 from = 1;
  I8 mask = 0;
  Name4 extent{"MOLE"};
  Name4 type{"QVX"};
  bool scale = true;
  bool formatted = true;
  R8 cushion = 2.0;
  R8 lim[6] = {0, 1, 0, 1, 0, 1};
  std::vector<I8> flags;
  I8 selected = 0;
  bool error = false;
};

// Both sides are compared in their Name4 form, so that a keyword of three letters such as BOX
// matches the word as it was stored.
bool is_extent(const Name4& w, std::string_view e) { return w.view() == Name4(e).view(); }

// An index outside the declared maps, such as the mask default 0, gives a blank name of full
// width, so the listing can print it unchecked.
std::string map_name(I8 m) {
  return m >= 1 && m <= ixcryst.map_count ? std::string(cxcryst.map_name[m - 1].view()) : std::string(OBJNAME, ' ');
}

// A map name after an optional "="; an undeclared one is reported and sets
// the error flag.
void read_map(const char* prompt, I8& m, Settings& s, bool query) {
  nextass(prompt);
  // Only FROM answers a query; after MASK a question mark is looked up like any other name.
  if (query && curwd() == "?") return outln(" FROM=" + map_name(m));
  if (const I8 j = find_map(curwd()); j != 0) {
    m = j;
    return;
  }
  outln(" %XMAPX-ERR: real space object " + std::string(curwd()) + " not declared.");
  wrndie(-5, "XMAPX", "object undeclared.");
  // The index keeps its former value, and reading goes on to the end of the block; act then
  // returns before it opens a file.
  s.error = true;
}

void list(const Settings& s) {
  outln(" ---------------------------" + std::string("-----MAP-parameters---------------------------------"));
  outln(" | OUTPut-file=" + s.output + " EXTEnd=" + std::string(s.extent.view()) + " AUTOmatic-scale=" +
        fL(s.scale, 1) + " FORMatted=" + fL(s.formatted, 1) + " TYPE= " + std::string(s.type.view()));
  outln(" | FROM=" + map_name(s.from) + "    IOUTput-file=" + s.ioutput);
  const Name4& e = s.extent;
  if (is_extent(e, "BOX") || is_extent(e, "ORTH") || is_extent(e, "FRAC")) {
    outln(box_limits_line(s.lim));
  } else if (is_extent(e, "MOLE")) {
    outln(" | CUSHion=" + fF(s.cushion, 6, 2) + ", map covers " + fI(s.selected, 6) + " atoms");
  } else if (is_extent(e, "MASK")) {
    outln(" | CUSHion=" + fF(s.cushion, 6, 2) + ", map covers mask " + map_name(s.mask));
  }
  outln(" ---------------------------" + std::string("----------------------------------------------------"));
}

bool known_extent(const Name4& w) {
  for (const char* e : {"UNIT", "MOLE", "MASK", "BOX", "ORTH", "FRAC", "ASYM"})
    if (is_extent(w, e)) return true;
  return false;
}

// The callback answers true for a word it has handled. The box limits are tried last, and their
// false is how an unknown word is handed back to run_block.
void read_block(Settings& s) {
  run_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-write-map");
    } else if (wd4("FROM")) {
      read_map(PROMPT, s.from, s, true);
    } else if (wd4("MASK")) {
      read_map(PROMPT, s.mask, s, false);
    } else if (wd4("OUTP")) {
      nextfi("OUTPut=", s.output, FILELEN);
    } else if (wd4("IOUT")) {
      nextfi("IOUTput=", s.ioutput, FILELEN);
    } else if (wd4("EXTE")) {
      nexta4("EXTEnd=", s.extent);
      if (!known_extent(s.extent)) dsperr("XMAP", "unknown value for EXTEnd");
    } else if (wd4("TYPE")) {
      // Read into a copy, so that an unknown value leaves the type as it was. Only the first three
      // letters are checked, and a question mark is no error.
      Name4 t = s.type;
      nexta4("TYPE=", t);
      const std::string_view head = t.view().substr(0, 3);
      if (head == "QVX" || head == "EZD") s.type = t;
      else if (curwd() != "?") dsperr("XMAP", "unknown value for TYPE");
    } else if (wd4("SELE")) {
      // The coordinate arrays are used from index 1, hence the + 1, while flags starts at 0.
      selcta(s.flags.data(), s.selected, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else if (wd4("CUSH")) {
      nextf("CUSHion=", s.cushion);
    } else if (wd4("AUTO")) {
      nextlo("AUTOmatic-scale=", s.scale);
    } else if (wd4("FORM")) {
      nextlo("FORMatted=", s.formatted);
    } else if (wdis("?")) {
      list(s);
    } else {
      return read_box_limit(s.lim);
    }
    return true;
  });
}

// The map of that index holds data; reported as the map evaluator does.
bool has_data(I8 m) {
  // A map can be declared and still hold no data; its heap entry is then 0.
  if (m >= 1 && m <= ixcryst.map_count && ixcryst.map_real_heap[m - 1] != 0) return true;
  outln(" %XMDOEVA-ERR: real space object " + map_name(m) + " undefined.");
  wrndie(-5, "XMDOEVA", "object undefined.");
  return false;
}

// Answers 0 both for an empty name and for a failed open, so act treats the two alike as no
// output.
I8 open_unit(const std::string& name, bool formatted) {
  if (name.empty()) return 0;
  I8 unit = 0, err = 0;
  assfil(name, unit, "WRITE", formatted ? "FORMATTED" : "UNFORMATTED", err);
  return err != 0 ? 0 : unit;
}

void close_unit(I8 unit) {
  // Unit 0 is passed over, so act can close both units without asking which were opened.
  if (unit <= 0) return;
  I8 err = 0;
  vclose(unit, "KEEP", err);
}

// The grid box of the extent, into r.lo/r.hi.
void grid_box(Settings& s, MapRequest& r) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  // Needs r.asym to be set already. The mask branch uses s.mask - 1 as an index, so act must first
  // have made sure that the mask map exists and holds data.
  if (r.asym) {
    for (int ax = 0; ax < 3; ++ax) r.lo[ax] = ixcryst.brick_low[ax], r.hi[ax] = ixcryst.brick_high[ax];
  } else if (is_extent(s.extent, "MASK")) {
    const R8 centre[3] = {0.0, 0.0, 0.0};
    mskdim(n, ixcryst.brick_low, ixcryst.brick_high, ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot,
           dxcryst.xrtr, dxcryst.xrintr, hp<I8>(ixcryst.asu_index_heap), hp<R4>(ixcryst.map_real_heap[s.mask - 1]),
           NcsOperator{}, centre, s.cushion, r.lo, r.hi);
  } else {
    // Overwrites s.lim with fractional limits. FRAC limits pass through unchanged, since they are
    // fractions already.
    xmapmx(s.extent.view(), s.cushion, s.lim, s.flags.data(), dxcryst.xrtr, dxcryst.cell);
    for (int ax = 0; ax < 3; ++ax) {
      // Limits go to the nearest grid point and both ends belong to the box: on 60 points, 0 to 1
      // becomes 0 to 60, which is 61 points, and 0.26 becomes 16.
      r.lo[ax] = std::llround(s.lim[2 * ax] * static_cast<R8>(n[ax]));
      r.hi[ax] = std::llround(s.lim[2 * ax + 1] * static_cast<R8>(n[ax]));
    }
  }
}

// Grid points of the box along one axis, saturating for limits far beyond
// any grid.
I8 extent(const MapRequest& r, int ax) {
  I8 d = 0;
  // The second test catches a difference that fits but would overflow when 1 is added.
  return __builtin_sub_overflow(r.hi[ax], r.lo[ax], &d) || d == INT64_MAX ? INT64_MAX : d + 1;
}

// Allocates the writer's two work arrays on the heap, writes, frees them.
void write(const MapRequest& r, const Settings& s) {
  MapSource m;
  m.grid = grid_brick();
  m.re = hp<R4>(ixcryst.map_real_heap[s.from - 1]);
  m.im = hp<R4>(ixcryst.map_imag_heap[s.from - 1]);
  m.ops = ixcryst.sym_op;
  m.nsym = ixcryst.sym_count;
  m.cell = dxcryst.cell;
  // Saturating sizes: a box beyond the memory is refused by the heap, both
  // arrays together, instead of its product wrapping to a small one.
  const I8 plane = words_for(extent(r, 0), extent(r, 1));
  const bool ezd = s.type.view().starts_with("EZD");
  // The EZD writer gets room for the whole box in single precision, the other writer for one plane
  // in double precision. For a box of 61 points each way that is 226981 values against 3721, in
  // each of the two arrays.
  const I8 words = ezd ? ireal4(words_for(plane, extent(r, 2))) : ireal8(plane);
  const BlockGrowth both[] = {{-1, words}, {-1, words}};
  grant_growth(both, "ALLHP");
  if (ezd) {
    I8 pre = allhp(words), pim = allhp(words);
    xezdmap(m, r, hp<R4>(pre), hp<R4>(pim));
    frehp(pim, words);
    frehp(pre, words);
  } else {
    I8 pre = allhp(words), pim = allhp(words);
    xmapx2(m, r, hp<R8>(pre), hp<R8>(pim));
    frehp(pim, words);
    frehp(pre, words);
  }
}

void act(Settings& s) {
  if (s.error) return;
  if (!s.ioutput.empty() && lxcryst.hermitian != 0) {
    wrndie(-5, "XMAP", "Cannot write imaginary density (density is real)");
    // Clearing the name drops just the imaginary file; the real one is still written.
    s.ioutput.clear();
  }
  const bool mask_extent = is_extent(s.extent, "MASK");
  if (mask_extent && s.mask == 0) {
    outln(" %XMAPX-ERR: EXTEnd=MASK needs a MASK= map.");
    return wrndie(-5, "XMAPX", "no mask map given.");
  }
  // An EZD file is text whatever FORMatted says.
  const bool ezd = s.type.view().starts_with("EZD");
  MapRequest r;
  r.formatted = s.formatted || ezd;
  r.scale = s.scale;
  r.asym = is_extent(s.extent, "ASYM");
  // The files are opened before the remaining checks, so the branches below must run on to the
  // closes at the end; an early return would leave the units open.
  r.unit = open_unit(s.output, r.formatted);
  r.iunit = open_unit(s.ioutput, r.formatted);
  outln(s.scale ? " XMAPX: map will be scaled." : " XMAPX: map will be written in [e]/A^3 units.");
  bool ok = has_data(s.from);
  // has_data stands first so that a missing mask is reported even when the source map has failed
  // already.
  if (mask_extent) ok = has_data(s.mask) && ok;
  // One open unit is enough to go on; this catches the case where neither file was named or could
  // be opened.
  if (r.unit == 0 && r.iunit == 0) {
    wrndie(-5, "XMAPX", " no output file specified.");
  } else if (is_extent(s.extent, "MOLE") && s.selected == 0) {
    wrndie(-5, "XMAPX", " zero atom selection.");
  } else if (ok) {
    grid_box(s, r);
    outln(ffmt("(A,3I4,A,3I4,A,3I4,A)", {" XMAPX: extend NA=(", ixcryst.NA, r.lo[0], r.hi[0], ") NB=(", ixcryst.NB,
                                         r.lo[1], r.hi[1], ") NC=(", ixcryst.NC, r.lo[2], r.hi[2], ") "}));
    // Tested on grid indices, after rounding. Equal limits are valid and give one plane: 12 to 12
    // is written, 12 to 11 is refused.
    if (r.hi[0] < r.lo[0] || r.hi[1] < r.lo[1] || r.hi[2] < r.lo[2]) {
      // A lower limit above the upper one leaves no point to write.
      outln(" %XMAPX-ERR: the box holds no grid point.");
      wrndie(-5, "XMAPX", "empty box.");
    } else {
      write(r, s);
    }
  }
  close_unit(r.unit);
  close_unit(r.iunit);
}

}  // namespace

bool read_box_limit(R8 lim[6]) {
  // The order is that of lim: the lower limit of axis ax is at 2 * ax and the upper one at 2 * ax
  // + 1.
  static const char* const limits[6] = {"XMIN", "XMAX", "YMIN", "YMAX", "ZMIN", "ZMAX"};
  for (int i = 0; i < 6; ++i)
    if (wd4(limits[i])) {
      nextf(std::string(limits[i]) + "=", lim[i]);
      return true;
    }
  return false;
}

std::string box_limits_line(const R8 lim[6]) {
  const char* names[6] = {" | XMIN=", " XMAX=", " YMIN=", " YMAX=", " ZMIN=", " ZMAX="};
  std::string line;
  for (int i = 0; i < 6; ++i) line += names[i] + fF(lim[i], 9, 4);
  return line;
}

void xmapmx(std::string_view extent, R8 cushion, R8 lim[6], const I8* flags, const R8* frac, const R8* cell) {
  const Name4 e(extent);
  const auto to_frac = [&](const R8 x[3], R8 f[3]) {
    for (int r = 0; r < 3; ++r) f[r] = frac[r] * x[0] + frac[r + 3] * x[1] + frac[r + 6] * x[2];
  };
  if (is_extent(e, "UNIT")) {
    for (int ax = 0; ax < 3; ++ax) lim[2 * ax] = 0.0, lim[2 * ax + 1] = 1.0;
  } else if (is_extent(e, "BOX") || is_extent(e, "ORTH")) {
    // Starts inverted, so that the first corner replaces both limits on each axis.
    R8 out[6] = {9999, -9999, 9999, -9999, 9999, -9999};
    for (int k = 0; k < 8; ++k) {
      // The three bits of k choose lower or upper limit per axis: k = 5 takes XMAX, YMIN and ZMAX.
      // All eight corners are needed because in a skewed cell any of them can be the extreme along
      // a cell axis.
      const R8 x[3] = {lim[k & 1], lim[2 + ((k >> 1) & 1)], lim[4 + ((k >> 2) & 1)]};
      R8 f[3];
      to_frac(x, f);
      for (int ax = 0; ax < 3; ++ax) {
        out[2 * ax] = std::min(out[2 * ax], f[ax]);
        out[2 * ax + 1] = std::max(out[2 * ax + 1], f[ax]);
      }
    }
    // lim is replaced only now, since the loop reads the corners from it.
    std::copy(out, out + 6, lim);
  } else if (is_extent(e, "MOLE")) {
    R8 out[6] = {9999, -9999, 9999, -9999, 9999, -9999};
    I8 known = 0;
    for (I8 i = 1; i <= imtf.NATOM; ++i) {
      // flags is indexed from 0 and the coordinates from 1. Atoms that initia turns down are
      // skipped, as their positions would distort the box.
      if (flags[i - 1] != 1 || !initia(i, coord.X, coord.Y, coord.Z)) continue;
      const R8 x[3] = {coord.X[i], coord.Y[i], coord.Z[i]};
      R8 f[3];
      to_frac(x, f);
      for (int ax = 0; ax < 3; ++ax) {
        out[2 * ax] = std::min(out[2 * ax], f[ax]);
        out[2 * ax + 1] = std::max(out[2 * ax + 1], f[ax]);
      }
      ++known;
    }
    if (known == 0) {
      wrndie(-1, "XMAP", "zero known atoms selected for map calculation");
      // If the warning lets the run go on, zero limits leave a box of the single grid point at the
      // origin.
      std::fill(lim, lim + 6, 0.0);
      return;
    }
    for (int ax = 0; ax < 3; ++ax) {
      // Dividing by the cell edge turns the cushion into a fraction. A cushion of 2 on an edge of
      // 50 adds 0.04 at each end, so atoms from 0.20 to 0.50 give 0.16 to 0.54, or points 10 to 32
      // on a grid of 60.
      out[2 * ax] -= cushion / cell[ax];
      out[2 * ax + 1] += cushion / cell[ax];
    }
    std::copy(out, out + 6, lim);
  }
}

void xmapx() {
  Settings s;
  // All atoms start out selected, so a block without SELE covers the whole molecule. With no atoms
  // the count is 0, and act refuses the MOLE extent.
  s.flags.assign(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 0)), 1);
  s.selected = imtf.NATOM;
  read_block(s);
  act(s);
}

}  // namespace qvx
