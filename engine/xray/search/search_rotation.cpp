/*
 * Carries out a rotation search in two stages: the block's words fill a Settings object, and run()
 * does all the work after the block is closed. The first map is reduced to a list of peak vectors,
 * the second is laid out as a full unit cell, and xpatr2 scores the angle grid with both. The
 * scores stay in the grid object g, from which they are written to a file and clustered. Each step
 * needs the results of the one before, so a failure returns early and skips the rest.
 */
#include "engine/xray/search/search_rotation.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/symmetry.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_read.hpp"
#include "engine/xray/search/patterson_peaks.hpp"
#include "engine/xray/search/patterson_rotation.hpp"
#include "engine/xray/search/rotation_cluster.hpp"
#include "engine/xray/search/rotation_file.hpp"
#include "engine/xray/search/rotation_search.hpp"
#include "engine/xray/search/search_asu.hpp"
#include "engine/xray/search/search_option.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "RSEARCH>";

struct Settings {
  std::string p1, p2, list, output;
  bool formatted = true;
  R8 rmin = 3.0, rmax = 20.0;
  R8 threshold = 500.0;
  // Sizes the four vector arrays in first_map() and is the starting value of the count given to
  // selpek.
  I8 npeaks = 5000;
  bool correlation = false;
  RotationAngles angles;
  bool self = false;
  R8 epsilon = 0.2;
  I8 nlist = 100;
  std::string symbol = " ";
  bool debug = false;
};

void range(Settings& s) {
  search_option("lower-cutoff=", s.rmin, nextf);
  search_option("upper-cutoff=", s.rmax, nextf);
  // The cutoffs may come in either order: 20 then 3 becomes 3 to 20. A malformed number leaves its
  // cutoff at the earlier value.
  if (s.rmin > s.rmax) std::swap(s.rmin, s.rmax);
}

void target(Settings& s) {
  // w starts from the target in force. A word other than the two known ones is reported and
  // changes nothing.
  Name4 w(s.correlation ? "CORR" : "PROD");
  nexta4("TARGet=", w);
  if (w.view() == "CORR") s.correlation = true;
  else if (w.view() == "PROD") s.correlation = false;
  else dsperr(PROMPT, "only CORRelation or PRODuct allowed");
}

// Operators for the search go to the crystal; a changed set makes the data
// reduced under the old one stale, as the XRAY SYMMetry statement does.
void operator_text() {
  std::string text;
  lcomnd.qerror = false;
  nextex("SYMMetry=", text, 264);
  if (lcomnd.qerror) return;
  // A changed count is taken as the sign that the set was altered; with the same count the reduced
  // data are left alone.
  const I8 before = ixcryst.sym_count;
  xrsypa(text, XRMSYM, ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, SYMBASE);
  if (ixcryst.sym_count != before) symmetry_changed();
}

void show(const Settings& s) {
  show_rotation_angles(s.angles);
  outln(" | DELTa=" + fF(s.angles.delta, 12, 5) + " SELF_symmetry=" + fL(s.self, 1) + " FORMatted=" + fL(s.formatted, 1));
  outln(" | vector-RANGe-of-P1= " + fF(s.rmin, 10, 5) + " to " + fF(s.rmax, 10, 5));
  outln(" | THREshold-of-peaks-of-P1=" + fF(s.threshold, 12, 6));
  outln(s.correlation ? " | TARGet=CORRelation" : " | TARGet=PRODuct");
  outln(" | NPEAks-of-P1=" + fI(s.npeaks, 8));
  outln(" | NLISt=" + fI(s.nlist, 8));
  outln(" | EPSIlon=" + fF(s.epsilon, 5, 2));
  outln(std::string(" ---------------------------") + "----------------------------------------------------");
}

// One map's cell: the file's constants with a*, b*, c*, and its matrices
// scaled to the map's grid.
struct MapCell {
  R8 cell[9] = {};
  R8 tr[9] = {};
  R8 intr[9] = {};
  R8 volume = 0;
  bool make(const SectionMapHeader& h) {
    std::copy(h.cell, h.cell + 6, cell);
    // xrfrac must come first, because conind rescales the matrices it has filled. A refused cell
    // returns false with no scaling done.
    if (!xrfrac(cell, tr, intr, volume)) return false;
    conind(tr, intr, h.na, h.nb, h.nc);
    return true;
  }
};

// A file whose grid counts or box are empty would divide by zero and size
// arrays negatively further on: it is refused, its unit closed.
bool usable(const SectionMapHeader& h, I8 unit) {
  // Equal limits pass: a box from 5 to 5 still holds one layer of points.
  if (h.na > 0 && h.nb > 0 && h.nc > 0 && h.amax >= h.amin && h.bmax >= h.bmin && h.cmax >= h.cmin) return true;
  I8 error = 0;
  vclose(unit, "KEEP", error);
  wrndie(-5, "RSEARC", "map file without grid points");
  return false;
}

// The peak vectors of the first map.
bool first_map(Settings& s, HeapArray (&pk)[4], I8& npeaks) {
  for (HeapArray& a : pk) a.make(ireal8(s.npeaks));
  I8 unit = 0;
  bool error = false, eof = false;
  SectionMapHeader h;
  rmap1(s.p1, unit, error, eof, h, s.debug, s.formatted);
  if (error || eof || !usable(h, unit)) return false;
  // The header has to be read before this, as its limits give the size of the box that rmap2 then
  // fills from the same unit.
  HeapArray box(ireal8(h.box_points()));
  rmap2(unit, error, eof, h, box.at<R8>(), s.formatted);
  if (error || eof) return false;
  MapCell c;
  if (!c.make(h)) return false;
  SearchClock t("RSEARC");
  t.begin();
  // npeaks goes in as the room available and comes back as the number of vectors selected, which
  // run() tests and hands to the scoring. The setting itself stays as typed.
  npeaks = s.npeaks;
  selpek(s.rmin, s.rmax, s.threshold, npeaks, PattersonMap{h, c.cell, box.at<R8>(), c.tr, c.intr},
         pk[0].at<R8>(), pk[1].at<R8>(), pk[2].at<R8>(), pk[3].at<R8>(), s.debug);
  t.report("P1 peak selection=");
  return true;
}

// The second map as a unit-cell array.
bool second_map(const Settings& s, HeapArray& ucell, SectionMapHeader& h, MapCell& c) {
  I8 unit = 0;
  bool error = false, eof = false;
  rmap1(s.p2, unit, error, eof, h, s.debug, s.formatted);
  if (error || eof || !usable(h, unit)) return false;
  // Each axis gets one point more than the grid has, so that both 0 and the far edge are stored: a
  // grid of 10 by 10 by 10 takes 11 * 11 * 11 = 1331 reals.
  ucell.make(ireal8((h.na + 1) * (h.nb + 1) * (h.nc + 1)));
  // A file that covers exactly 0 to na, nb and nc already has the layout of ucell and is read
  // straight into it. Any other box goes through a temporary array and is rearranged by mapshf.
  const bool whole = h.amin == 0 && h.bmin == 0 && h.cmin == 0 && h.amax == h.na && h.bmax == h.nb && h.cmax == h.nc;
  if (whole) {
    rmap2(unit, error, eof, h, ucell.at<R8>(), s.formatted);
  } else {
    outln(" RSEARC: shuffling map 2");
    HeapArray box(ireal8(h.box_points()));
    // Index tables for mapshf, one entry for each a and b position of the box: limits -2 to 7 need
    // 10.
    HeapArray aidx(integ4(h.amax - h.amin + 1)), bidx(integ4(h.bmax - h.bmin + 1));
    rmap2(unit, error, eof, h, box.at<R8>(), s.formatted);
    if (!error && !eof) mapshf(h, box.at<R8>(), ucell.at<R8>(), aidx.at<I8>(), bidx.at<I8>(), s.debug);
  }
  // The matrices are made only after a complete read; a false result stops run() before any
  // scoring.
  return !error && !eof && c.make(h);
}

void run(Settings& s) {
  // A grid that cannot be held is refused before any file is opened or read.
  RotationGrid g;
  if (!g.count(s.angles, s.self)) return;
  OutputFile output, list;
  if (!output.open(s.output) || !list.open(s.list)) return;
  if (s.p1.empty() || s.p2.empty()) return;
  HeapArray pk[4];
  I8 npeaks = 0;
  if (!first_map(s, pk, npeaks)) return;

  SearchClock t("RSEARC");
  t.begin();
  // The grid was only counted above. It is built here, so a bad first map costs no angle
  // generation.
  if (!g.make(s.angles, s.self)) return;
  t.report("generation of angle grid=");
  const std::string_view mode = s.angles.mode.view();
  const I8 nr = g.nr;

  HeapArray ucell;
  SectionMapHeader h2;
  MapCell c2;
  if (!second_map(s, ucell, h2, c2)) return;
  RotationStats st;
  if (npeaks <= 0 && nr > 0) {
    // Nothing to score: every orientation gets 0 rather than an unwritten value.
    std::fill(g.rf.at<R8>(), g.rf.at<R8>() + nr, 0.0);
    outln(" XPATRT: no peak vectors selected; all values are 0.");
  }
  t.begin();
  // The call is made even without peak vectors, because rfwrit below takes its statistics from st.
  xpatr2(nr, g.t1.at<R8>(), g.t2.at<R8>(), g.t3.at<R8>(), g.rf.at<R8>(),
         PeakVectors{npeaks, pk[0].at<R8>(), pk[1].at<R8>(), pk[2].at<R8>(), pk[3].at<R8>()},
         UnitCellMap{h2.na, h2.nb, h2.nc, ucell.at<R8>(), c2.tr}, st, s.correlation, mode);
  t.report("rotation search=");
  // The scoring was the last user of the map and the vectors, so their memory is given back before
  // the clustering starts.
  ucell.release();
  for (HeapArray& a : pk) a.release();

  const RotationPeaks peaks = g.peaks();
  const RotationLimits lim = s.angles.limits();
  rfwrit(output.unit, peaks, st.mean, st.sigma, st.minimum, st.maximum, mode, lim, g.sections());
  // There cannot be more peaks than orientations: on a grid of 60 the default of 100 becomes 60.
  s.nlist = std::min(s.nlist, nr);
  t.begin();
  rfclus(list.unit, s.epsilon, peaks, s.nlist, mode, s.debug, s.self, lim, s.symbol,
         static_cast<I8>(s.symbol.size()));
  t.report("cluster analysis=");
}

bool option(Settings& s) {
  // The angle words are tried first, so they take precedence over a word of the same name below.
  if (rotation_angle_option(s.angles)) return true;
  if (wd4("HELP")) qvxhelp("qvx-xray-search-rotation");
  else if (wd4("SYMB")) search_symbol(s.symbol);
  else if (wd4("OUTP")) nextfi("OUTPut=", s.output);
  else if (wd4("LIST")) nextfi("LIST=", s.list);
  else if (wd4("P1IN")) nextfi("P1INput=", s.p1);
  else if (wd4("P2IN")) nextfi("P2INput=", s.p2);
  else if (wd4("RANG")) range(s);
  else if (wd4("THRE")) search_option("THREshold=", s.threshold, nextf);
  else if (wd4("NPEA")) search_count(PROMPT, "NPEAks=", s.npeaks);
  else if (wd4("EPSI")) search_option("EPSIlon=", s.epsilon, nextf);
  else if (wd4("NLIS")) search_count(PROMPT, "NLISt=", s.nlist);
  else if (wd4("DEBU")) search_option("DEBUg=", s.debug, nextlo);
  else if (wd4("SELF")) search_option("SELF_symmetry=", s.self, nextlo);
  else if (wd4("FORM")) search_option("FORMatted=", s.formatted, nextlo);
  else if (wd4("TARG")) target(s);
  else if (wdis("?")) show(s);
  else if (wd4("SYMM")) operator_text();
  else if (wd4("ASYM")) xasymm(search_asu_program());
  else return false;
  return true;
}

}  // namespace

void rsearc() {
  Settings s;
  search_block(PROMPT, [&] { return option(s); }, [&] { run(s); });
}

}  // namespace qvx
