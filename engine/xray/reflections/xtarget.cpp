// Target, derivative, monitor and test-set programs and their evaluation.
#include "engine/xray/reflections/xtarget.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/exrpn.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_bins.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_targets.hpp"
#include "engine/xray/reflections/xdo_vocab.hpp"
#include "engine/xray/reflections/xdo_work.hpp"

namespace qvx {

namespace {

constexpr I8 BLOCK = 10000;

// ---- programs in the target record ------------------------------------------

RpnProgram load(const ProgramSlot& s) {
  RpnProgram p(s.capacity, OBJNAME);
  p.rpnn = *s.count;
  p.depth = *s.depth;
  for (I8 i = 0; i < p.rpnn; ++i) {
    RpnItem& it = p.item[static_cast<std::size_t>(i)];
    for (int k = 0; k < 4; ++k) {
      const std::string_view w = s.word[i][k].trimmed();
      it.rpn[k] = w.empty() ? " " : std::string(w);
      it.rpndb[k] = s.cons[i][k];
    }
    it.rpnmlt = s.args[i];
    it.rpntyp.set(s.type[i].view());
    it.rpndom.set(s.domain[i].view());
    it.rpnlev = s.level[i];
  }
  return p;
}

void store(const RpnProgram& p, const ProgramSlot& s) {
  *s.count = std::min(p.rpnn, s.capacity);
  *s.depth = p.depth;
  for (I8 i = 0; i < *s.count; ++i) {
    const RpnItem& it = p.item[static_cast<std::size_t>(i)];
    for (int k = 0; k < 4; ++k) {
      s.word[i][k].set(it.rpn[k]);
      s.length[i][k] = it.rpnl(k);
      s.cons[i][k] = it.rpndb[k];
    }
    s.args[i] = it.rpnmlt;
    s.type[i].set(it.rpntyp.view());
    s.domain[i].set(it.rpndom.view());
    s.level[i] = it.rpnlev;
  }
}

void empty(const ProgramSlot& s, I8 depth) { *s.count = 0, *s.depth = depth; }

std::string pad(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

void list_program(const ProgramSlot& s) {
  outln(" List of expression in RPN notation.");
  outln(std::string(" level | command     |   type |  #args | ") + "             constants");
  for (I8 i = 0; i < *s.count; ++i) {
    std::string line = " " + fI(s.level[i], 3) + " [";
    for (int k = 0; k < 4; ++k) line += (k ? ";" : "") + pad(s.word[i][k].view(), 4);
    line += "] " + std::string(s.type[i].view()) + " " + std::string(s.domain[i].view()) + " " + fI(s.args[i], 2);
    for (int k = 0; k < 4; ++k)
      line += (k ? " ;" : " [") + fF(s.cons[i][k].real(), 5, 1) + fF(s.cons[i][k].imag(), 5, 1);
    outln(line + "]");
  }
}

bool begins(char c) { return !curwd().empty() && curwd()[0] == c; }

// Compiles the expression after its "(" into slot; false after an error.
bool compile(const ProgramSlot& slot, std::string_view prompt, ExprKind kind) {
  XdoTables tables = xdo_database_tables();
  tables.map_name = {};
  XdoVocab vocab(tables);
  RpnProgram prog(slot.capacity, OBJNAME);
  bool error = false;
  savewd();
  exrpn(prompt, prog, vocab, error);
  nextdo(prompt);
  if (!begins(')') && !error) {
    dsperr(prompt, "item cannot be interpreted or \")\" expected.");
    error = true;
  }
  if (!error && kind == ExprKind::expr && !(prog.type == "DP" || prog.type == "DC")) {
    wrndie(-5, prompt, "Data type mismatch.  Expression must be real or complex.");
    error = true;
  }
  if (!error && kind == ExprKind::sele && !(prog.type == "LO")) {
    wrndie(-5, prompt, "Data type mismatch.  Expression must be logical.");
    error = true;
  }
  if (!error) store(prog, slot);
  return !error;
}

// ---- evaluation ---------------------------------------------------------------

I8* flags() { return hp<I8>(ixtarg.tsel_flag_heap); }

// The element list and the two stacks of one block evaluation. The
// evaluator writes every level before it reads it, as DO's stacks, which are
// not cleared either, show; the stacks serve several programs in turn.
struct Stacks {
  Stacks(I8 block, I8 depth)
      : d(std::max<I8>(depth, 1)),
        list(block, XdoWork<I8>::unfilled),
        v(block * d, XdoWork<C8>::unfilled),
        lg(block * d, XdoWork<L8>::unfilled) {}
  I8 d;
  XdoWork<I8> list;
  XdoWork<C8> v;
  XdoWork<L8> lg;
};

I8 block_size(bool whole_set) { return whole_set ? ixcryst.refl_count : std::min(ixcryst.refl_count, BLOCK); }

// The reflections of first..last whose flag is wanted, ascending.
void xdomakt(I8 first, I8 last, I8 wanted, I8* list, I8& n) {
  // A local count and flag pointer: list may alias both, which would
  // otherwise force a reload and a store for every reflection.
  const I8* f = flags();
  I8 kept = 0;
  for (I8 r = first; r <= last; ++r)
    if (f[r - 1] == wanted) list[kept++] = r;
  n = kept;
}

I8 xmoncou(I8 wanted) { return static_cast<I8>(std::count(flags(), flags() + ixcryst.refl_count, wanted)); }

// A selection over every reflection in blocks; mark(r, holds) per reflection.
template <class Mark>
void select(const RpnProgram& p, std::string_view name, Mark mark) {
  if (p.uses("FT")) dsperr(name, "No FT allowed in selections.");
  const I8 nref = ixcryst.refl_count, b = std::max<I8>(block_size(xdospcl(p)), 1);
  Stacks s(b, p.depth);
  for (I8 first = 1; first <= nref; first += b) {
    I8 n = 0, sp = 0;
    xdomakd(s.list.data(), first, std::min(nref, first + b - 1), n);
    xdoeval(p, sp, s.d, n, s.v.data(), s.lg.data(), s.list.data());
    const L8* lg = s.lg.data() + (std::max<I8>(sp, 1) - 1) * n;
    for (I8 i = 0; i < n; ++i) mark(s.list[i] - 1, lg[i] != 0);
  }
}

// Evaluates p over the set, each block's result passed to put(list, n, values);
// s holds blocks of at most block reflections.
template <class Put>
void over_set(const RpnProgram& p, I8 wanted, I8 block, Stacks& s, Put put) {
  const I8 nref = ixcryst.refl_count;
  for (I8 first = 1; first <= nref; first += std::max<I8>(block, 1)) {
    I8 n = 0, sp = 0;
    xdomakt(first, std::min(nref, first + block - 1), wanted, s.list.data(), n);
    xdoeval(p, sp, s.d, n, s.v.data(), s.lg.data(), s.list.data());
    put(s.list.data(), n, s.v.data() + (std::max<I8>(sp, 1) - 1) * n, sp, s);
  }
}

// sum plus the real and imaginary parts of n values, in order. Out of line,
// so that the sum stays in a register: inlined into the caller the compiler
// kept it in memory, where every addition waited on the store before it.
__attribute__((noinline)) R8 add_parts(R8 sum, const C8* top, I8 n) {
  for (I8 i = 0; i < n; ++i) sum += top[i].real() + top[i].imag();
  return sum;
}

// ---- targets over the set in pieces -------------------------------------------
// A target whose last item is RESI or RVALUE and whose other items each give
// an element from the same element of their operands is computed piece by
// piece: the operands of a piece stay in the processor's caches and feed the
// target's sums, where the evaluation over the whole set would lay out its
// levels in memory for the target to read back. The values are those of the
// whole set's evaluation: every element takes the same operations, and the
// sums run over the elements in the same order.

// Reflections in a piece: its levels of operands (three levels of 128 KB for
// RESI) stay in the second-level cache.
constexpr I8 PIECE = 8192;

bool pieces_on = true;
I8 pieces_run = 0;

// Words the evaluator reads before object names.
bool evaluator_word(std::string_view w) { return w == "STORE" || w == "RECALL" || w == "_VAR_"; }

// The name of exactly one object, which has storage, as the evaluator pushes it.
bool one_object(std::string_view w) {
  I8 found = 0;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    if (!cxcryst.obj_name[j].is(w)) continue;
    const Word4& t = cxcryst.obj_type[j];
    if (ixcryst.obj_heap[j] == 0 || !(t.is("COMP") || t.is("REAL") || t.is("INTE"))) return false;
    ++found;
  }
  return found == 1;
}

// An item whose elements each depend on the same element of its operands
// alone, and that reports nothing: a report (a refused element, an undefined
// object) would come once per piece instead of once.
bool element_item(const RpnItem& it) {
  XdoElementOp e;
  if (xdo_element_op(it, XdoSpace::reflections, e))
    return !e.ordered && (e.op == nullptr || xdo_refusing(e.op) == nullptr);
  XdoLogicOp logic;
  if (xdo_logic_op(it, logic)) return true;
  const std::string_view w = it.rpn[0];
  return do_function_stored(w) == nullptr && !evaluator_word(w) && one_object(w);
}

// RESI's value: each element takes T/N.
struct ResidualPieces {
  static constexpr I8 OPERANDS = 3;
  ResidualPieces(const RpnItem& it, I8 n) : n(n), value(it.rpndb[0].real(), n, true) {}
  void add(const C8* v, I8 m, const I8*) { value.add(v, v + m, v + 2 * m, m); }
  R8 total(R8 sum) {
    value.fit();
    const C8 t(value.element_value(nullptr, nullptr), 0.0);
    return add_repeated(sum, t.real() + t.imag(), n);
  }
  I8 n;
  XdoResidualValue value;
};

struct RvaluePieces {
  static constexpr I8 OPERANDS = 2;
  RvaluePieces(const RpnItem& it, I8 n) : value(it, n) {}
  void add(const C8* v, I8 m, const I8* list) { value.add(v, v + m, m, list); }
  R8 total(R8 sum) {
    value.finish();
    return value.add_values(sum);
  }
  XdoRvalue value;
};

// The reflection numbers 1..n, kept between calls outside the engine heap:
// the list of every piece when every reflection is wanted.
const I8* every_reflection(I8 n) {
  static thread_local std::vector<I8> all;
  for (I8 r = static_cast<I8>(all.size()) + 1; r <= n; ++r) all.push_back(r);
  return all.data();
}

// The next reflections from `from` on whose flag is wanted, at most PIECE of
// them, in list (their count returned); `from` moves past the last one
// looked at. With every reflection wanted (all, the numbers 1..refl_count)
// list points into all and no flag is read; otherwise each number is written
// into buffer and kept when wanted, so that no branch waits on the flag, and
// the count and the positions are locals, which the buffer cannot alias.
I8 next_piece(I8 wanted, const I8* all, I8& from, I8* buffer, const I8*& list) {
  const I8 nref = ixcryst.refl_count;
  I8 m = 0, r = from;
  if (all != nullptr) {
    m = std::max<I8>(std::min(PIECE, nref - r + 1), 0);
    list = all + r - 1;
    from = r + m;
    return m;
  }
  const I8* f = flags();
  for (; r <= nref && m < PIECE; ++r) {
    buffer[m] = r;
    m += f[r - 1] == wanted ? 1 : 0;
  }
  list = buffer;
  from = r;
  return m;
}

// The pieces' list and stacks, kept between calls outside the engine heap.
struct PieceStacks {
  std::vector<I8> list;
  std::vector<C8> v;
  std::vector<L8> lg;
};

// sum plus the values of p's last item over the reflections whose flag is
// wanted, in their order; false, with nothing computed or reported, when p
// is not of that form.
template <class Pieces>
bool in_pieces(const RpnProgram& p, I8 wanted, I8 n, R8& sum) {
  if (n < 1 || p.rpnn < 2 || p.item[static_cast<std::size_t>(p.rpnn - 2)].rpnlev != Pieces::OPERANDS) return false;
  for (I8 i = 0; i + 1 < p.rpnn; ++i)
    if (!element_item(p.item[static_cast<std::size_t>(i)])) return false;
  RpnProgram operands = p;
  operands.rpnn = p.rpnn - 1;
  static thread_local PieceStacks s;
  const I8 d = std::max<I8>(p.depth, 1);
  s.list.resize(PIECE), s.v.resize(static_cast<std::size_t>(PIECE * d)), s.lg.resize(static_cast<std::size_t>(PIECE * d));
  Pieces pieces(p.item[static_cast<std::size_t>(p.rpnn - 1)], n);
  const I8* all = n == ixcryst.refl_count ? every_reflection(n) : nullptr;
  const I8* list = nullptr;
  for (I8 from = 1, m = 0; (m = next_piece(wanted, all, from, s.list.data(), list)) > 0;) {
    I8 sp = 0;
    xdoeval(operands, sp, d, m, s.v.data(), s.lg.data(), list);
    if (sp != Pieces::OPERANDS) return false;
    pieces.add(s.v.data(), m, list);
  }
  sum = pieces.total(sum);
  return true;
}

// n: the reflections whose flag is wanted.
bool in_pieces(const RpnProgram& p, I8 wanted, I8 n, R8& sum) {
  if (!pieces_on) return false;
  const RpnItem& last = p.item[static_cast<std::size_t>(std::max<I8>(p.rpnn, 1) - 1)];
  const bool done = last.is("RESI")     ? in_pieces<ResidualPieces>(p, wanted, n, sum)
                    : last.is("RVALUE") ? in_pieces<RvaluePieces>(p, wanted, n, sum)
                                        : false;
  pieces_run += done ? 1 : 0;
  return done;
}

// One expression (and its derivative programs) over one set.
// count: the reflections of the set.
void xtarexpr(bool derivs, I8 wanted, I8 count, R8& value, C8* deriv, const RpnProgram& p,
              const std::vector<RpnProgram>& dp, R8 weight) {
  const I8 nref = ixcryst.refl_count;
  value = 0.0;
  if (derivs) std::fill(deriv, deriv + nref * static_cast<I8>(dp.size()), C8());
  bool whole = xdospcl(p);
  I8 depth = p.depth;
  bool ft = p.uses("FT");
  for (const RpnProgram& d : dp) whole = whole || xdospcl(d), depth = std::max(depth, d.depth), ft = ft || d.uses("FT");
  if (ft) return dsperr("XTAREXPR", "No FT operations allowed for target.");
  if (p.rpnn == 0) return;
  const I8 block = block_size(whole);
  Stacks s(std::max<I8>(block, 1), depth);
  // The blocks list the reflections of the set in ascending order: summed as
  // they come, they add up in the order of the reflections.
  R8 sum = 0.0;
  if (!in_pieces(p, wanted, count, sum))
    over_set(p, wanted, block, s, [&sum](const I8*, I8 n, const C8* top, I8, Stacks&) { sum = add_parts(sum, top, n); });
  value = sum * weight;
  if (!derivs) return;
  for (std::size_t j = 0; j < dp.size(); ++j) {
    if (dp[j].rpnn == 0) {
      outln(" Some dtarget expressions for associate objects undefined.");
      wrndie(-5, "XTAREXPR", "dtarget expression undefined");
      continue;
    }
    C8* out = deriv + static_cast<I8>(j) * nref;
    over_set(dp[j], wanted, block, s, [&](const I8* list, I8 n, const C8*, I8 sp, Stacks& s) {
      xdomull(sp, s.d, s.v.data(), n, weight, 0.0);
      const C8* top = s.v.data() + (std::max<I8>(sp, 1) - 1) * n;
      for (I8 i = 0; i < n; ++i) out[list[i] - 1] = top[i];
    });
  }
}

void print_target() {
  xtselset();
  R8 value = 0.0;
  const auto report = [&](const char* text, const char* symbol) {
    if (timer.wrnlev >= 5) outln(std::string(text) + fF(value, 15, 5));
    declar_dp(symbol, value);
  };
  if (lxtarg.test_set_present != 0) {
    xtargets(false, true, -1, value, nullptr, 0, crystal_symmetry_context());
    dxtarg.target_value = value;
    report(" TARGET value (test set)=", "TEST_TARGET");
  }
  xtargets(false, true, 1, value, nullptr, 0, crystal_symmetry_context());
  dxtarg.target_value = value;
  report(" TARGET value (working set)=", "TARGET");
  declar_dp("RESULT", value);
}

void dtarget() {
  nextwd("DTARget=");
  std::string name = "FCALC";
  if (begins('(')) {
    nextwd("DTARget(ASSOciate_object=");
    name = std::string(curwd().substr(0, OBJNAME));
    nextwd("DTARget(ASSOciate_object=");
    if (!begins(')')) return dsperr("DTARget", "\")\" expected.");
  } else {
    savewd();
  }
  for (I8 j = 0; j < ixtarg.asso_count; ++j)
    if (sxtarg.asso_name[j].view() == ObjName(name).view())
      return xexprdef(dtarget_program(j + 1), "DTARget-expression>", ExprKind::expr);
  outln(" %XRAY-ERR: Object " + pad(name, OBJNAME) + " is not ASSOciated.");
  wrndie(-5, "XRAY", "object not associated with atom selection.");
}

}  // namespace

void xexprdef(const ProgramSlot& slot, std::string_view prompt, ExprKind kind) {
  nextdo(prompt);
  if (wdis("=")) nextdo(prompt);
  if (begins('?')) return list_program(slot);
  if (begins('(')) {
    nextdo(prompt);
    if (begins(')')) return empty(slot, *slot.depth);
    if (compile(slot, prompt, kind)) return;
  } else {
    dsperr(prompt, "\"(\" expected");
    nextdo(prompt);
    if (begins(')')) return empty(slot, *slot.depth);
    savewd();
  }
  empty(slot, 1);
  wrndie(-5, "XEXPRDEF", "There were errors in expression.");
}

void xrtes2(I8& count) {
  const I8 nref = ixcryst.refl_count;
  I8* f = flags();
  const RpnProgram tsel = load(tselect_program()), cvs = load(cvselect_program());
  if (tsel.rpnn == 0) {
    std::fill(f, f + nref, I8{1});
    outln(" **TSELSET-info**: no TSELection specified: using all refl.");
  } else {
    std::fill(f, f + nref, I8{0});
    select(tsel, "TSELection", [&](I8 r, bool holds) { f[r] = holds ? 1 : 0; });
  }
  if (cvs.rpnn != 0)
    select(cvs, "CVSElection", [&](I8 r, bool holds) {
      if (holds && f[r] == 1) f[r] = -1;
    });
  lxtarg.test_set_present = std::find(f, f + nref, I8{-1}) != f + nref;
  count = nref - static_cast<I8>(std::count(f, f + nref, I8{0}));
}

void xtselset() {
  if (lxtarg.tsel_stale == 0) return;
  lxtarg.tsel_stale = 0;
  I8 count = 0;
  xrtes2(count);
  if (count == 0) outln(" %XTSELSET-ERR: number of selected reflections is zero.");
  else if (timer.wrnlev > 4) outln(" XRTSELSET: number of selected reflections " + fI(count, 7));
  declar_dp("TSELECT", static_cast<R8>(count));
}

void xtargets(bool derivs, bool monitor, I8 set_wanted, R8& value, C8* deriv, I8 nderiv, const SymmetryContext& sym) {
  const XdoSymmetryScope scope(sym);
  // The values are summed block by block; the array of one value per
  // reflection is still taken, so that the heap's largest use stays as it was.
  const XdoWork<C8> work(ixcryst.refl_count, XdoWork<C8>::unfilled);
  std::vector<RpnProgram> dp;
  for (I8 j = 1; derivs && j <= nderiv; ++j) dp.push_back(load(dtarget_program(j)));
  const I8 ns = xmoncou(set_wanted);
  xtarexpr(derivs, set_wanted, ns, value, deriv, load(target_program()), dp, dxtarg.wa);
  const RpnProgram mon = load(monitor_program());
  if (!monitor || mon.rpnn == 0) return;
  R8 m = 0.0;
  xtarexpr(false, set_wanted, ns, m, nullptr, mon, {}, 1.0);
  if (ns <= 0) return;
  const bool test = lxtarg.test_set_present != 0;
  if (test && set_wanted != 1 && set_wanted != -1) return;
  const char* head = !test ? " XTAREXPR:                 monitor="
                     : set_wanted == 1 ? " XTAREXPR: ->[WORKING SET] monitor="
                                       : " XTAREXPR: ->[TEST SET]    monitor=";
  outln(head + fF(m / static_cast<R8>(ns), 7, 3));
  declar_dp(test && set_wanted == -1 ? "TEST_MONITOR" : "MONITOR", m / static_cast<R8>(ns));
}

I8 xtarget_pieces(bool on) {
  pieces_on = on;
  const I8 run = pieces_run;
  pieces_run = 0;
  return run;
}

void xtarget_word(std::string_view word) {
  if (word == "TARG") return xexprdef(target_program(), "TARGet-expression>", ExprKind::expr);
  if (word == "DTAR") return dtarget();
  if (word == "MONI") return xexprdef(monitor_program(), "MONItor-expression>", ExprKind::expr);
  if (word == "PRIN") return print_target();
  const bool tsel = word == "TSEL";
  xexprdef(tsel ? tselect_program() : cvselect_program(), tsel ? "TSELection-expression>" : "CVSElection-expression>",
           ExprKind::sele);
  lxtarg.tsel_stale = 1;
}

}  // namespace qvx
