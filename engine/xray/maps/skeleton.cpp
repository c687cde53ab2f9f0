/*
 * Reads the settings of a skeleton run, checks them and starts it. All values gather in one
 * SkeletonSettings: read_block offers each word to the real settings, then the integer ones, then
 * the rest. An undeclared map name sets the error flag, with which reading goes on but the run is
 * skipped. The point flags are sized from the brick, so the asymmetric unit must exist before they
 * do.
 */
#include "engine/xray/maps/skeleton.hpp"

#include <string>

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
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_select.hpp"

namespace qvx {

namespace {

constexpr const char* PROMPT = "SKELeton>";
constexpr I8 FILELEN = 264;

// Map numbers start at 1. One out of range gives a blank name of full width, so box can print its
// line before FROM has been checked.
std::string map_name(I8 m) {
  return m >= 1 && m <= ixcryst.map_count ? std::string(cxcryst.map_name[m - 1].view()) : std::string(OBJNAME, ' ');
}

std::string trimmed_name(I8 m) {
  const std::string s = map_name(m);
  // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

void box(const SkeletonSettings& s, I8 unit) {
  unitln(unit, " |-----------------------" + std::string(" SKELeton ------------------------------------|"));
  unitln(unit, " | B =" + fF(s.b, 4, 2) + "   EPDEn=" + fF(s.epden, 5, 2) + "   MINGraph=" + fI(s.ming, 4) +
                   "   MAxGraphStats = " + fI(s.mags, 4) + "        |");
  unitln(unit, " | MAXDen= " + fF(s.maxden, 5, 2) + "  MINDen= " + fF(s.minden, 5, 2) + "  PEAKden= " +
                   fF(s.peakden, 5, 2) + " MaXSearchDepth= " + fI(s.mxsd, 6) + " |");
  unitln(unit, " | FROM = " + map_name(s.from) + "  MaXNodeFrac=" + fI(s.mxnf, 4) + "   SMallED=" + fF(s.smed, 7, 5) +
                   "     |");
  unitln(unit, " |-----------------------" + std::string("----------------------------------------------|"));
}

void mingraph_check(const SkeletonSettings& s) {
  // Only a warning; next_checked does the refusing. With MAGS at 500, a MINGraph of 499 passes
  // silently, 500 and 501 are kept with the warning, and 502 is refused.
  if (s.ming < s.mags) return;
  outln("WARNING:  value of mingraph must" + std::string(" be less than the"));
  outln("value of maxgraphstats." + std::string("  Now, MINGraph=") + fI(s.ming, 4) + "  MAGS=" + fI(s.mags, 4));
}

// Reads an integer setting; a value outside what the run can use is refused
// and the old one kept (false).
bool next_checked(std::string_view prompt, I8& v, bool (*ok)(const SkeletonSettings&, I8), const SkeletonSettings& s) {
  I8 t = v;
  nexti(prompt, t);
  // ok compares the new value with the other settings as they stand, so the order of the words
  // matters: from the defaults 15 and 500, a MINGraph of 600 is accepted only after MAGS has been
  // raised.
  if (ok(s, t)) return v = t, true;
  dsperr("XSKEL", "parameter out of range");
  return false;
}

void read_from(SkeletonSettings& s) {
  nextass(PROMPT);
  if (curwd() == "?") return outln(" FROM=" + map_name(s.from));
  if (const I8 j = find_map(curwd()); j != 0) {
    s.from = j;
    return;
  }
  outln(" %XSKEL-ERR: real space object " + std::string(curwd()) + " not declared.");
  wrndie(-5, "XSKEL", "object undeclared.");
  // The rest of the block is still read; skeleton tests this flag before the run.
  s.error = true;
}

// A selection before any asymmetric unit exists builds the unit first, as
// the other map statements do.
void read_selection(SkeletonSettings& s) {
  if (s.sele.empty()) {
    // On failure the flags stay empty, which skeleton takes as a reason not to run.
    if (!asu_first()) return;
    s.sele.assign(static_cast<std::size_t>(ixcryst.brick_points), 0);
    xmppck0(s.sele.data(), s.selected);
  }
  xmpsele(s.sele.data(), s.selected);
}

bool read_real(SkeletonSettings& s) {
  if (wdis("B")) {
    nextf("B=", s.b);
    if (s.b <= 1e-10) s.b = 1e-10;
  } else if (wd4("EPDE")) {
    nextf("EPDEn=", s.epden);
  } else if (wd4("PEAK")) {
    nextf("PEAKden=", s.peakden);
  } else if (wd4("MINO")) {
    nextf("MINout=", s.minout);
  } else if (wd4("SMED")) {
    R8 t = s.smed;
    nextf("SMallElectronDensity=", t);
    // The blob reach is the logarithm of this: it must be positive.
    if (t > 0.0) s.smed = t;
    else dsperr("XSKEL", "parameter out of range");
  } else if (wd4("MIND")) {
    nextf("MINDen=", s.minden);
  } else if (wd4("MAXD")) {
    nextf("MAXDen=", s.maxden);
  } else {
    return false;
  }
  return true;
}

bool read_integer(SkeletonSettings& s) {
  // The tallies of pruned chains run to MAxGraphStats: a MINGraph beyond it
  // plus one would prune chains that no tally can count.
  if (wd4("MXNF")) {
    next_checked("MaXNodeFrac=", s.mxnf, [](const SkeletonSettings&, I8 v) { return v >= 1; }, s);
  } else if (wd4("MAGS")) {
    if (next_checked("MAxGraphStats=", s.mags, [](const SkeletonSettings& t, I8 v) { return t.ming <= v + 1; }, s))
      mingraph_check(s);
  } else if (wd4("MXSD")) {
    nexti("MaXSearchDepth=", s.mxsd);
  } else if (wd4("MING")) {
    if (next_checked("MINGraph=", s.ming, [](const SkeletonSettings& t, I8 v) { return v <= t.mags + 1; }, s))
      mingraph_check(s);
  } else {
    return false;
  }
  return true;
}

void read_block(SkeletonSettings& s) {
  run_block(PROMPT, [&] {
    // A reader returns false for a word that is not its own, which passes the word on to the next;
    // a false from the whole chain tells run_block that none of them took it.
    if (read_real(s) || read_integer(s)) return true;
    if (wd4("HELP")) qvxhelp("qvx-xray-skeletonize");
    else if (wd4("FROM")) read_from(s);
    else if (wd4("SELE") || curwd().starts_with("(")) read_selection(s);
    else if (wdis("?")) box(s, 6);
    else if (wd4("OUTP")) nextfi("OUTPut=", s.output, FILELEN);
    else if (wd4("PDBF")) nextfi("PDBFile=", s.pdbfile, FILELEN);
    else return false;
    return true;
  });
}

}  // namespace

void skeleton() {
  SkeletonSettings s;
  // Without an asymmetric unit there are no flags to size and the error is set, but the block is
  // still read after the report.
  if (ixcryst.asu_index_heap == 0) {
    wrndie(-5, "SKELETON", "No maps are defined.");
    s.error = true;
  } else {
    s.sele.assign(static_cast<std::size_t>(ixcryst.brick_points), 0);
    xmppck0(s.sele.data(), s.selected);
  }
  read_block(s);
  I8 unit = 0, err = 0;
  assfil(s.output, unit, "WRITE", "FORMATTED", err);
  if (err != 0 || s.sele.empty() || s.error) return;
  // FROM starts as 1 even when no object is declared, and an object can be declared while its heap
  // entry is still 0, so both are tested before the map is used.
  if (s.from < 1 || s.from > ixcryst.map_count || ixcryst.map_real_heap[s.from - 1] == 0) {
    outln(" %XSKELeton-ERR: real space object " + trimmed_name(s.from) + " undefined.");
    return wrndie(-5, "XSKELeton", "object undefined.");
  }
  box(s, unit);
  // The map goes in writable: the rebuilt density replaces that of the FROM object itself.
  xskeletonize(s, hp<R4>(ixcryst.map_real_heap[s.from - 1]), unit);
}

}  // namespace qvx
