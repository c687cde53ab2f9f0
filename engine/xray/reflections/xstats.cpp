// STATistics: resolution-binned averages and completeness.
#include "engine/xray/reflections/xstats.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/xray/core/bins.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/reflections/miller_table.hpp"
#include "engine/xray/reflections/reduction.hpp"
#include "engine/xray/reflections/refl_ops_shared.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "engine/xray/reflections/xdo_work.hpp"

namespace qvx {

namespace {

constexpr std::size_t MAXCOL = 20;
constexpr std::size_t MAXITEMS = 200;  // compiled items of all expression columns together
constexpr I8 BLOCK = 10000;
constexpr const char* PROMPT = "STATistics>";

// A column's program is store[begin, end); a completeness column has none.
struct Column {
  bool completeness = false;
  std::size_t begin = 0, end = 0;
  I8 depth = 0;
  Code2 type, domain;
};

struct Statement {
  std::vector<Column> columns;
  std::vector<RpnItem> store;
  std::vector<I8> flags;     // one per reflection
  std::vector<I8> selected;  // the flagged reflection numbers (from 1), increasing
  std::string output;
  bool error = false;
};

// Per bin 0..NB (0: in no bin): the count and one sum per column.
struct Tally {
  I8 nb = 0;
  std::size_t ncol = 0;
  std::vector<I8> bin;  // per reflection
  std::vector<I8> count;
  std::vector<R8> sums;
  R8& sum(I8 j, std::size_t c) { return sums[static_cast<std::size_t>(j) * ncol + c]; }
  R8 average(I8 j, std::size_t c) const {
    return sums[static_cast<std::size_t>(j) * ncol + c] / static_cast<R8>(std::max<I8>(count[j], 1));
  }
};

void xstatse(Statement& s) {
  s.selected.clear();
  for (std::size_t i = 0; i < s.flags.size(); ++i)
    if (s.flags[i] != 0) s.selected.push_back(static_cast<I8>(i) + 1);
}

void too_many(Statement& s) {
  wrndie(-5, "XSTATS", "Too many expressions specified.");
  s.error = true;
}

// A failed check flags the statement; the column still takes its place, and
// its program is stored while the store has room.
void expression_column(Statement& s) {
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  RpnProgram& prog = expre[EXPR_SLOT_EXPR];
  bool compiled_badly = false;
  exrpn(PROMPT, prog, vocab, compiled_badly);
  s.error = s.error || compiled_badly;
  const auto fail = [&s](std::string_view prompt, std::string_view text) {
    dsperr(prompt, text);
    s.error = true;
  };
  if (!compiled_badly && prog.uses("FT")) fail("STATistics", "No FT operations allowed for STATistics.");
  nextdo("DO>");
  if (!wdis(")")) {
    fail("DO>", "item cannot be interpreted or \")\" expected.");
    savewd();  // so that an END there still closes the block
  }
  if (!compiled_badly && prog.type != "DP") fail("DO>", "Only type \"double precision\" allowed.");
  const auto items = prog.items();
  const bool room = s.store.size() + items.size() <= MAXITEMS;
  if (s.columns.size() >= MAXCOL || !room) too_many(s);
  if (s.columns.size() >= MAXCOL) return;
  Column c{.begin = s.store.size(), .end = s.store.size(), .depth = prog.depth, .type = prog.type,
           .domain = prog.domain};
  if (room) {
    s.store.insert(s.store.end(), items.begin(), items.end());
    c.end = s.store.size();
  }
  s.columns.push_back(c);
}

void completeness_column(Statement& s) {
  if (s.columns.size() >= MAXCOL) return too_many(s);
  Column c;
  c.completeness = true;
  c.begin = c.end = s.store.size();
  s.columns.push_back(c);
}

void read_block(Statement& s) {
  run_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-xray-statistics");
    } else if (wd4("OUTP")) {
      nextfi("OUTPut=", s.output);
    } else if (wd4("SELE")) {
      xfsele(s.flags.data());
      xstatse(s);
    } else if (curwd().starts_with("(")) {
      expression_column(s);
    } else if (wd4("COMP")) {
      completeness_column(s);
    } else {
      return false;
    }
    return true;
  });
}

R8 ssq(I8 h, I8 k, I8 l) {
  R8 s2 = 0.0;
  xrssq(h, k, l, s2, dxcryst.xrtr);
  return s2;
}

bool in_bin(R8 s2, I8 j) { return dxcryst.bin_shell[j] <= s2 && s2 <= dxcryst.bin_shell[j - 1]; }

// On a bound shared by two bins the first match is the higher-resolution bin,
// the last the lower-resolution one; 0 when s2 lies in none.
I8 first_bin(R8 s2, I8 nb) {
  for (I8 j = 1; j <= nb; ++j)
    if (in_bin(s2, j)) return j;
  return 0;
}
I8 last_bin(R8 s2, I8 nb) {
  for (I8 j = nb; j >= 1; --j)
    if (in_bin(s2, j)) return j;
  return 0;
}

// False, after the report, when the BINResolution limits were never set:
// then no reflection has a bin to be counted in.
bool xstatbin(const Statement& s, Tally& t) {
  if (dxcryst.binres_low == 0.0 && dxcryst.binres_high == 0.0) {
    wrndie(-1, "XSTATBIN", " Fatal error -- BINResolution not specified. ");
    return false;
  }
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  t.bin.assign(static_cast<std::size_t>(ixcryst.refl_count), 0);
  bool outside = false;
  for (I8 n : s.selected) {
    const I8 r = n - 1;
    const I8 j = first_bin(ssq(h[r], k[r], l[r]), t.nb);
    t.bin[static_cast<std::size_t>(r)] = j;
    outside = outside || j == 0;
  }
  if (outside)
    outln(" XSTATBIN-info: BINResolution range smaller than selection!  Elements outside range will be 0. ");
  t.count.assign(static_cast<std::size_t>(t.nb + 1), 0);
  t.sums.assign(static_cast<std::size_t>(t.nb + 1) * t.ncol, 0.0);
  for (I8 j : t.bin) ++t.count[static_cast<std::size_t>(j)];
  return true;
}

// The column's program back into the expression slot, whole.
void load(const Statement& s, const Column& c, RpnProgram& prog) {
  prog.reset();
  std::copy(s.store.begin() + static_cast<std::ptrdiff_t>(c.begin),
            s.store.begin() + static_cast<std::ptrdiff_t>(c.end), prog.item.begin());
  prog.rpnn = static_cast<I8>(c.end - c.begin);
  prog.depth = c.depth;
  prog.type = c.type;
  prog.domain = c.domain;
}

// The real part of the expression summed per bin over the selected
// reflections, in blocks unless a whole-set function needs them all at once.
void expression_sums(const Statement& s, const Column& c, std::size_t col, Tally& t) {
  RpnProgram& prog = expre[EXPR_SLOT_EXPR];
  load(s, c, prog);
  const I8 n = ixcryst.refl_count, selected = static_cast<I8>(s.selected.size());
  const I8 b = xdospcl(prog) ? n : std::min(n, BLOCK);
  const I8 depth = std::max<I8>(prog.depth, 1);
  const XdoWork<I8> list(b);
  const XdoWork<C8> v(b * depth);
  const XdoWork<L8> lg(b * depth);
  for (I8 first = 0; first < selected; first += b) {
    const I8 m = std::min(b, selected - first);
    std::copy_n(s.selected.begin() + first, m, list.data());
    I8 sp = 0;
    xdoeval(prog, sp, depth, m, v.data(), lg.data(), list.data());
    if (sp < 1 || sp > depth) continue;
    const C8* top = v.data() + (sp - 1) * m;
    for (I8 i = 0; i < m; ++i) t.sum(t.bin[static_cast<std::size_t>(list[i] - 1)], col) += top[i].real();
  }
}

R8 edge(int j) {
  const R8* m = dxcryst.xrintr + 3 * j;
  return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
}

// Observed over observed plus missing per bin, scaled by the bin count so that
// the average the table and symbols show is the completeness. Every possible
// representative inside the limits is counted once: as observed when a
// selected reflection holds it, else as missing. False, after the report,
// for an index box too large to scan.
bool statcp(const Statement& s, std::size_t col, Tally& t) {
  const R8 shigh = dxcryst.binres_high, slow = dxcryst.binres_low;
  const R8 tiny = static_cast<R8>(1e-4f);
  if (edge(0) * shigh < tiny || edge(1) * shigh < tiny || edge(2) * shigh < tiny)
    wrndie(-5, "PRRDAT", "high resolution limit too small or unit cell too large");
  const R8 extent[3] = {edge(0) * shigh, edge(1) * shigh, edge(2) * shigh};
  MillerBox box;
  if (!scanned_box(extent, "PRRDAT", box)) return false;
  const I8 hm = box.hmax, km = box.kmax, lm = box.lmax;
  MillerTable table(box);
  std::vector<I8> observed(static_cast<std::size_t>(t.nb + 1), 0), missing(observed);
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 i = 0; i < ixcryst.refl_count; ++i) {
    if (s.flags[static_cast<std::size_t>(i)] == 0 || xrsysab(h[i], k[i], l[i])) continue;
    if (table.box().inside(h[i], k[i], l[i])) table.set(h[i], k[i], l[i], i + 1);
    ++observed[static_cast<std::size_t>(first_bin(ssq(h[i], k[i], l[i]), t.nb))];
  }
  for (I8 a = -hm; a <= hm; ++a)
    for (I8 b = -km; b <= km; ++b)
      for (I8 c = -lm; c <= lm; ++c) {
        const R8 s2 = ssq(a, b, c), d = std::sqrt(s2);
        if (!(slow < d && d < shigh)) continue;
        const AsymImage r = xrasym(a, b, c);
        if (!table.box().inside(r.h, r.k, r.l) || table.get(r.h, r.k, r.l) != 0 || xrsysab(r.h, r.k, r.l)) continue;
        table.set(r.h, r.k, r.l, 1);
        ++missing[static_cast<std::size_t>(last_bin(s2, t.nb))];
      }
  for (I8 j = t.nb; j >= 1; --j) {
    const R8 total = static_cast<R8>(observed[j] + missing[j]);
    t.sum(j, col) = total > 1e-10 ? static_cast<R8>(observed[j]) / total * static_cast<R8>(t.count[j]) : 0.0;
  }
  return true;
}

R8 high_limit(I8 j) { return 1.0 / std::sqrt(dxcryst.bin_shell[j - 1]); }
bool infinite_low(I8 j) { return std::abs(dxcryst.bin_shell[j]) <= 1e-10; }

// Lowest resolution first; the rows are numbered from 1 there.
void xstatpr(I8 unit, const Tally& t) {
  unitln(unit, " #bin | resolution range | #refl | ");
  for (I8 j = t.nb; j >= 1; --j) {
    const bool inf = infinite_low(j);
    std::vector<FArg> args{std::string_view("  "), t.nb - j + 1, std::string_view(" "), high_limit(j)};
    if (inf) {
      args.insert(args.end(), {std::string_view(" infinity"), std::string_view(" ")});
    } else {
      args.insert(args.end(), {std::string_view("  "), 1.0 / std::sqrt(dxcryst.bin_shell[j]), std::string_view("  ")});
    }
    args.insert(args.end(), {t.count[j], std::string_view("  ")});
    for (std::size_t c = 0; c < t.ncol; ++c) args.emplace_back(t.average(j, c));
    std::string line;
    ffmtv(line, inf ? "(A,I3,A,F6.2,A,A,3X,I6,A,20F10.4)" : "(A,I3,A,F6.2,A,F6.2,A,3X,I6,A,20F10.4)", args);
    unitln(unit, line);
  }
}

void xstatva(const Tally& t) {
  for (std::size_t c = 0; c < t.ncol; ++c) declar_dp("EXPRESSION" + std::to_string(c + 1), t.average(1, c));
  declar_dp("REFLECTIONS", static_cast<R8>(t.count[1]));
  declar_dp("STATISTICS.NBINS", static_cast<R8>(t.nb));
  for (I8 j = t.nb; j >= 1; --j) {
    const std::string bin = "STATISTICS." + std::to_string(j) + ".";
    declar_dp(bin + "HIGH", high_limit(j));
    declar_dp(bin + "LOW", infinite_low(j) ? 9999.9 : 1.0 / std::sqrt(dxcryst.bin_shell[j]));
    declar_dp(bin + "NREF", static_cast<R8>(t.count[j]));
    declar_dp(bin + "VALUE", t.ncol > 0 ? t.average(j, 0) : 0.0);
  }
}

void compute(const Statement& s, I8 nb, I8 unit) {
  Tally t;
  t.nb = nb;
  t.ncol = s.columns.size();
  if (!xstatbin(s, t)) return;
  for (std::size_t c = 0; c < s.columns.size(); ++c) {
    if (!s.columns[c].completeness) expression_sums(s, s.columns[c], c, t);
    else if (!statcp(s, c, t)) return;  // neither table nor symbols
  }
  if (unit != 0) xstatpr(unit, t);
  xstatva(t);
}

// The bins between the BINResolution limits rebuilt with n shells; the BINS
// setting itself stays.
void make_bins(I8 n) {
  const I8 kept = ixcryst.bin_count;
  ixcryst.bin_count = n;
  xmakebin();
  ixcryst.bin_count = kept;
}

}  // namespace

void xstats2() {
  Statement s;
  s.flags.assign(static_cast<std::size_t>(ixcryst.refl_count), 1);
  xstatse(s);
  nextwd(PROMPT);
  I8 nb = ixcryst.bin_count;
  if (wd4("OVER")) {
    nb = 1;
    make_bins(1);
  } else {
    savewd();
  }
  read_block(s);
  I8 unit = 0, err = 0;
  const bool to_file = !s.output.empty();
  if (to_file) assfil(s.output, unit, "WRITE", "FORMATTED", err);
  if (!s.error && err == 0 && ixcryst.refl_count > 0 && !s.selected.empty()) compute(s, nb, to_file ? unit : 0);
  // Closed on every path, so that the table is complete on disk at once and
  // no unit is held beyond the statement.
  if (to_file && err == 0) vclose(unit, "KEEP", err);
  // Without limits OVERall changed no bins, and a rebuild would only repeat
  // the report.
  const bool limits = dxcryst.binres_low != 0.0 || dxcryst.binres_high != 0.0;
  if (nb != ixcryst.bin_count && limits) make_bins(ixcryst.bin_count);
}

}  // namespace qvx
