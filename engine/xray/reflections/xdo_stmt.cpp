// DO over reflections, the reflection loop and the reflection selection.
#include "engine/xray/reflections/xdo_stmt.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"

namespace qvx {

namespace {

// Upper limit on the elements evaluated at once, which bounds the stacks at BLOCK times depth.
// With 25000 reflections xfsele works through 1..10000, 10001..20000 and 20001..25000.
constexpr I8 BLOCK = 10000;

// Both hooks stay null until the install functions at the end set them. xdo tests each one before
// calling it and reports the feature as not available while it is null.
XdoMapLoop map_loop = nullptr;
XdoFtRun ft_run = nullptr;

// The element list and the two stacks of a block evaluation, on the heap for
// the statement; freed with the sizes taken.
class Work {
 public:
  // Sizes are raised to at least 1, so an empty reflection set or a program of depth 0 still gets
  // valid allocations. The destructor computes the sizes to free from b_ and d_ again, so neither
  // may change after construction.
  Work(I8 block, I8 depth) : b_(std::max<I8>(block, 1)), d_(std::max<I8>(depth, 1)) {
    list_ = allhp(integ4(b_));
    v_ = allhp(icplx8(b_ * d_));
    lg_ = allhp(ilogic(b_ * d_));
  }
  ~Work() {
    frehp(lg_, ilogic(b_ * d_));
    frehp(v_, icplx8(b_ * d_));
    frehp(list_, integ4(b_));
  }
  // A copy would free the same three heap blocks a second time.
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  I8* list() const { return hp<I8>(list_); }
  C8* v() const { return hp<C8>(v_); }
  L8* lg() const { return hp<L8>(lg_); }
  I8 depth() const { return d_; }

 private:
  I8 b_, d_, list_ = 0, v_ = 0, lg_ = 0;
};

// A program that must see every reflection together gets one block of n, so its stacks grow with
// the whole set; otherwise min(n, BLOCK) applies.
I8 block_size(I8 n, bool whole_set) { return whole_set ? n : std::min(n, BLOCK); }

// The symbol SELECT is declared at every message level; only the printed line depends on wrnlev.
void report_selected(I8 total) {
  if (timer.wrnlev > 4) outln(" Total of " + fI(total, 9) + " structure factor elements were selected.");
  declar_dp("SELECT", static_cast<R8>(total));
}

I8 count_command(const RpnProgram& prog, std::string_view w) {
  const auto items = prog.items();
  return std::count_if(items.begin(), items.end(), [&](const RpnItem& it) { return it.is(w); });
}

// The next word must be ")".
void closing(bool& error) {
  nextdo("DO>");
  if (wdis(")")) return;
  dsperr("DO>", "item cannot be interpreted or \")\" expected.");
  error = true;
}

// ---- DO --------------------------------------------------------------------------------

// The left-hand side: its name, type and domain; false when it is no object.
struct Target {
  std::string name;
  Code2 type, domain;
  bool map = false;
};

// The name is cut to OBJNAME characters before the lookup. A word that xdooper accepts but
// find_object does not find counts as a map. A typing failure is passed back through error while
// the result is still true, so the caller has to test both.
bool read_target(Target& t, const XdoTables& tables, bool& error) {
  nextdo("DO>");
  t.name = std::string(curwd().substr(0, OBJNAME));
  RpnScratch s;
  if (!xdooper(s, tables)) return false;
  RpnItem item;
  item.rpn[0] = s.word[0];
  const std::array<Code2, 0> none{};
  xdotype(error, item, 0, none, none, t.type, t.domain, tables);
  t.map = find_object(t.name) == 0;
  return true;
}

// Steps after the left-hand side; each failure reports and skips the rest.
bool parse_do(Target& t, bool& error) {
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  RpnProgram& expr = expre[EXPR_SLOT_EXPR];
  RpnProgram& sele = expre[EXPR_SLOT_SELE];
  const auto fail = [&](std::string_view text) {
    dsperr("DO>", text);
    error = true;
    return false;
  };
  nextdo("DO>");
  if (!wdis("(")) return fail("\"(\" expected");
  if (!read_target(t, tables, error)) return fail("invalid operand for left-hand-side of equation.");
  if (error) return false;
  nextdo("DO>");
  if (!wdis("=")) return fail("\"=\" expected");
  exrpn("DO>", expr, vocab, error);
  if (error) return false;
  // A DC target takes a DC or DP expression, while a DP target takes DP alone, since a complex
  // value would lose its imaginary part.
  const bool complex_lhs = t.type == "DC";
  if (!(complex_lhs && (expr.type == "DC" || expr.type == "DP")) && !(t.type == "DP" && expr.type == "DP")) {
    if (t.type == "DP" && expr.type == "DC")
      outln(" Please use AMPLitude or REAL function to assign a complex number to a real number. ");
    return fail("Data type mismatch.  LHS incompatible with RHS of equation.");
  }
  if (!(expr.domain == t.domain || expr.domain == "  "))
    return fail("Domain type mismatch.  LHS incompatible with RHS of equation.");
  nextdo("DO>");
  if (!wdis(")")) return fail("item cannot be interpreted or \")\" expected.");
  nextdo("DO>");
  if (!wdis("(")) return fail("selection expected.");
  exrpn("DO>", sele, vocab, error);
  if (error) return false;
  closing(error);
  // The result of fail is not returned here, so a missing ")" and a wrong selection type are both
  // reported before the next line leaves.
  if (sele.type != "LO") fail("Data type mismatch.  Selection must be a logical expression.");
  if (error) return false;
  if (sele.uses("FT")) return fail("No FT allowed in selections.");
  return true;
}

}  // namespace

// Each block is first offered to the one-pass evaluator; where that declines, the stacks do the
// work: list, selection, expression, assignment. If an evaluation stops, the result is false,
// blocks already assigned keep their new values and SELECT is not declared. With no reflections
// the loop is skipped and a total of 0 is reported.
bool xdosf(const RpnProgram& expr, const RpnProgram& sele, std::string_view target, bool bypass, I8 depth,
           bool whole_set, C8* store) {
  const I8 n = ixcryst.refl_count;
  const I8 b = block_size(n, whole_set);
  const Work w(b, depth);
  I8 total = 0;
  XdoOnePass pass(expr, bypass ? nullptr : &sele, target, w.depth(), store);
  for (I8 first = 1, last = 0; first <= n; first = last + 1) {
    I8 count = 0, sp = 0;
    last = std::min(n, first + b - 1);
    if (pass.block(first, last, n, count)) {
      total += count;
      continue;
    }
    xdomakd(w.list(), first, last, count);
    if (!bypass) {
      if (!xdoeval(sele, sp, w.depth(), count, w.v(), w.lg(), w.list(), store)) return false;
      // The selection's result narrows the list and count, so the expression is evaluated and
      // assigned for the selected elements alone.
      xdomakv(sp, w.depth(), w.lg(), count, w.list());
    }
    total += count;
    if (!xdoeval(expr, sp, w.depth(), count, w.v(), w.lg(), w.list(), store)) return false;
    xdoassn(target, sp, w.depth(), count, w.v(), w.list(), store);
  }
  report_selected(total);
  return true;
}

void xdo() {
  nextdo("XDO>");
  if (wd4("HELP")) {
    for (const char* topic : {"qvx-xray-do", "xray-object", "xray-expression", "xray-selection"}) qvxhelp(topic);
    return;
  }
  // The word read to test for HELP is handed back, because parse_do begins by reading the opening
  // "(" itself.
  savewd();
  Target t;
  bool error = false;
  const bool parsed = parse_do(t, error);
  const RpnProgram& expr = expre[EXPR_SLOT_EXPR];
  const RpnProgram& sele = expre[EXPR_SLOT_SELE];
  // A selection that is just TRUE would keep every element, so xdosf is told to skip evaluating
  // it.
  const bool bypass = parsed && sele.rpnn == 1 && sele.item[0].is("TRUE");
  if (bypass && timer.wrnlev >= 10) outln(" DO: bypassing selection.");
  if (parsed && count_command(expr, "FT") > 1) {
    dsperr("DO", "Only one FT operation allowed in expression.");
    error = true;
  }
  if (error || !parsed) return wrndie(-5, "XDO", "There were errors in DO expression.");
  const bool ft = expr.uses("FT");
  const bool whole_set = xdospcl(expr) || xdospcl(sele);
  // A blank domain fits any; with FT the selection belongs to the transform's
  // argument, which lies in the other space.
  if (!(sele.domain == "  " || expr.domain == "  " || (sele.domain == expr.domain) != ft)) {
    dsperr("DO>", "Domain type mismatch. Expression incompatible with selection.");
    return wrndie(-5, "XDO", "There were errors in DO expression.");
  }
  // Selection and expression take turns on the same stacks, so the deeper one sets the size:
  // depths 3 and 5 give 5.
  const I8 depth = std::max(expr.depth, sele.depth);
  // FT is tested before the map target because the transform's run handles both kinds of target
  // and receives t.map to tell them apart.
  if (ft && !ft_run) return not_available("FT");
  if (ft) return ft_run({t.name, t.map, t.type, t.domain, bypass, depth, whole_set});
  if (t.map && !map_loop) return not_available("MAPs as DO targets");
  if (t.map) return map_loop(expr, sele, t.name, depth, whole_set);
  xdosf(expr, sele, t.name, bypass, depth, whole_set);
}

void install_xdo_map_loop(XdoMapLoop loop) { map_loop = loop; }
void install_xdo_ft(XdoFtRun run) { ft_run = run; }

// flags must hold one element per reflection. After a syntax or type error all of them are 0 and
// SELECT is declared as 0; the statement is not ended through wrndie here.
void xfsele(I8* flags) {
  bool error = false;
  nextdo("SELEction>");
  if (wdis("=")) nextdo("SELEction>");
  if (!wdis("(")) {
    dsperr("DO>", "\"(\" expected.");
    error = true;
  }
  const XdoTables tables = xdo_database_tables();
  XdoVocab vocab(tables);
  RpnProgram& sele = expre[EXPR_SLOT_SELE];
  exrpn("SELEction>", sele, vocab, error);
  closing(error);
  if (sele.type != "LO") {
    dsperr("SELEction>", "Data type mismatch.  Selection must be a logical expression.");
    error = true;
  }
  const bool ft = !error && sele.uses("FT");
  if (ft) dsperr("SELEction", "No FT allowed in selections.");
  const I8 n = ixcryst.refl_count;
  std::fill(flags, flags + n, I8{0});
  if (!error && n > 0) {
    const I8 b = block_size(n, xdospcl(sele));
    const Work w(b, sele.depth);
    // The step b is at least 1 because n > 0 was tested above, so the loop always advances.
    for (I8 first = 1; first <= n; first += b) {
      I8 count = 0, sp = 0;
      xdomakd(w.list(), first, std::min(n, first + b - 1), count);
      if (!xdoeval(sele, sp, w.depth(), count, w.v(), w.lg(), w.list())) {
        std::fill(flags, flags + n, I8{0});  // a selection cut short selects nothing
        break;
      }
      // Levels are packed by count, not by the block size b: with count 5000, level 2 starts at
      // element 5000. A level outside the stack gives null, and the block's flags stay 0.
      const L8* result = sp >= 1 && sp <= w.depth() ? w.lg() + (sp - 1) * count : nullptr;
      // The list holds reflection numbers from 1 and flags is indexed from 0, so list entry 10001
      // sets flags[10000].
      for (I8 i = 0; result != nullptr && i < count; ++i) flags[w.list()[i] - 1] = result[i] != 0 ? 1 : 0;
    }
  }
  // Counting the flags themselves keeps the total right when an evaluation was cut short and they
  // were cleared.
  report_selected(std::count_if(flags, flags + n, [](I8 f) { return f != 0; }));
}

}  // namespace qvx
