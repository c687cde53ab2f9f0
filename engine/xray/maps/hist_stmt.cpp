/*
 * Reads one histogram block and carries it out on a stored map. xmhist2 sets up the default
 * selection, read_block fills a Histo from the input words, and run opens the export file and
 * hands over to compute. There the map's statistics give default bounds, slots settles width and
 * slot count, and the counts then pass through prediction or matching before they are printed and
 * exported. Matching rewrites the selected points of the stored map itself, so a later statement
 * sees the changed densities.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/hist.hpp"
#include "engine/xray/maps/map_select.hpp"

namespace qvx {

namespace {

constexpr I8 DATA_MAX = 10000;  // the DATA buffer and so the limit of MBINS
constexpr I8 FILE_LENGTH = 264;

// The settings of one statement; every statement starts from these.
struct Histo {
  // Counts from 1; the map tables of the database are indexed with from - 1.
  I8 from = 1;
  Name4 model;
  I8 mbins = 100;
  bool mbins_given = false;
  // Two widths, because read_slot stores SLOT= by whether MATCh has been read already. In a
  // matching block MATCh has to come first: slots() takes match_slot, which is still 0 when the
  // width went to slot, and nothing is computed.
  R8 slot = 0.0, match_slot = 0.0;
  bool slot_given = false;
  R8 lower = 0.0, upper = 0.0;
  bool lower_given = false, upper_given = false;
  R8 lowf = 0.0;
  R8 hres = 0.0;
  bool hres_given = false;
  std::string export_name;
  bool match = false;
  std::vector<R8> data;
  bool data_given = false;
  // Set by an undeclared map name or a flat map; it keeps the histogram from being computed even
  // when the report itself lets the run go on.
  bool error = false;
  std::vector<I8> flags;
  I8 nselect = 0;
};

// The work arrays of one computation, mbins+1 entries each.
struct Work {
  std::vector<I8> counts;
  std::vector<R8> pct, expected, x, a, b;
  // The entry beyond the slots is needed by xmhmatc, which writes the positions x[0] to x[mbins].
  // compute has checked that mbins is at least 1 before it builds this.
  explicit Work(I8 mbins) {
    const std::size_t n = static_cast<std::size_t>(mbins + 1);
    counts.assign(n, 0);
    pct.assign(n, 0.0), expected.assign(n, 0.0), x.assign(n, 0.0), a.assign(n, 0.0), b.assign(n, 0.0);
  }
};

// The 20-character name of the source map (blank when none is declared).
std::string from_name(I8 from) {
  if (from < 1 || from > ixcryst.map_count) return std::string(OBJNAME, ' ');
  return std::string(cxcryst.map_name[from - 1].view());
}

// Four decimals, halves away from zero: 0.12346 becomes 0.1235.
R8 round4(R8 v) { return std::round(10000.0 * v) * 0.0001; }

void list_settings(const Histo& s) {
  outln(std::string(" |-----------------------") + " histo ---------------------------------------");
  outln(" | FROM = " + from_name(s.from) + "  MODEl = " + std::string(s.model.view()) + "   MBINS = " +
        fI(s.mbins, 4));
  if (s.slot_given) outln(" | SLOT width = " + fF(s.match ? s.match_slot : s.slot, 10, 6));
  if (s.lower_given) outln(" | RHOMIN low density bound = " + fF(s.lower, 8, 4));
  if (s.upper_given) outln(" | RHOMAX high density bound = " + fF(s.upper, 8, 4));
  if (s.lowf > 0.0) outln(" | LOWFraction = " + fF(s.lowf, 7, 3));
  if (s.hres > 0.0) outln(" | HRESolution = " + fF(s.hres, 7, 3));
  if (!s.export_name.empty()) outln(" | EXPort file=" + s.export_name);
  outln(std::string(" |--------------------------") + "--------------------------------------------");
}

// The equals sign may be left out. A question mark prints the current map and changes nothing, and
// an unknown name leaves from as it was but marks the statement as failed.
void read_from(Histo& s) {
  nextwd("FROM=");
  if (wdis("=")) nextwd("FROM=");
  if (wdis("?")) return outln(" FROM=" + from_name(s.from));
  const I8 m = fndiobj(ixcryst.map_count, cxcryst.map_name, curwd());
  if (m > 0) {
    s.from = m;
    return;
  }
  outln(" %XMHISTO-ERR: real space object " + std::string(curwd()) + " not declared.");
  wrndie(-5, "XMHISTO", "object undeclared.");
  s.error = true;
}

void read_model(Histo& s) {
  nexta4("MODEl=", s.model);
  if (wdis("?")) return;
  // Only PRED has an effect later on; EXPE passes this check but starts no prediction.
  if (s.model.view() != "PRED" && s.model.view() != "EXPE") dsperr("HISTO", "unknown model for MODEL");
}

void read_data(Histo& s) {
  // MBINS= has to come before DATA=, as it says how many numbers to read. The second test is
  // needed because a valid MBINS= followed by one that is too large leaves mbins_given set.
  if (!s.mbins_given || s.mbins > DATA_MAX) {
    outln(std::string(" %XMHISTO-ERR:") + " MBINS is not specified for reading data!");
    s.data_given = false;
    return;
  }
  for (I8 i = 0; i < s.mbins; ++i) nextf("DATA=", s.data[static_cast<std::size_t>(i)]);
  s.data_given = true;
}

void read_slot(Histo& s) {
  R8& w = s.match ? s.match_slot : s.slot;
  nextf("SLOT=", w);
  // A width of 0 or less does not count as given, so without matching the default from the map
  // replaces it.
  if (w > 0.0) s.slot_given = true;
}

// One word of the block; false when it is none of the statement's own.
bool keyword(Histo& s) {
  if (wd4("HELP")) {
    qvxhelp("qvx-xray-histogram");
  } else if (wd4("FROM")) {
    read_from(s);
  } else if (wd4("SELE") || curwd().starts_with("(")) {
    xmpsele(s.flags.data(), s.nselect);
  } else if (wd4("MODE")) {
    read_model(s);
  } else if (wd4("MBIN")) {
    nexti("MBINS=", s.mbins);
    if (s.mbins >= 1 && s.mbins <= DATA_MAX) s.mbins_given = true;
  } else if (wd4("SLOT")) {
    read_slot(s);
  } else if (wdn("RHOMIN", 6)) {
    // RHOMIN and RHOMAX share their first four letters, so the match is made over six.
    nextf("RHOMIN cutoff=", s.lower);
    s.lower_given = true;
  } else if (wdn("RHOMAX", 6)) {
    nextf("RHOMAX cutoff=", s.upper);
    s.upper_given = true;
  } else if (wd4("HRES")) {
    nextf("HRESolution=", s.hres);
    // This flag only steers the warnings. The model tests hres itself and refuses a resolution of
    // 0.
    s.hres_given = s.hres > 1e-4;
  } else if (wd4("LOWF") || wd4("SOLC")) {
    nextf("LOWFraction=", s.lowf);
  } else if (wd4("MATC")) {
    s.match = true;
  } else if (wd4("DATA")) {
    read_data(s);
  } else if (wd4("EXPO") || wd4("OUTP")) {
    nextfi("EXPOrt filename=", s.export_name, FILE_LENGTH);
  } else if (wdis("?")) {
    list_settings(s);
  } else {
    return false;
  }
  return true;
}

void read_block(Histo& s) {
  pusend("HISTO>");
  while (!lcomnd.done) {
    nextwd("HISTO>");
    // The statement's own words go first, then the general commands, and only a word that neither
    // takes is tested as the end of the block.
    if (keyword(s)) continue;
    bool used = false;
    miscom("HISTO>", used);
    if (!used) chkend("HISTOgram>", lcomnd.done);
  }
  // The end mark lives outside this block; left set, it would make the next call skip its loop.
  lcomnd.done = false;
}

// The slot width and the bounds (and MBINS without matching); false when the
// width is too small to count with.
bool slots(Histo& s, R8& rhomin, R8& rhomax) {
  if (s.slot_given && !s.match) {
    // SLOT= as given
  } else {
    // The default spreads the map's own range over MBINS slots, before RHOMIN and RHOMAX are
    // applied: -1 to 2 over 100 slots gives 0.03.
    s.slot = (rhomax - rhomin) / static_cast<R8>(s.mbins);
    // A cutoff is computed from the slots: its width stays unrounded.
    if (s.lowf <= 0.0) s.slot = round4(s.slot);
    outln(std::string(" XMHISTO: (default from map)") + " SLOT width =" + fF(s.slot, 10, 6));
  }
  // A range of 0.004 over 100 slots gives 0.00004, which round4 turns into 0. MBINS=0 gives an
  // infinite width, which the second condition catches.
  const auto too_small = [&] {
    if (s.slot > 1e-8 && std::isfinite(s.slot)) return false;
    outln(std::string(" %XMHISTO-ERR: the SLOT width") + " is too small " + fF(s.slot, 9, 5));
    return true;
  };
  // Matching compares observed and expected histograms slot by slot, so the number of slots stays
  // as the user set it and only the bounds and the width are replaced.
  if (s.match) {
    if (s.lower_given) {
      rhomin = s.lower;
      outln(std::string(" XMHISTO:") + " histogram matching starts at minimum density" + " RHOMIN=" + fF(rhomin, 9, 4));
    }
    if (s.upper_given) {
      rhomax = s.upper;
      outln(std::string(" XMHISTO:") + " histogram matching ends   at maximum density" + " RHOMAX=" + fF(rhomax, 9, 4));
    }
    if (s.match_slot != s.slot) {
      outln(std::string(" XMHISTO: histogram matching") + " must use the same width SLOT=" + fF(s.match_slot, 10, 6));
      s.slot = s.match_slot;
    }
    return !too_small();
  }
  // A bound within 0.0001 of the map's own is taken as the same and changes nothing.
  if (s.lower_given && std::fabs(s.lower - rhomin) > 0.0001) {
    rhomin = s.lower;
    outln(std::string(" XMHISTO: minimum density bound") + " set for histogram RHOMIN=" + fF(rhomin, 9, 4));
  }
  if (s.upper_given && std::fabs(s.upper - rhomax) > 0.0001) {
    rhomax = s.upper;
    outln(std::string(" XMHISTO: maximum density bound") + " set for histogram RHOMAX=" + fF(rhomax, 9, 4));
  }
  if (too_small()) return false;
  // The failure is already noted and compute stops on it, so the slots of a flat map are not
  // counted anew.
  if (s.error) return true;
  // Given bounds alter the number of slots, not the width: with width 0.03 and the range cut to -1
  // to 1, 66.67 + 0.5 truncates to 67.
  const I8 n = static_cast<I8>((rhomax - rhomin) / s.slot + 0.5);
  if (n != s.mbins) {
    outln(std::string(" XMHISTO: MBINS is modified") + " according to actual histogram setting");
    s.mbins = n;
  }
  return true;
}

// Clears before it adds, because match calls it again after each change to the map. The
// percentages refer to the selected points, including those outside the slots.
void count(const Histo& s, R4* map, R8 rhomin, Work& w) {
  xmhisin(s.mbins, w.counts, w.pct);
  xmhista(s.mbins, s.flags, map, rhomin, s.slot, w.counts);
  xmhistc(1, s.mbins, w.counts, w.pct, s.nselect);
}

// The estimates of the expected histogram and the scale against the map.
R8 estimates(const Histo& s, R8 rhomin, const MapStats& st, const Work& w) {
  R8 mean = 0.0, rms = 0.0;
  xmhiste(s.mbins, w.expected, s.slot, rhomin, mean, rms);
  outln(std::string(" XMHISTO:") + " the estimated mean of the expected map =" + fF(mean, 8, 4));
  outln(std::string(" XMHISTO:") + " the estimated r.m.s. of the expected map =" + fF(rms, 8, 4));
  // An expected r.m.s. of 0.5 against 0.4 in the map gives 1.25. match applies this factor; the
  // plain prediction only prints it.
  const R8 k = rms / st.rms;
  outln(std::string(" XMHISTO:") + " the estimated scale (on r.m.s.) between two maps =" + fF(k, 8, 5));
  return k;
}

void match(const Histo& s, R4* map, R8 rhomin, const MapStats& st, Work& w) {
  const R8 k = estimates(s, rhomin, st, w);
  // A factor within one percent of 1 is left out. Otherwise the scaled map must be counted again,
  // since xmhmatc works on the percentages in w.pct.
  if (std::fabs(k - 1.0) > 0.01) {
    outln(std::string(" XMHISTO: apply the overall scale factor") + " to the observed map");
    xmhscal(s.flags, map, st.average, k);
    count(s, map, rhomin, w);
  }
  xmhmatc(s.mbins, s.mbins, w.pct, w.expected, w.x, w.a, w.b, s.slot, rhomin);
  xmhtran(s.mbins, s.flags, map, w.a, w.b, s.slot, rhomin, true);
  // Counted once more so that table, cutoff and export describe the matched map.
  count(s, map, rhomin, w);
}

// The expected histogram from the model; false after its error.
bool predict(const Histo& s, R8 rhomin, Work& w) {
  outln(" XMHISTO: computing expected histogram....");
  return xmhtheo(s.mbins, w.expected, s.hres, s.slot, rhomin);
}

// Expected histogram and matching; false when the model failed and nothing
// is to be printed.
bool expected_and_match(const Histo& s, R4* map, R8 rhomin, const MapStats& st, Work& w) {
  const bool pred = s.model.view() == "PRED";
  if (s.match) {
    // With both DATA= and MODEl=PRED the prediction overwrites the numbers copied here.
    if (s.data_given) std::copy_n(s.data.begin(), s.mbins, w.expected.begin());
    if (pred && !predict(s, rhomin, w)) return false;
    match(s, map, rhomin, st, w);
  } else if (pred) {
    if (!predict(s, rhomin, w)) return false;
    // Without matching the prediction takes the place of the map's own counts, so table, cutoff
    // and export show the expected histogram while the map stays unchanged.
    std::copy_n(w.expected.begin(), s.mbins, w.pct.begin());
    xmhistc(-1, s.mbins, w.counts, w.pct, s.nselect);
    estimates(s, rhomin, st, w);
  }
  return true;
}

void export_file(const Histo& s, I8 unit, R8 rhomin, R8 rhomax, const Work& w) {
  if (!s.hres_given) outln(" %XMHIST-WRN: resolution is not specified!");
  // Unit 0 means that the file could not be opened; the computation has gone on without it.
  if (unit <= 0) return;
  std::string text = " REMARK  histogram data file: " + s.export_name + "\n";
  text += "  hreso=" + fF(s.hres, 9, 4) + "          {* histogram at resolution *}\n";
  text += "  mbins=" + fI(s.mbins, 5) + "              {* the number of slots *}\n";
  text += "  slot=" + fF(s.slot, 9, 4) + "           {* the width of the slot *}\n";
  text += "  rhomin=" + fF(rhomin, 9, 4) + "         {* the minimum density bound *}\n";
  text += "  rhomax=" + fF(rhomax, 9, 4) + "         {* the maximum density bound *}\n";
  text += std::string("  data=    {%}    ") + "         {* the total number of data =" + fI(s.mbins, 4) + " (MBINS) *}\n";
  for (I8 i = 0; i < s.mbins; ++i) text += "       " + fF(w.pct[static_cast<std::size_t>(i)], 10, 6) + "\n";
  if (!uwrite_lines(unit, text)) wrndie(-5, "XMHISTO", " error writing the histogram export file.");
}

// Counting, expected histogram, matching, table, cutoff and export once the
// map's statistics have fixed the bounds.
void compute(Histo& s, I8 unit) {
  // Points straight into the stored map, so matching needs no copy back. run has checked from and
  // the heap entry before this.
  R4* map = hp<R4>(ixcryst.map_real_heap[s.from - 1]);
  MapStats st;
  xmpstin(st);
  xmpstat(s.flags, map, st);
  xmpstou(s.nselect, st);
  R8 rhomin = round4(st.min), rhomax = round4(st.max);
  outln(std::string(" XMHISTO: (default from map)") + " RHOMIN and RHOMAX =" + fF(rhomin, 9, 4) + fF(rhomax, 9, 4));
  // Also true when no point is selected: the minimum is then still 1e10 and the maximum -1e10.
  if (rhomin > rhomax - 0.0001) {
    outln(" %XMHISTO-ERR:  a complete flat map.");
    s.error = true;
  }
  const bool ok = slots(s, rhomin, rhomax);
  outln(" XMHISTO: the number of slots MBINS=" + fI(s.mbins, 5) + " and width SLOT=" + fF(s.slot, 9, 4));
  bool bad = false;
  // Tested only after slots(), which can change the number: a range of 2 with SLOT=0.0001 asks for
  // 20000 slots and is refused here.
  if (s.mbins > DATA_MAX) {
    outln("%XMHISTO-ERR: MBINS exceeds 10000.");
    bad = true;
  } else if (s.mbins < 1) {
    // A bound at or below the other, or MBINS= 0 with matching, leaves no slot.
    outln("%XMHISTO-ERR: MBINS must be at least 1.");
    bad = true;
  }
  if (s.match && !s.hres_given) outln(" %XMHISTO-WRN: resolution is not specified!");
  if (bad || s.error || !ok) return;
  // The arrays are sized only now, when mbins is final and within its limits.
  Work w(s.mbins);
  count(s, map, rhomin, w);
  if (!expected_and_match(s, map, rhomin, st, w)) return;
  I8 nwithin = 0;
  xmhistp(s.mbins, w.counts, w.pct, rhomin, s.slot, nwithin, s.nselect);
  if (s.lowf > 0.0) {
    R8 cutoff = 0.0;
    I8 nprot = 0;
    xmhicut(s.mbins, w.counts, s.nselect, rhomin, s.slot, s.lowf, cutoff, nprot);
  }
  if (!s.export_name.empty()) export_file(s, unit, rhomin, rhomax, w);
}

I8 open_export(const std::string& name) {
  I8 unit = 0, err = 0;
  assfil(name, unit, "WRITE", "FORMATTED", err);
  if (err == 0 && unit > 0) return unit;
  wrndie(-5, "XMHISTO", " cannot open histogram export file.");
  return 0;
}

void run(Histo& s) {
  // Tested before the export file is opened, so this return leaves no unit behind.
  if (s.match && !s.data_given && s.model.view() != "PRED") {
    outln("%XMHISTO-ERR: MATCh needs DATA= or MODEl=PRED.");
    return;
  }
  if (s.match) outln(" XMHISTO: CAUTION: overwrite to " + from_name(s.from) + " after histogram matching.");
  const I8 unit = s.export_name.empty() ? 0 : open_export(s.export_name);
  R8 start = 0.0;
  if (timer.timer > 0) vcpu(start);
  if (!s.error) {
    // A heap entry of 0 marks a map that is declared but holds no values yet.
    if (s.from < 1 || s.from > ixcryst.map_count || ixcryst.map_real_heap[s.from - 1] == 0) {
      outln(" %XMHISTO-ERR: real space object " + from_name(s.from) + " undefined.");
      wrndie(-5, "XMHISTO", "object undefined.");
    } else {
      compute(s, unit);
      if (timer.timer > 0) {
        R8 now = 0.0;
        vcpu(now);
        outln(" HISTO2: CPU-time:  histogram = " + fF(now - start, 10, 4));
      }
    }
  }
  // Kept on every path, so that an error leaves no unit open.
  if (unit > 0) {
    I8 err = 0;
    vclose(unit, "KEEP", err);
  }
}

void xmhist2(std::vector<R8>& data) {
  if (ixcryst.asu_index_heap == 0) return wrndie(-5, "XMHIST2", "Map is undefined.");
  Histo s;
  // The buffer is swapped in and handed back at the end, so its entries are not copied.
  s.data.swap(data);
  s.flags.assign(static_cast<std::size_t>(ixcryst.brick_points), 0);
  // The default selection has to be in place before the block is read, as a selection in the block
  // works on the same flags and count.
  xmppck0(s.flags.data(), s.nselect);
  read_block(s);
  run(s);
  data.swap(s.data);
}

}  // namespace

void xmhisto() {
  // A new zeroed buffer for each statement, so numbers read by DATA= do not carry over to the next
  // one.
  std::vector<R8> data(static_cast<std::size_t>(DATA_MAX), 0.0);
  xmhist2(data);
}

}  // namespace qvx
