/*
 * Runs the PEAKpik statement from its input block to its output. xpeakpik prepares a Settings,
 * read_block changes it word by word, and run starts once the block has ended without a name or
 * file error. run wraps the chosen map in a PeakMap for the search, then moves, prints and finally
 * appends the peaks, with one ranked vector passed through all steps. The crystal tables and the
 * atom store are shared global state, and of the functions here xpeakat and its helper append_atom
 * are the ones that extend the store.
 */
#include "engine/xray/maps/peakpik.hpp"

#include <algorithm>
#include <string>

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
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/xray.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/map_select.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "PEAKpik>";

// Made anew for each statement, so no option, selection or error flag carries over to the next.
struct Settings {
  I8 from = 1;
  I8 mpeaks = 100;
  bool atom = false, symbols = false, fractional = false;
  std::string output = "OUTPUT";
  I8 unit = 6;
  std::vector<I8> proximity;  // atom flags, then the index list
  I8 nprox = 0;
  std::vector<I8> selected;  // empty while no asymmetric unit exists
  I8 nselected = 0;
  bool name_error = false, file_error = false;
};

std::string map_name(I8 m) { return map_slot_name(m); }

// The name error stays set for the rest of the statement.
void read_from(Settings& s) {
  nextass(PROMPT);
  // A query prints the current slot and leaves both the slot and the error flag alone.
  if (curwd() == "?") return outln(" FROM=" + map_name(s.from));
  if (!find_map_word("XPEAKPIK", s.from)) s.name_error = true;
}

// A negative capacity is refused at once; the old value stays.
void read_mpeaks(Settings& s) {
  // Read into a copy, so a refused value never reaches the settings. Zero is accepted: the search
  // may then keep no peak, and NPEAKS becomes 0.
  I8 n = s.mpeaks;
  nexti("MPEAks=", n);
  if (n < 0) return dsperr("MPEAks", "parameter out of range");
  s.mpeaks = n;
}

// The file is opened as soon as the word is read, before the search is known to run. Unlike the
// name error, the flag is overwritten each time, so a later OUTPut that opens clears an earlier
// failure.
void read_output(Settings& s) {
  nextfi("OUTPut=", s.output, 264);
  I8 err = 0;
  assfil(s.output, s.unit, "WRITE", "FORMATTED", err);
  s.file_error = err != 0;
}

void list(const Settings& s) {
  outln(" |-----------------------" + std::string(" peakpik ------------------------------------"));
  outln(" | FROM = " + map_name(s.from) + " MPEAk=" + fI(s.mpeaks, 6));
  outln(" | OUTPut=" + s.output);
  outln(" | ATOM=" + fL(s.atom, 1) + " selected proximity atoms =" + fI(s.nprox, 6));
  outln(" |-----------------------" + std::string("---------------------------------------------"));
}

void read_block(Settings& s) {
  run_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-peakpick");
    } else if (wd4("FROM")) {
      read_from(s);
    } else if (wd4("MPEA")) {
      read_mpeaks(s);
    } else if (wd4("SELE") || curwd().starts_with("(")) {
      // A bare parenthesis starts a selection without the keyword. The flag vector has a size only
      // if xpeakpik found an asymmetric unit, so the test also guards the write into it.
      if (!s.selected.empty()) xmpsele(s.selected.data(), s.nselected);
      else dsperr(PROMPT, "No maps are defined.");
    } else if (wd4("PROX")) {
      // Atoms are numbered from 1 in the coordinate arrays, hence the + 1 to pass the address of
      // the first atom.
      selcta(s.proximity.data(), s.nprox, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else if (wd4("ATOM")) {
      nextlo("ATOM=", s.atom);
    } else if (wd4("SYMB")) {
      nextlo("SYMBols=", s.symbols);
    } else if (wd4("FRAC")) {
      nextlo("FRACtional=", s.fractional);
    } else if (wd4("OUTP")) {
      read_output(s);
    } else if (wdis("?")) {
      list(s);
    } else {
      // False tells run_block that the word was not one of this statement's own.
      return false;
    }
    return true;
  });
}

// The orthogonal positions of the proximity atoms whose coordinates are set.
std::vector<std::array<R8, 3>> proximity_atoms(Settings& s) {
  I8 n = 0;
  // Turns the flags into a list of atom numbers in the same vector, so this can be done only once
  // per selection and only after the block has been read.
  makind(s.proximity.data(), imtf.NATOM, n);
  std::vector<std::array<R8, 3>> at;
  for (I8 k = 0; k < n; ++k) {
    const I8 i = s.proximity[static_cast<std::size_t>(k)];
    if (initia(i, coord.X, coord.Y, coord.Z)) at.push_back({coord.X[i], coord.Y[i], coord.Z[i]});
  }
  return at;
}

// One line of the table. While the values fit their fields it is 84 columns wide: 1 + 6 for the
// rank, 27 + 11 for the interpolated peak, 1 blank, 27 + 11 for the grid point. Fractional
// coordinates get four decimals instead of two because they span a much smaller range.
std::string row(I8 r, const R8 pos[3], R8 h, const R8 grid[3], R8 rho, bool fractional) {
  const int d = fractional ? 4 : 2;
  R8 p[3], g[3];
  for (int k = 0; k < 3; ++k) p[k] = pos[k], g[k] = grid[k];
  if (fractional) {
    trcoor(dxcryst.xrtr, pos[0], pos[1], pos[2], p[0], p[1], p[2]);
    trcoor(dxcryst.xrtr, grid[0], grid[1], grid[2], g[0], g[1], g[2]);
  }
  std::string line = " " + fI(r, 6);
  for (R8 v : p) line += fF(v, 9, d);
  line += fF(h, 11, 4) + " ";
  for (R8 v : g) line += fF(v, 9, d);
  return line + fF(rho, 11, 4);
}

void xpeakpr(const Settings& s, const std::vector<Peak>& peaks) {
  unitln(s.unit, std::string(" peak no.  interpolated (x,y,z,height)") +
                     (s.fractional ? "     grid point (x,y,z,rho) (fractional coordinates)"
                                   : "     grid point (x,y,z,rho) (cartesian coordinates)"));
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    const Peak& p = peaks[k];
    const I8 r = static_cast<I8>(k) + 1;
    unitln(s.unit, row(r, p.pos, p.height, p.grid_pos, p.rho, s.fractional));
    // The numbered symbols, such as PEAK_X_3 for rank 3, depend on SYMBols; the unnumbered ones
    // after the loop are set regardless.
    if (!s.symbols) continue;
    const std::string n = std::to_string(r);
    declar_dp("PEAK_HEIGHT_" + n, p.height);
    declar_dp("PEAK_X_" + n, p.pos[0]);
    declar_dp("PEAK_Y_" + n, p.pos[1]);
    declar_dp("PEAK_Z_" + n, p.pos[2]);
  }
  // With no peak the rank-1 symbols are 0, so a script reading them always
  // finds them declared.
  const Peak top = peaks.empty() ? Peak{} : peaks.front();
  declar_dp("PEAK_HEIGHT", top.height);
  declar_dp("PEAK_X", top.pos[0]);
  declar_dp("PEAK_Y", top.pos[1]);
  declar_dp("PEAK_Z", top.pos[2]);
  declar_dp("NPEAKS", static_cast<R8>(peaks.size()));
}

// The range test comes first because slot m is read at index m - 1. A declared slot with a zero
// heap entry holds no data and is reported in the same way.
bool has_data(I8 m) {
  if (m >= 1 && m <= ixcryst.map_count && ixcryst.map_real_heap[m - 1] != 0) return true;
  outln(" %XPEAKPIK-ERR: real space object " + map_name(m) + " undefined.");
  wrndie(-5, "XPEAKPIK", "object undefined.");
  return false;
}

void run(Settings& s) {
  // has_data stands first so that a map without data is reported even when the selection is empty;
  // the other two conditions end the statement silently.
  if (!has_data(s.from) || ixcryst.asu_index_heap == 0 || s.nselected == 0) return;
  PeakMap m;
  m.grid = grid_brick();
  m.ops = ixcryst.sym_op;
  m.nsym = ixcryst.sym_count;
  m.rho = hp<R4>(ixcryst.map_real_heap[s.from - 1]);
  // m only borrows its pointers, so s.selected must be neither resized nor destroyed while the
  // search uses it.
  m.selected = s.selected.data();
  m.xrintr = dxcryst.xrintr;
  std::vector<R4> box;
  // A report that returns ends the statement: nothing is listed or appended.
  if (!xpeakex(m, box)) return;
  std::vector<Peak> peaks = xpeakfn(m, box, s.mpeaks);
  // Done before printing and appending, so that the table, the symbols and the new atoms agree on
  // the positions.
  if (s.nprox > 0) xpeaksl(peaks, proximity_atoms(s), ixcryst.sym_op, ixcryst.sym_count, dxcryst.xrtr, dxcryst.xrintr);
  xpeakpr(s, peaks);
  if (s.atom) xpeakat(peaks);
}

// One new atom at the end of the store, in a group of its own.
void append_atom(I8 rank, const Peak& p) {
  const I8 n = ++imtf.NATOM;
  cmtf.SEGID[n].set("PEAK");
  cmtf.RESNAME[n].set("PEAK");
  cmtf.NAME[n].set("PEAK");
  cmtf.CHEMICAL[n].set("PEAK");
  cmtf.ALTID[n] = ' ';
  char text[4];
  I8 len = 0;
  encodi(rank, text, 4, len);
  cmtf.RESID[n].set(std::string_view(text, 4));
  imtf.CHEMIDX[n] = 0;
  imtf.FIXED[n] = 0;
  mtf.CHARGE[n] = 0.0;
  mtf.MASS[n] = 10.0;
  imtf.iblo[n] = imtf.NNB;
  qmtf.QCHEM[n] = 1;
  // Initialises this one atom; the coordinates and B must be stored after it so that they are what
  // remains.
  atmini(n, n);
  // Entry g + 1 holds the last atom of group g. In an empty store the first peak gives
  // GROUPBASE[2] = 1, which with GROUPBASE[1] = 0 makes group 1 hold just atom 1.
  imtf.GROUPBASE[++imtf.NGRP + 1] = n;
  coord.X[n] = p.pos[0];
  coord.Y[n] = p.pos[1];
  coord.Z[n] = p.pos[2];
  coord.B[n] = p.height;
}

}  // namespace

std::string map_slot_name(I8 m) {
  return m >= 1 && m <= ixcryst.map_count ? std::string(cxcryst.map_name[m - 1].view()) : std::string(OBJNAME, ' ');
}

// m is written only on success, so after an undeclared name the caller keeps its former slot.
bool find_map_word(std::string_view routine, I8& m) {
  if (const I8 j = find_map(curwd()); j != 0) {
    m = j;
    return true;
  }
  outln(" %" + std::string(routine) + "-ERR: real space object " + std::string(curwd()) + " not declared.");
  wrndie(-5, routine, "object undeclared.");
  return false;
}

void xpeakat(const std::vector<Peak>& peaks) {
  if (imtf.NGRP == 0) imtf.GROUPBASE[1] = 0;
  I8 added = 0;
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    // Each peak takes one atom and one group, so both limits are tested before anything is
    // written. With the peaks ranked highest first, the weakest are the ones dropped.
    if (imtf.NATOM >= MAXA || imtf.NGRP >= MAXGRP) {
      wrndie(-5, "PEAKPIK", "exceeded MAXA parameter --> recompile program");
      break;
    }
    append_atom(static_cast<I8>(k) + 1, peaks[k]);
    ++added;
  }
  outln(" PEAKpik: " + fI(added, 6) + " atoms were appended to molecular structure.");
  // Runs once after the loop, when the atom and group counts are final, and also when no peak was
  // added.
  scratc();
  if (lxtarg.atoms_changed) xray_atoms_init();
}

void xpeakpik() {
  Settings s;
  // At least one element, so the vector is not empty even with no atoms loaded.
  s.proximity.assign(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)), 0);
  if (ixcryst.asu_index_heap == 0) {
    wrndie(-5, "XPEAKPIK", "No maps are defined.");
  } else {
    s.selected.assign(static_cast<std::size_t>(ixcryst.brick_points), 0);
    xmppck0(s.selected.data(), s.nselected);
  }
  // Read even when no maps exist, provided the report returns, so that the statement's words are
  // consumed here and not left for the caller.
  read_block(s);
  if (s.selected.empty() || s.name_error || s.file_error) return;
  run(s);
}

}  // namespace qvx
