/*
 * Reduces an expression, over the reflections or map points that a logical selection admits, to
 * one printed and declared result. xshow drives the steps: parse leaves two stack programs in
 * global slots, one of two walkers runs them block by block, and report closes. In each block the
 * selection is evaluated first and the index lists are packed to the selected elements, so the
 * expression is evaluated on those alone. Every value goes through fold into a single Tally, from
 * which report works.
 */
#include "engine/xray/maps/show.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/map_eval.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace qvx {

namespace {

constexpr R8 DEGREES = 57.295779513082195;

// ave, norm and rms divide by the element count and so need at least one element. min, max and rms
// use the real part alone, and parse refuses complex expressions for them.
enum class Mode { sum, ave, min, max, norm, rms, elem };

// The accumulators of one statement.
struct Tally {
  Mode mode;
  bool complex;
  // s holds the running sum, the extreme so far or, for norm, the sum of squared magnitudes; q
  // holds a sum of squares and is filled by rms alone.
  C8 s, q;
  I8 n = 0;
};

// xdoshoi: the start values.
Tally start(Mode mode, bool complex) {
  Tally t{mode, complex, C8(), C8(), 0};
  // With no elements the start value stays in s, and report gives 0 instead by looking at the
  // count.
  if (mode == Mode::min) t.s = C8(1e10, 0.0);
  if (mode == Mode::max) t.s = C8(-1e10, 0.0);
  return t;
}

// In elem mode this runs once per element, so the symbols end with the last element's value.
void declare_value(C8 v, bool complex) {
  if (!complex) return declar_dp("RESULT", v.real());
  R8 amp = 0.0, phase = 0.0;
  xphase(v, amp, phase);
  declar("RESULT", "DC", "", v, 0.0);
  declar_dp("AMPLITUDE", amp);
  declar_dp("PHASE", phase * DEGREES);
}

std::string element_line(std::string_view names, I8 i, I8 j, I8 k, C8 v, bool complex) {
  const std::string head = std::string(" [") + names[0] + "=" + fI(i, 5) + (complex && names[0] == 'A' ? "  " : " ") +
                           names[1] + "=" + fI(j, 5) + " " + names[2] + "=" + fI(k, 5) + "]";
  if (!complex) return head + " " + fF(v.real(), 13, 4);
  R8 amp = 0.0, phase = 0.0;
  xphase(v, amp, phase);
  return head + "  Amplitude=" + fF(amp, 13, 4) + "  Phase=" + fF(phase * DEGREES, 13, 4);
}

// xdoshow and xmdosho: one element with its three indices folded in.
void fold(Tally& t, C8 v, bool map_point, const std::array<I8, 3>& idx) {
  ++t.n;
  switch (t.mode) {
    case Mode::sum:
    case Mode::ave: t.s += v; break;
    case Mode::min:
      // A NaN fails the comparison, so it never becomes the extreme, though it has been counted.
      if (v.real() < t.s.real()) t.s = C8(v.real(), 0.0);
      break;
    case Mode::max:
      if (v.real() > t.s.real()) t.s = C8(v.real(), 0.0);
      break;
    // Adds the squared magnitude: 3+4i adds 25.
    case Mode::norm: t.s += C8(v.real() * v.real() + v.imag() * v.imag(), 0.0); break;
    case Mode::rms:
      t.s += C8(v.real(), 0.0);
      t.q += C8(v.real() * v.real(), 0.0);
      break;
    case Mode::elem:
      // Map points are listed at any message level, reflections only from level 5 up; the symbols
      // are declared either way.
      if (map_point || timer.wrnlev >= 5)
        outln(element_line(map_point ? "ABC" : "HKL", idx[0], idx[1], idx[2], v, t.complex));
      declare_value(v, t.complex);
      break;
  }
}

std::string one(std::string_view head, I8 n, std::string_view tail, R8 x) {
  return std::string(head) + fI(n, 9) + std::string(tail) + fF(x, 22, 4);
}

std::string two(std::string_view head, I8 n, std::string_view tail, C8 v) {
  R8 amp = 0.0, phase = 0.0;
  xphase(v, amp, phase);
  return std::string(head) + fI(n, 9) + std::string(tail) + fF(amp, 22, 4) + "  Phase=" + fF(phase * DEGREES, 22, 4);
}

// xdoshof: the final report.
void report(const Tally& t) {
  const bool print = timer.wrnlev >= 5;
  const R8 n = static_cast<R8>(t.n);
  const auto say = [print](const std::string& line) {
    if (print) outln(line);
  };
  // An empty selection gives RESULT 0 in these modes rather than 0/0; the others go on with a
  // count of zero.
  const bool averaged = t.mode == Mode::ave || t.mode == Mode::norm || t.mode == Mode::rms;
  if (t.n == 0 && averaged) {
    wrndie(5, "SHOW", "Number of selected elements is zero.");
    declar_dp("RESULT", 0.0);
  } else {
    switch (t.mode) {
      case Mode::sum:
        if (t.complex) say(two(" Sum of ", t.n, " elements.  Amplitude=", t.s));
        else say(one(" Sum of ", t.n, " elements = ", t.s.real()));
        declare_value(t.s, t.complex);
        break;
      case Mode::ave:
        if (t.complex) say(two(" Average of ", t.n, " elements.  Amplitude=", t.s / n));
        else say(one(" SHOW: average of ", t.n, " elements= ", t.s.real() / n));
        declare_value(t.s / n, t.complex);
        break;
      case Mode::min:
      case Mode::max: {
        const R8 x = t.n == 0 ? 0.0 : t.s.real();
        say(one(t.mode == Mode::min ? " Minimum of " : " Maximum of ", t.n, " elements = ", x));
        declar_dp("RESULT", x);
        break;
      }
      case Mode::norm: {
        // Root mean square about zero: magnitudes 3 and 4 give sqrt(25/2) = 3.5355.
        const R8 x = std::sqrt(t.s.real() / n);
        say(one(" Norm of ", t.n, " elements = ", x));
        declar_dp("RESULT", x);
        break;
      }
      case Mode::rms: {
        // Deviation from the mean, as the mean square less the squared mean, divided by n and not
        // n - 1: values 1 and 3 give sqrt(5 - 4) = 1.
        const R8 mean = t.s.real() / n;
        const R8 x = std::sqrt(t.q.real() / n - mean * mean);
        say(one(" Rms of ", t.n, " elements = ", x));
        declar_dp("RESULT", x);
        break;
      }
      case Mode::elem: say(" Total of " + fI(t.n, 9) + " elements were selected."); break;
    }
  }
  declar_dp("SELECT", static_cast<R8>(t.n));
}

// A leading "(" means that no mode was given: elements are listed, and savewd hands the
// parenthesis back because parse reads it again as the start of the expression.
bool read_mode(Mode& m) {
  if (wdn("SUM", 3)) m = Mode::sum;
  else if (wdn("MAX", 3)) m = Mode::max;
  else if (wdn("ELEM", 4)) m = Mode::elem;
  else if (wdn("MIN", 3)) m = Mode::min;
  else if (wdn("AVE", 3) || wdn("MEAN", 4)) m = Mode::ave;
  else if (wdn("NORM", 4)) m = Mode::norm;
  else if (wdn("RMS", 3)) m = Mode::rms;
  else if (wdis("(")) m = Mode::elem, savewd();
  else return false;
  return true;
}

// Steps up to the selection's checks; false after a report.
bool parse(Mode& mode) {
  nextdo("SHOW>");
  if (!read_mode(mode)) return dsperr("XSHOW", "invalid show option."), false;
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  RpnProgram& expr = expre[EXPR_SLOT_EXPR];
  RpnProgram& sele = expre[EXPR_SLOT_SELE];
  bool error = false;
  nextdo("SHOW>");
  if (!wdis("(")) return dsperr("SHOW>", "\"(\" expected"), false;
  exrpn("SHOW>", expr, vocab, error);
  if (error) return false;
  const bool real_only = mode == Mode::min || mode == Mode::max || mode == Mode::rms;
  if (expr.type == "LO" || (expr.type == "DC" && real_only) || (expr.type != "DP" && expr.type != "DC"))
    return dsperr("SHOW", "Expression incompatible with SHOW option."), false;
  if (expr.uses("FT")) return dsperr("SHOW", "No FT operations allowed for SHOW."), false;
  nextdo("SHOW>");
  if (!wdis(")")) return dsperr("SHOW", "item cannot be interpreted or \")\" expected."), false;
  nextdo("SHOW>");
  if (!wdis("(")) return dsperr("SHOW>", "\"(\" expected"), false;
  // Unlike an error in the expression, one here does not return at once: the next word is still
  // read and the checks below still run, so more messages may follow.
  exrpn("SHOW", sele, vocab, error);
  nextdo("SHOW>");
  if (!wdis(")") && !error) {
    dsperr("SHOW>", "item cannot be interpreted or \")\" expected.");
    error = true;
  }
  const auto fail = [&error](std::string_view text) {
    dsperr("SHOW", text);
    error = true;
  };
  // A blank domain fits either kind, so a reflection expression may go with a selection that has
  // no domain, and the reverse. One of the two must have a domain, since it decides what xshow
  // walks over.
  if (sele.type != "LO") fail("Data type mismatch.  Selection must be a logical expression.");
  else if ((expr.domain == "SF" && sele.domain == "MP") || (expr.domain == "MP" && sele.domain == "SF"))
    fail("Domain mismatch: structure factor expression vs map selection.");
  else if (expr.domain == "  " && sele.domain == "  ")
    fail("Domain mismatch: neither maps or structure factors present.");
  if (error) return false;
  if (sele.uses("FT")) return dsperr("SHOW", "No FT operations allowed for SHOW."), false;
  return true;
}

// Value and logical stacks of one block.
struct Stacks {
  std::vector<C8> v;
  std::vector<L8> lg;
  Stacks(I8 block, I8 depth) : v(static_cast<std::size_t>(block * depth)), lg(v.size()) {}
  // Level sp starts at (sp - 1) * n, where n is the current element count and not the block size:
  // once a selection leaves 3 elements, level 2 starts at entry 3. For a null level the walkers
  // fold nothing.
  const C8* level(I8 sp, I8 depth, I8 n) const { return sp >= 1 && sp <= depth ? v.data() + (sp - 1) * n : nullptr; }
};

void over_reflections(Tally& t, const RpnProgram& expr, const RpnProgram& sele, I8 depth, bool whole_set) {
  const I8 m = ixcryst.refl_count;
  // With whole_set all reflections form one block; otherwise 25000 of them go in blocks from 1,
  // 10001 and 20001. The minimum of 1 keeps the step positive when there are none.
  const I8 b = std::max<I8>(1, whole_set ? m : std::min<I8>(m, 10000));
  std::vector<I8> list(static_cast<std::size_t>(b));
  Stacks st(b, depth);
  const I8 *h = hp<I8>(ixcryst.refl_h_heap), *k = hp<I8>(ixcryst.refl_k_heap), *l = hp<I8>(ixcryst.refl_l_heap);
  for (I8 first = 1; first <= m; first += b) {
    I8 n = 0, sp = 0;
    xdomakd(list.data(), first, std::min(m, first + b - 1), n);
    xdoeval(sele, sp, depth, n, st.v.data(), st.lg.data(), list.data());
    // Must come between the two evaluations: it packs list and n by the selection's flags, and the
    // expression then runs on what is left.
    xdomakv(sp, depth, st.lg.data(), n, list.data());
    xdoeval(expr, sp, depth, n, st.v.data(), st.lg.data(), list.data());
    const C8* top = st.level(sp, depth, n);
    for (I8 i = 0; top != nullptr && i < n; ++i) {
      const I8 r = list[static_cast<std::size_t>(i)] - 1;
      fold(t, top[i], false, std::array<I8, 3>{h[r], k[r], l[r]});
    }
  }
}

void over_map(Tally& t, const RpnProgram& expr, const RpnProgram& sele, I8 depth, bool whole_set) {
  // A cell or symmetry change frees the index map; walk only a rebuilt one.
  if (!asu_first()) return;
  const I8 m = ixcryst.asu_points;
  const I8 b = std::max<I8>(1, whole_set ? m : 1000);
  MapPoints p(b);
  Stacks st(b, depth);
  // Lives outside the loop so that each block goes on where the last one ended: 2500 points come
  // as 1000, 1000 and 500.
  MapCursor at;
  for (I8 first = 1; first <= m; first += b) {
    I8 n = 0, sp = 0;
    xmdomak(at, p, std::min(m, first + b - 1) - first + 1, n);
    xmdoeva(sele, sp, depth, n, st.v.data(), st.lg.data(), p);
    const I8 count = n;
    for (std::vector<I8>* list : {&p.a, &p.b, &p.c}) {
      // The call changes n to the selected count, so the full count is put back before each of the
      // three lists. After the last one, n is the count the expression needs.
      n = count;
      xdomakv(sp, depth, st.lg.data(), n, list->data());
    }
    xmdoeva(expr, sp, depth, n, st.v.data(), st.lg.data(), p);
    const C8* top = st.level(sp, depth, n);
    for (I8 i = 0; top != nullptr && i < n; ++i) {
      const std::size_t j = static_cast<std::size_t>(i);
      fold(t, top[i], true, std::array<I8, 3>{p.a[j], p.b[j], p.c[j]});
    }
  }
}

}  // namespace

void xshow() {
  nextdo("SHOW>");
  if (wd4("HELP")) {
    for (const char* topic : {"qvx-xray-show", "xray-object", "xray-expression", "xray-selection"}) qvxhelp(topic);
    return;
  }
  // Hands the word back, for parse reads the mode with its own nextdo.
  savewd();
  Mode mode = Mode::elem;
  if (!parse(mode)) return wrndie(-5, "SHOW", "There were errors in SHOW expression or selection.");
  const RpnProgram& expr = expre[EXPR_SLOT_EXPR];
  const RpnProgram& sele = expre[EXPR_SLOT_SELE];
  const bool whole_set = xdospcl(expr) || xdospcl(sele);
  // Both programs run on one pair of stacks, so the deeper one sets the size.
  const I8 depth = std::max<I8>(1, std::max(expr.depth, sele.depth));
  Tally t = start(mode, expr.type == "DC");
  if (expr.domain == "MP" || sele.domain == "MP") over_map(t, expr, sele, depth, whole_set);
  else over_reflections(t, expr, sele, depth, whole_set);
  report(t);
}

}  // namespace qvx
