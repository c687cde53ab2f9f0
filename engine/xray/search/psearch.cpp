/*
 * Runs one peak search statement from its options to its results. psearch parses the block first
 * and then takes one of two paths: without a map it reports a single peak from a store, and with
 * one it checks the map against the flag map and searches it. The search marks peaks in the flag
 * map, collects them into a heap list and either frees that list or hands it to a store. The
 * stores outlive the statement, so each keeps the grid and brick its indices refer to.
 */
#include "engine/xray/search/psearch.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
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
#include "engine/core/symbols.hpp"
#include "engine/core/system.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/fmap.hpp"
#include "engine/xray/search/class_sources.hpp"
#include "engine/xray/search/psearch_peaks.hpp"

namespace qvx {

// Both are indexed by store number minus one and change together. A count above 0 is the test for
// an allocated list, and the same count gives the size to free.
Pstint pstint{};
Pstptr pstptr{};

namespace {

constexpr std::string_view PROMPT = "PSEARCH";

// The options of one statement, at their defaults.
struct Options {
  // The 1-based number of the map to search; 0 turns the statement into a query of a store.
  I8 from = 0;
  I8 level = 1;
  // In a search, the number of peaks to list; in a query, the number of the one peak to report.
  I8 nlist = 101;
  bool fractional = false;
  std::string symbol;
  // 1 to PSTORES names a store; 0 means none, and the list of a search is then temporary.
  I8 pstore = 0;
  std::vector<PsSite> sites;
};

// An integer option within lo..hi; outside it the option keeps its value.
void bounded(std::string_view prompt, I8& v, I8 lo, I8 hi) {
  I8 n = v;
  nexti(prompt, n);
  if (n < lo || n > hi) return dsperr(PROMPT, "parameter out of range");
  v = n;
}

void read_site(Options& o) {
  PsSite s{};
  nextf("SITE(X)=", s[0]);
  nextf("SITE(Y)=", s[1]);
  nextf("SITE(Z)=", s[2]);
  // Tested after the three numbers are read, so a refused site has still consumed its input.
  if (static_cast<I8>(o.sites.size()) >= PSEARCH_SITES) return wrndie(0, PROMPT, "Too many SITE definitions.");
  // FRACtional= counts as it stands when the site is read.
  if (!o.fractional) trvec3(dxcryst.xrtr, s.data(), s.data());
  // Taken before the site is appended: the first site gets -1, the second -2. The minus sign tells
  // sites from peaks in the listing, and the number stays with the site through later sorting.
  s[3] = -static_cast<R8>(o.sites.size() + 1);
  s[4] = s[5] = s[6] = -1.0;
  o.sites.push_back(s);
}

void read_symbol(Options& o) {
  std::string v;
  nextst("Symbol=", v);
  if (v.size() > static_cast<std::size_t>(PSEARCH_SYMBOL_MAX)) v.resize(PSEARCH_SYMBOL_MAX);
  // The unsigned char parameter matters, since toupper is undefined for negative values other than
  // EOF.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::toupper(c); });
  o.symbol = v;
}

void list_options(const Options& o) {
  outln(std::string(" -----------psearch-parameters") + "--------------------------------------------------");
  echoobj(o.from, cxcryst.map_name, "FROM=");
  outln(" LEVEl=" + fI(o.level, 3));
  outln(" NLISt=" + fI(o.nlist, 6));
  outln(o.fractional ? " FRACtional=TRUE" : " FRACtional=FALSE");
  outln(o.symbol.empty() ? " Symbol=<undefined>" : " SYMBol=" + o.symbol);
  outln(" PSTOre=" + fI(o.pstore, 6));
  for (const PsSite& s : o.sites) {
    R8 p[3] = {s[0], s[1], s[2]};
    // Sites are held as fractions, so they are printed in whatever system FRACtional= selects now,
    // which may differ from the one they were entered in.
    if (!o.fractional) trvec3(dxcryst.xrintr, s.data(), p);
    std::string line = " SITE";
    for (R8 v : p) line += " " + (o.fractional ? fF(v, 8, 5) : fF(v, 8, 2));
    outln(line);
  }
  outln(std::string(" -----------------------------") + "--------------------------------------------------");
}

// Options only fill o and take effect after the block ends, so a repeated option overrides the
// earlier one while SITE accumulates. RESE is the exception: it empties the stores as soon as it
// is read, before any query or search of the same statement.
void psrchp(Options& o) {
  run_block("PSEARCH>", [&] {
    if (wd4("HELP")) qvxhelp("qvx-xray-psearch");
    else if (wd4("FROM")) getiobj(o.from, ixcryst.map_count, cxcryst.map_name, "", "FROM=", "real", PROMPT);
    else if (wd4("LEVE")) bounded("LEVEl=", o.level, 0, 3);
    else if (wd4("NLIS")) bounded("NLISt=", o.nlist, 0, std::numeric_limits<I8>::max());
    else if (wd4("PSTO")) bounded("PSTOre=", o.pstore, 0, PSTORES);
    else if (wd4("FRAC")) nextlo("FRACtional=", o.fractional);
    else if (wd4("SYMB")) read_symbol(o);
    else if (wd4("SITE")) read_site(o);
    else if (wd4("RESE")) inipstcommon(0);
    else if (wdis("?")) list_options(o);
    else return false;
    return true;
  });
}

// The checks before a search; false after the report.
bool searchable(const Options& o) {
  if (ixcryst.map_real_heap[o.from - 1] == 0) {
    outln(" %PSEARCH-ERR: Real space object \"" + std::string(cxcryst.map_name[o.from - 1].trimmed()) +
          "\" not defined.");
    return wrndie(0, PROMPT, "object undefined."), false;
  }
  if (ixcryst.sym_count != 1) return wrndie(0, PROMPT, "This module can only be used in P1."), false;
  // The flags are read with the same linear index as the map, so the two grids must agree on all
  // three axes.
  if (!fmlog.valid || fmint.na != ixcryst.NA || fmint.nb != ixcryst.NB || fmint.nc != ixcryst.NC)
    return wrndie(0, PROMPT, "FlagMap undefined or out of date: call FMAP first."), false;
  if (ixcryst.NA * ixcryst.NB * ixcryst.NC != ixcryst.brick_points) {
    wrndie(-5, PROMPT, "Fatal Coding Error.");
    die();
  }
  return true;
}

// The new list into store s, replacing the old one.
void keep(I8 s, I8 list, I8 count) {
  const std::size_t k = static_cast<std::size_t>(s - 1);
  // The old list has to go before the count is overwritten, because the old count gives its size.
  if (pstint.count[k] > 0) frehp(pstptr.list[k], integ4(pstint.count[k]));
  pstptr.list[k] = list;
  pstint.count[k] = count;
  // A later query turns indices into positions with this grid and brick, even if the current map
  // or flag map has changed by then.
  const I8 grid[3] = {fmint.na, fmint.nb, fmint.nc};
  std::copy(grid, grid + 3, pstint.grid[k]);
  std::copy(fmint.brick, fmint.brick + 6, pstint.brick[k]);
  if (wrn_above(4)) outln(" PSEARCH: " + fI(count, 5) + " peak(s) stored in PSTORE " + fI(s, 2) + ".");
  declar_dp("PSTORE", static_cast<R8>(count));
}

void search(Options& o) {
  const I8 n[3] = {ixcryst.NA, ixcryst.NB, ixcryst.NC};
  const R4* map = hp<R4>(ixcryst.map_real_heap[o.from - 1]);
  I8* flags = hp<I8>(fmptr.flags);
  const I8 points = n[0] * n[1] * n[2];
  // Never more peaks than points: the bound keeps a huge NLISt from overflowing.
  const I8 wanted = o.pstore > 0 ? points : std::min(o.nlist, points) + 100;
  R4 cutoff = 0.0f;
  const I8 peaks = peaksearch(map, flags, n, o.level, wanted, cutoff);
  const I8 capacity = o.pstore > 0 ? peaks : std::min(wanted, peaks);
  I8 list = capacity > 0 ? allhp(integ4(capacity)) : 0;
  // Must precede storepeaks, which merges the sites into the peak listing by density and so needs
  // them computed and sorted.
  getdensclosetosites(n, map, static_cast<I8>(o.sites.size()), o.sites.data(), dxcryst.xrintr);
  const PeakListing how{.nlist = o.nlist, .fractional = o.fractional, .symbol = o.symbol,
                        .nsite = static_cast<I8>(o.sites.size()), .sites = o.sites.data(), .ortho = dxcryst.xrintr,
                        .computed_at = class_sources(ixcryst.map_real_heap[o.from - 1])};
  const I8 count = storepeaks(map, flags, n, fmint.brick, list ? hp<I8>(list) : nullptr, capacity, cutoff, how);
  if (o.pstore == 0) {
    if (list) frehp(list, integ4(capacity));
    return;
  }
  // A store frees its list by its count: a list not filled (NaN densities at
  // LEVEl 0 fail the cut-off) is cut to the peaks it holds.
  if (count < capacity) {
    if (count == 0) frehp(list, integ4(capacity));
    else list = reahp(list, integ4(capacity), integ4(count));
  }
  keep(o.pstore, list, count);
}

}  // namespace

void inipstcommon(I8 mode) {
  for (I8 k = 0; k < PSTORES; ++k) {
    if (mode == 0 && pstint.count[k] > 0) frehp(pstptr.list[k], integ4(pstint.count[k]));
    pstptr.list[k] = 0;
  }
  // Cleared only after the loop, which still takes the sizes to free from the counts.
  pstint = Pstint{};
}

void psearch() {
  Options o;
  psrchp(o);
  R8 t0 = 0.0;
  if (timer.timer > 0) vcpu(t0);
  if (o.from == 0) {
    if (o.pstore == 0) return wrndie(0, PROMPT, "Real space object or PSTORE needed.");
    const std::size_t k = static_cast<std::size_t>(o.pstore - 1);
    // An empty store passes a null list with count 0; querypstore then rejects any peak number
    // before it touches the list.
    const I8* list = pstint.count[k] > 0 ? hp<I8>(pstptr.list[k]) : nullptr;
    querypstore(pstint.count[k], list, o.nlist, pstint.grid[k], pstint.brick[k], o.fractional, o.symbol,
                dxcryst.xrintr);
  } else {
    if (!searchable(o)) return;
    search(o);
  }
  if (timer.timer <= 0) return;
  R8 t1 = 0.0;
  vcpu(t1);
  outln(" PSEARCH: CPU-time: " + fF(t1 - t0, 10, 4) + " seconds total");
}

}  // namespace qvx
