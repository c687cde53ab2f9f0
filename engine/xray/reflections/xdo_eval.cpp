// The reciprocal-space evaluator and its companions.
#include "engine/xray/reflections/xdo_eval.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_friedel.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "engine/xray/reflections/xdo_lanes.hpp"
#include "engine/xray/reflections/xdo_loops.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

namespace {

constexpr I8 MXRPNX = 264;

const I8* ints(I8 p) { return hp<I8>(p); }

// A reflection attribute pushed for the listed reflections, read from the
// database at each call; the indices and TYPE read a list that counts up from
// run (run > 0) as one stretch, the others read the list in every case.
using AttributeOp = void (*)(I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list, I8 run);

I8 nsym() { return xdo_symmetry().count; }
bool hermitian() { return lxcryst.hermitian != 0; }
const I8* h_index() { return ints(ixcryst.refl_h_heap); }
const I8* k_index() { return ints(ixcryst.refl_k_heap); }
const I8* l_index() { return ints(ixcryst.refl_l_heap); }
const I8* mults() { return ints(ixcryst.refl_mult_heap); }
const I8* types() { return ints(ixcryst.refl_centric_heap); }

struct Attribute {
  AttributeOp op = nullptr;
  bool logical = false;                 // CENTRIC and ACENTRIC push flags
  bool lists = false;                   // reads the list also for a stretch
  const I8* (*array)() = nullptr;       // the integers that H, K, L and TYPE push
};

// The attribute of a word; op is nullptr when it is none.
Attribute attribute_op(std::string_view w) {
  using Op = AttributeOp;
  struct Row {
    std::string_view word;
    Op op;
  };
  static constexpr Row ROWS[] = {
      {"H", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8 run) {
         xdo_push_index(sp, d, v, n, h_index(), list, run);
       }},
      {"K", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8 run) {
         xdo_push_index(sp, d, v, n, k_index(), list, run);
       }},
      {"L", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8 run) {
         xdo_push_index(sp, d, v, n, l_index(), list, run);
       }},
      {"TYPE", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8 run) {
         xdo_push_index(sp, d, v, n, types(), list, run);
       }},
      {"D", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8) {
         xdod(sp, d, v, n, h_index(), k_index(), l_index(), list, dxcryst.xrtr);
       }},
      {"S", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8) {
         xdos(sp, d, v, n, h_index(), k_index(), l_index(), list, dxcryst.xrtr);
       }},
      {"MULT", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8) {
         xdodimu(sp, d, v, n, mults(), list, nsym(), xdo_symmetry().ops);
       }},
      {"EPSI", [](I8& sp, I8 d, C8* v, L8*, I8 n, const I8* list, I8) {
         xdodeps(sp, d, v, n, mults(), types(), hermitian(), nsym(), list);
       }},
      {"CENTRIC", [](I8& sp, I8 d, C8*, L8* lg, I8 n, const I8* list, I8) { xdodic(sp, d, lg, n, types(), -1, list); }},
      {"ACENTRIC", [](I8& sp, I8 d, C8*, L8* lg, I8 n, const I8* list, I8) { xdodic(sp, d, lg, n, types(), 1, list); }},
  };
  struct Index {
    std::string_view word;
    const I8* (*array)();
  };
  static constexpr Index INDICES[] = {{"H", h_index}, {"K", k_index}, {"L", l_index}, {"TYPE", types}};
  for (const Row& r : ROWS) {
    if (r.word != w) continue;
    const auto index = std::find_if(std::begin(INDICES), std::end(INDICES), [&](const Index& i) { return i.word == w; });
    if (index != std::end(INDICES)) return {r.op, false, false, index->array};
    return {r.op, w == "CENTRIC" || w == "ACENTRIC", true};
  }
  return {};
}

bool attribute(std::string_view w, I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list, I8 run) {
  const Attribute a = attribute_op(w);
  if (a.op != nullptr) a.op(sp, depth, v, lg, n, list, run);
  return a.op != nullptr;
}

// A new top level from the values of array at the listed reflections; a
// list that counts up from run (see xdo_run) is read as one stretch (its
// real values through the stack's parts, so that the pass vectorises).
template <class T>
void gather(I8& sp, I8 depth, C8* v, I8 n, const T* array, const I8* list, I8 run) {
  ++sp;
  if (sp < 1 || sp > depth) return;
  C8* a = v + (sp - 1) * n;
  if (array == nullptr) return std::fill(a, a + n, C8());
  if constexpr (std::is_same_v<T, C8>) {
    if (run > 0) return std::copy_n(array + (run - 1), n, a), void();
    for (I8 i = 0; i < n; ++i) a[i] = array[list[i] - 1];
  } else {
    R8* parts = reinterpret_cast<R8*>(a);
    const auto put = [&](I8 i, T x) { parts[2 * i] = static_cast<R8>(x), parts[2 * i + 1] = 0.0; };
    if (run > 0) {
      const T* from = array + (run - 1);
      for (I8 i = 0; i < n; ++i) put(i, from[i]);
    } else {
      for (I8 i = 0; i < n; ++i) put(i, array[list[i] - 1]);
    }
  }
}

// Stores the values a into array at the listed reflections: complex values
// as they are, else put of the real part; a list that counts up from run is
// written as one stretch.
template <class T, class Put>
void scatter(T* array, I8 n, const C8* a, const I8* list, I8 run, Put put) {
  if constexpr (std::is_same_v<T, C8>) {
    if (run > 0) return std::copy_n(a, n, array + (run - 1)), void();
    for (I8 i = 0; i < n; ++i) array[list[i] - 1] = a[i];
  } else {
    const R8* parts = reinterpret_cast<const R8*>(a);
    if (run > 0) {
      T* to = array + (run - 1);
      for (I8 i = 0; i < n; ++i) to[i] = put(parts[2 * i]);
    } else {
      for (I8 i = 0; i < n; ++i) array[list[i] - 1] = put(parts[2 * i]);
    }
  }
}

// The objects of that name pushed in table order; false (reported) when none
// has the name or one has no storage.
bool operand(std::string_view w, I8& sp, I8 depth, C8* v, I8 n, const I8* list, I8 run) {
  bool found = false, undefined = false;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    if (!cxcryst.obj_name[j].is(w)) continue;
    found = true;
    const I8 p = ixcryst.obj_heap[j];
    if (p == 0) {
      outln(" %XDOEVAL-ERR: reciprocal space object " + std::string(w) + " undefined.");
      wrndie(-5, "XDOEVAL", "object undefined.");
      undefined = true;
      continue;
    }
    const Word4& t = cxcryst.obj_type[j];
    if (t.is("COMP")) gather(sp, depth, v, n, hp<C8>(p), list, run);
    else if (t.is("REAL")) gather(sp, depth, v, n, hp<R8>(p), list, run);
    else if (t.is("INTE")) gather(sp, depth, v, n, hp<I8>(p), list, run);
  }
  if (!found) {
    outln(" %XDOEVAL-ERR: Cannot interpret item " + std::string(w));
    wrndie(-5, "XDOEVAL", "Cannot interpret item");
  }
  return found && !undefined;
}

// FRIEDEL, FRIEDEL_PAIR and CENTRIC_PHASE; false when the item is none of them.
bool friedel(const RpnItem& it, I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list) {
  const std::string_view w = it.rpn[0];
  if (w == "CENTRIC_P") return xdocphas(xdo_friedel_frame(), sp, depth, v, n, list), true;
  if (w != "FRIEDEL" && w != "FRIEDEL_PA") return false;
  xdofried(xdo_friedel_frame(), w == "FRIEDEL" ? 1 : 2, it.rpntyp == "DC", sp, depth, v, lg, n, list);
  return true;
}

// An evaluation cut short leaves a defined result: zeros at level 1.
void stop_block(I8& sp, I8 depth, C8* v, L8* lg, I8 n) {
  sp = 1;
  if (depth < 1) return;
  std::fill(v, v + n, C8());
  std::fill(lg, lg + n, L8{0});
}

// The functions whose rows a higher folder installed.
bool higher(const RpnItem& it, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  const XdoReflContext ctx{ints(ixcryst.refl_centric_heap), ints(ixcryst.refl_mult_heap), xdo_symmetry().count,
                           lxcryst.hermitian != 0, list};
  return xdo_reflection_function(it, sp, depth, v, n, ctx);
}

// ---- fused runs --------------------------------------------------------------------
// Consecutive items that each combine only the same element of their operands
// run slice by slice: the levels of a slice stay in the nearest cache from one
// item to the next, where those of a whole block would go out to memory and
// back at every item. Every element takes the same operations in the same
// order, so the values are those of running item after item over the block.

constexpr I8 SLICE = 256;
bool fuse = true;

enum class StepKind { element, refusing, constant, logic, attribute, object, store, recall, compared };

// The values of an object by its type word, known once for the statement.
enum class Holds { other, complex, reals, integers };
Holds holds(const Word4& type) {
  if (type.is("COMP")) return Holds::complex;
  if (type.is("REAL")) return Holds::reals;
  return type.is("INTE") ? Holds::integers : Holds::other;
}

// One item of a run (an object item pushes one step per object of its name),
// with its stack effect: the levels it takes from the top and leaves, and
// the stacks it reads and writes.
struct Step {
  StepKind kind = StepKind::element;
  const RpnItem* item = nullptr;
  DoOp op = nullptr;
  const XdoRefusing* refusing = nullptr;
  const XdoInto* into = nullptr;  // its out-of-place form, when it has one
  XdoLogicOp logic{};
  XdoCompare compare{};  // of a comparison with the constant value
  XdoJoin join{};        // of such a comparison's flags to those below
  bool reads_array = false;  // such a comparison, or an operation's right operand, reads an array
  AttributeOp attribute = nullptr;
  const I8* (*integers)() = nullptr;  // an attribute's array, for a step that reads it
  Holds type = Holds::other;  // of an object
  I8 heap = 0;
  C8 value{};
  I8 operands = 0, results = 1;
  bool reads_logical = false, writes_value = true, writes_logical = false;
  bool refused = false;  // by any slice
  bool lists = false;    // an attribute that reads the list also for a stretch
};

// The objects of an item's name as steps, as operand() pushes them; false
// when operand() would report (no object, or one without storage).
bool object_steps(std::string_view w, std::vector<Step>& steps) {
  bool found = false;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    if (!cxcryst.obj_name[j].is(w)) continue;
    if (ixcryst.obj_heap[j] == 0) return false;
    found = true;
    const Holds type = holds(cxcryst.obj_type[j]);
    if (type != Holds::other) steps.push_back(Step{.kind = StepKind::object, .type = type, .heap = ixcryst.obj_heap[j]});
  }
  return found;
}

// The steps of item it, in the order xdoeval tries its words; false for an
// item that needs the whole block (deviates drawn in element order, Friedel
// mates, loops, whole-set and higher functions) or that stops the run.
bool item_steps(const RpnItem& it, std::vector<Step>& steps) {
  const std::string_view w = it.rpn[0];
  Step s{.item = &it};
  XdoElementOp e;
  if (xdo_element_op(it, XdoSpace::reflections, e)) {
    if (e.ordered || (e.op != nullptr && e.operands != 1 && e.operands != 2)) return false;
    if (e.op == nullptr) {
      s.kind = StepKind::constant, s.value = e.value;
    } else {
      s.refusing = xdo_refusing(e.op);
      s.kind = s.refusing != nullptr ? StepKind::refusing : StepKind::element;
      s.op = e.op, s.operands = e.operands;
      s.into = s.refusing == nullptr ? xdo_into(e.op) : nullptr;
    }
  } else if (xdo_logic_op(it, s.logic)) {
    s.kind = StepKind::logic, s.operands = s.logic.operands, s.results = s.logic.results;
    s.reads_logical = s.logic.reads_logical;
    s.writes_value = !s.logic.writes_logical, s.writes_logical = s.logic.writes_logical;
  } else if (const Attribute a = attribute_op(w); a.op != nullptr) {
    s.kind = StepKind::attribute, s.attribute = a.op, s.lists = a.lists, s.integers = a.array;
    s.writes_value = !a.logical, s.writes_logical = a.logical;
  } else if (w == "RECALL") {
    s.kind = StepKind::recall, s.writes_value = false;
  } else if (w == "STORE") {
    s.kind = StepKind::store;
  } else {
    const bool whole = w == "CENTRIC_P" || w == "FRIEDEL" || w == "FRIEDEL_PA" || w == "_VAR_" ||
                       xdo_loop_word(w) || xdo_stops(it, XdoSpace::reflections);
    const DoFunction* f = do_function_stored(w);
    if (whole || (f != nullptr && f->eval != nullptr)) return false;
    return object_steps(w, steps);
  }
  steps.push_back(s);
  return true;
}

// Which levels a run reads before it writes them (copied in from the block)
// and which it leaves written at its end (copied out), per stack; false for a
// run that reads a level it neither finds on the stack nor writes, or leaves
// the stack's bounds.
struct Levels {
  std::vector<char> in_v, in_lg, out_v, out_lg;
  I8 top = 0;  // the stack pointer after the run
};

bool plan(const std::vector<Step>& steps, I8 sp, I8 depth, Levels& lv) {
  const auto size = static_cast<std::size_t>(depth + 1);
  std::vector<char> wrote_v(size, 0), wrote_lg(size, 0);
  lv.in_v.assign(size, 0), lv.in_lg.assign(size, 0);
  const I8 live = sp;
  for (const Step& s : steps) {
    if (s.operands > sp) return false;
    for (I8 l = sp - s.operands + 1; l <= sp; ++l) {
      std::vector<char>& wrote = s.reads_logical ? wrote_lg : wrote_v;
      if (wrote[l]) continue;
      if (l > live) return false;
      (s.reads_logical ? lv.in_lg : lv.in_v)[l] = 1;
    }
    sp += s.results - s.operands;
    if (sp > depth) return false;
    if (s.results == 0) continue;
    if (s.writes_value) wrote_v[sp] = 1;
    if (s.writes_logical) wrote_lg[sp] = 1;
  }
  lv.top = sp;
  lv.out_v.assign(wrote_v.begin(), wrote_v.begin() + sp + 1);
  lv.out_lg.assign(wrote_lg.begin(), wrote_lg.begin() + sp + 1);
  return true;
}

// The operand a step folded in, read from its attribute's or object's array.
XdoOperand array_operand(const Step& s, const I8* list, I8 run) {
  XdoOperand o{.list = list, .run = run};
  if (s.integers != nullptr) o.integers = s.integers();
  else if (s.type == Holds::reals) o.reals = hp<R8>(s.heap);
  else o.integers = hp<I8>(s.heap);
  return o;
}

// A comparison with a constant: of the values of level sp (a, wherever they
// lie), or of the array of the attribute or object it stands for, whose
// flags it pushes or joins to those of level sp.
void compare_step(const Step& s, I8& sp, I8 depth, const C8* a, L8* lg, I8 n, const I8* list, I8 run) {
  if (s.reads_array && s.join == XdoJoin::none) ++sp;
  if (sp < 1 || sp > depth) return;
  L8* out = lg + (sp - 1) * n;
  const XdoOperand from = s.reads_array ? array_operand(s, list, run) : XdoOperand{.values = a};
  xdo_compare_constant(s.compare, s.join, from, s.value, out, n);
}

// An operation with an out-of-place form, in place on the stack: its
// operands from level low (the right one from its array when folded in).
void into_step(const Step& s, I8& sp, I8 depth, C8* v, I8 n, const I8* list, I8 run) {
  const I8 low = sp - s.operands + 1;
  if (low >= 1 && sp <= depth) {
    C8* a = v + (low - 1) * n;
    if (s.into->binary == nullptr) s.into->unary(a, a, n);
    else s.into->binary(a, a, s.reads_array ? array_operand(s, list, run) : XdoOperand{.values = a + n}, n);
  }
  sp = std::max<I8>(low, 0);
}

void run_step(Step& s, I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list, I8 run, const C8* store) {
  switch (s.kind) {
    case StepKind::element: return s.reads_array ? into_step(s, sp, depth, v, n, list, run) : s.op(sp, depth, v, n);
    case StepKind::refusing: return void(s.refused |= s.refusing->pass(sp, depth, v, n));
    case StepKind::constant: return xdocons(sp, depth, v, n, s.value.real(), s.value.imag());
    case StepKind::logic: return s.logic.run(*s.item, sp, depth, v, lg, n);
    case StepKind::attribute: return s.attribute(sp, depth, v, lg, n, list, run);
    case StepKind::store: return gather(sp, depth, v, n, store, list, run);
    case StepKind::recall: return void(++sp);
    case StepKind::compared: return compare_step(s, sp, depth, v + (sp - 1) * n, lg, n, list, run);
    case StepKind::object:
      if (s.type == Holds::complex) return gather(sp, depth, v, n, hp<C8>(s.heap), list, run);
      if (s.type == Holds::reals) return gather(sp, depth, v, n, hp<R8>(s.heap), list, run);
      return gather(sp, depth, v, n, hp<I8>(s.heap), list, run);
  }
}

// A slice on its way through the steps of a run: its own stacks (levels of
// n), its reflections, and where each value level is read. A complex object
// whose reflections run as one stretch is read where it lies (a view of its
// values) until a step that cannot read it there needs the level's own copy;
// an operation with an out-of-place form reads its operands where they are.
struct Slice {
  C8* v;
  L8* lg;
  I8 n;
  const I8* list;
  I8 run;
  const C8* store;
  std::vector<const C8*>& at;  // per level: the view, or nullptr for its own storage

  C8* own(I8 l) const { return v + (l - 1) * n; }
  const C8* source(I8 l) const { return at[l] != nullptr ? at[l] : own(l); }
  // Levels from..to read from their own storage from here on.
  void materialize(I8 from, I8 to) {
    for (I8 l = std::max<I8>(from, 1); l <= to; ++l) {
      if (at[l] == nullptr) continue;
      std::copy_n(at[l], n, own(l));
      at[l] = nullptr;
    }
  }
};

bool inside(I8 l, I8 depth) { return l >= 1 && l <= depth; }

// Where the last operation of a program may write its result itself: the
// values of the one destination (complex, or the real parts alone).
struct Direct {
  C8* complex = nullptr;
  R8* real = nullptr;
};

// Runs step s over the slice; true when it wrote its result into direct.
bool slice_step(Step& s, I8& sp, I8 depth, Slice& c, Direct direct = {}) {
  if (s.kind == StepKind::object && s.type == Holds::complex && c.run > 0 && inside(sp + 1, depth)) {
    c.at[++sp] = hp<C8>(s.heap) + (c.run - 1);
    return false;
  }
  if (s.kind == StepKind::compared) {
    compare_step(s, sp, depth, inside(sp, depth) ? c.source(sp) : nullptr, c.lg, c.n, c.list, c.run);
    return false;
  }
  const I8 low = sp - s.operands + 1;  // the lowest level the step reads
  if (s.into != nullptr && inside(low, depth) && sp <= depth) {
    const bool pair = s.into->binary != nullptr;
    const C8* a = c.source(low);
    const XdoOperand b = s.reads_array ? array_operand(s, c.list, c.run) : XdoOperand{.values = c.source(sp)};
    sp = low;
    if (direct.real != nullptr && (pair ? s.into->binary_real != nullptr : s.into->unary_real != nullptr)) {
      if (pair) s.into->binary_real(direct.real, a, b, c.n);
      else s.into->unary_real(direct.real, a, c.n);
      return true;
    }
    C8* r = direct.complex != nullptr ? direct.complex : c.own(sp);
    if (pair) s.into->binary(r, a, b, c.n);
    else s.into->unary(r, a, c.n);
    c.at[sp] = r == c.own(sp) ? nullptr : r;
    return r == direct.complex;
  }
  if (!s.reads_logical) c.materialize(low, std::min(sp, depth));
  run_step(s, sp, depth, c.v, c.lg, c.n, c.list, c.run, c.store);
  if (s.writes_value)
    for (I8 l = std::max<I8>(sp - s.results + 1, 1); l <= std::min(sp, depth); ++l) c.at[l] = nullptr;
  return false;
}

// Copies the marked levels of a slice between the block's stack (levels of
// n elements, the slice from element off) and the slice (levels of c.n).
template <class T>
void copy_in(const std::vector<char>& marked, const T* block, I8 n, I8 off, T* slice, I8 m) {
  for (std::size_t l = 1; l < marked.size(); ++l)
    if (marked[l]) std::copy_n(block + (static_cast<I8>(l) - 1) * n + off, m, slice + (static_cast<I8>(l) - 1) * m);
}
void copy_out(const Levels& lv, const Slice& c, C8* v, L8* lg, I8 n, I8 off) {
  for (std::size_t l = 1; l < lv.out_v.size(); ++l)
    if (lv.out_v[l]) std::copy_n(c.source(static_cast<I8>(l)), c.n, v + (static_cast<I8>(l) - 1) * n + off);
  for (std::size_t l = 1; l < lv.out_lg.size(); ++l)
    if (lv.out_lg[l]) std::copy_n(c.lg + (static_cast<I8>(l) - 1) * c.n, c.n, lg + (static_cast<I8>(l) - 1) * n + off);
}

// The slices' own stacks and views, kept between calls: outside the engine
// heap, whose largest use the end of the run reports.
struct SliceStacks {
  std::vector<C8> v;
  std::vector<L8> lg;
  std::vector<const C8*> at;
  void fit(I8 depth, I8 m) {
    v.resize(static_cast<std::size_t>(depth * m));
    lg.resize(static_cast<std::size_t>(depth * m));
  }
  // A slice of c reflections with no level read from elsewhere.
  Slice slice(I8 depth, I8 c, const I8* list, I8 run, const C8* store) {
    at.assign(static_cast<std::size_t>(depth + 1), nullptr);
    return Slice{v.data(), lg.data(), c, list, run, store, at};
  }
};

// Runs the items from index on as one fused run when at least two of them
// are fused; the index after the last item run (index when none ran).
I8 fused_run(const RpnProgram& prog, I8 index, I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list, I8 run,
             const C8* store) {
  static thread_local std::vector<Step> steps;
  static thread_local SliceStacks slices;
  if (!fuse || n < 1) return index;
  steps.clear();
  I8 end = index;
  while (end <= prog.rpnn && item_steps(prog.item[static_cast<std::size_t>(end - 1)], steps)) ++end;
  Levels lv;
  if (end - index < 2 || !plan(steps, sp, depth, lv)) return index;
  slices.fit(depth, std::min(n, SLICE));
  for (I8 off = 0; off < n; off += SLICE) {
    const I8 m = std::min(SLICE, n - off);
    Slice c = slices.slice(depth, m, list + off, run > 0 ? run + off : 0, store);
    copy_in(lv.in_v, v, n, off, c.v, m);
    copy_in(lv.in_lg, lg, n, off, c.lg, m);
    I8 top = sp;
    for (Step& s : steps) slice_step(s, top, depth, c);
    copy_out(lv, c, v, lg, n, off);
  }
  sp = lv.top;
  for (const Step& s : steps)
    if (s.refused) s.refusing->report();
  return end;
}

// ---- a statement in one pass ----------------------------------------------------------
// A DO statement whose programs each run as one fused run goes through a block
// without writing the block's levels: the selection slice by slice, each
// slice's kept reflections appended to the block's list, then the expression
// over that list slice by slice, each slice stored as it is formed. Every
// kept reflection takes the operations of the item-after-item path, so the
// stored bits, $SELECT and the reports (after the block, the selection's
// before the expression's) are theirs. Before a run, steps are folded where
// nothing else reads the level between them: a constant into the comparison
// that reads it, an index or a real or integer object into the comparison or
// operation that reads it (from its array), and an array's comparison into
// the AND or OR that joins it.

// Whether no step from k on reads level l of the values (of the flags, with
// flags) before one writes it there, the run starting at level sp; the
// program's result, level 1 of the flags when it is logical, else of the
// values, is read after its last step.
bool unread(const std::vector<Step>& steps, std::size_t k, I8 sp, I8 l, bool flags, bool logical) {
  for (; k < steps.size(); ++k) {
    const Step& s = steps[k];
    if (s.reads_logical == flags && sp - s.operands + 1 <= l && l <= sp) return false;
    sp += s.results - s.operands;
    if ((flags ? s.writes_logical : s.writes_value) && s.results > 0 && sp == l) return true;
  }
  return l > 1 || flags != logical;
}

// A constant pushed as the right operand of the comparison right after it,
// and read by nothing else, is compared with instead of filling a level:
// the flags are those of the comparison of the two levels.
void fold_constants(std::vector<Step>& steps, bool logical) {
  I8 sp = 0;
  for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
    Step& s = steps[k];
    const Step& next = steps[k + 1];
    XdoCompare c{};
    if (s.kind == StepKind::constant && next.kind == StepKind::logic && xdo_compare_of(next.item->rpn[0], c) &&
        unread(steps, k + 2, sp, sp + 1, false, logical)) {
      s = Step{.kind = StepKind::compared, .item = next.item, .compare = c, .value = s.value, .operands = 1,
               .writes_value = false, .writes_logical = true};
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    sp += steps[k].results - steps[k].operands;
  }
}

// A comparison with a constant of the values an attribute or a real or
// integer object has just pushed, when nothing else reads them, reads them
// from the array instead (their level is never filled).
void fold_sources(std::vector<Step>& steps, bool logical) {
  I8 sp = 0;
  for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
    Step& s = steps[k];
    const Step& next = steps[k + 1];
    const bool source = (s.kind == StepKind::attribute && s.integers != nullptr) ||
                        (s.kind == StepKind::object && (s.type == Holds::reals || s.type == Holds::integers));
    if (source && next.kind == StepKind::compared && next.operands == 1 &&
        unread(steps, k + 2, sp + 1, sp + 1, false, logical)) {
      s.kind = StepKind::compared, s.item = next.item, s.compare = next.compare, s.value = next.value;
      s.writes_value = false, s.writes_logical = true, s.reads_array = true;
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    sp += steps[k].results - steps[k].operands;
  }
}

// The values an attribute or a real or integer object has just pushed as
// the right operand of an operation that reads it where it lies, when
// nothing else reads them, are read from the array instead.
void fold_operands(std::vector<Step>& steps, bool logical) {
  I8 sp = 0;
  for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
    const Step& s = steps[k];
    Step& next = steps[k + 1];
    const bool source = (s.kind == StepKind::attribute && s.integers != nullptr) ||
                        (s.kind == StepKind::object && (s.type == Holds::reals || s.type == Holds::integers));
    if (source && next.kind == StepKind::element && next.into != nullptr && next.into->binary != nullptr &&
        !next.reads_array && sp >= 1 && unread(steps, k + 2, sp, sp + 1, false, logical)) {
      next.reads_array = true, next.integers = s.integers, next.type = s.type, next.heap = s.heap;
      next.operands = 1;
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(k));
    }
    sp += steps[k].results - steps[k].operands;
  }
}

// The flags of an array's comparison with a constant that AND or OR joins at
// once to the flags below, and that nothing else reads, are joined as they
// are formed, without a level of their own.
void fold_joins(std::vector<Step>& steps, bool logical) {
  I8 sp = 0;
  for (std::size_t k = 0; k + 1 < steps.size(); ++k) {
    Step& s = steps[k];
    const std::string_view w =
        steps[k + 1].kind == StepKind::logic ? std::string_view(steps[k + 1].item->rpn[0]) : std::string_view();
    if (s.kind == StepKind::compared && s.reads_array && s.join == XdoJoin::none && sp >= 1 &&
        (w == "AND" || w == "OR") && unread(steps, k + 2, sp, sp + 1, true, logical)) {
      s.join = w == "AND" ? XdoJoin::both : XdoJoin::either;
      s.operands = 1, s.reads_logical = true;
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(k) + 1);
    }
    sp += steps[k].results - steps[k].operands;
  }
}

// The steps of a whole program as one run from an empty stack that leaves its
// result at level 1, written by the run (a flag when logical).
bool whole_run(const RpnProgram& prog, I8 depth, bool logical, std::vector<Step>& steps) {
  steps.clear();
  if (prog.rpnx > MXRPNX || prog.rpnn < 1) return false;
  for (const RpnItem& it : prog.items())
    if (!item_steps(it, steps)) return false;
  fold_constants(steps, logical);
  fold_sources(steps, logical);
  fold_operands(steps, logical);
  fold_joins(steps, logical);
  Levels lv;
  if (!plan(steps, 0, depth, lv) || lv.top != 1) return false;
  return (logical ? lv.out_lg : lv.out_v)[1] != 0;
}

// An object the result is stored into.
struct Destination {
  Holds type = Holds::other;
  I8 heap = 0;
};

// The program is one object of a type that gather reads, or one constant.
bool copies(const std::vector<Step>& steps) {
  return steps.size() == 1 && (steps[0].kind == StepKind::object || steps[0].kind == StepKind::constant);
}

// dst = the value src holds as a level would hold it, stored as xdoassn stores it.
template <class T, class U>
void copy_values(const T* src, U* dst, I8 n, const I8* list, I8 run) {
  const auto value = [](T x) {
    if constexpr (std::is_same_v<T, C8>) return x;
    else return C8(static_cast<R8>(x), 0.0);
  };
  const auto put = [&](T x) {
    if constexpr (std::is_same_v<U, C8>) return value(x);
    else if constexpr (std::is_same_v<U, R8>) return value(x).real();
    else return xdo_truncate(value(x).real());
  };
  if (run > 0) {
    const T* from = src + (run - 1);
    U* to = dst + (run - 1);
    if constexpr (std::is_same_v<T, U> && !std::is_same_v<T, I8>) {
      if (from != to) std::copy_n(from, n, to);
    } else {
      for (I8 i = 0; i < n; ++i) to[i] = put(from[i]);
    }
    return;
  }
  for (I8 i = 0; i < n; ++i) dst[list[i] - 1] = put(src[list[i] - 1]);
}

// dst = the constant c, stored as xdoassn stores it.
template <class U>
void fill_values(C8 c, U* dst, I8 n, const I8* list, I8 run) {
  U value{};
  if constexpr (std::is_same_v<U, C8>) value = c;
  else if constexpr (std::is_same_v<U, R8>) value = c.real();
  else value = xdo_truncate(c.real());
  if (run > 0) return std::fill_n(dst + (run - 1), n, value), void();
  for (I8 i = 0; i < n; ++i) dst[list[i] - 1] = value;
}

template <class T>
void copy_into(const Step& from, T* dst, I8 n, const I8* list, I8 run) {
  if (from.kind == StepKind::constant) return fill_values(from.value, dst, n, list, run);
  if (from.type == Holds::complex) return copy_values(hp<C8>(from.heap), dst, n, list, run);
  if (from.type == Holds::reals) return copy_values(hp<R8>(from.heap), dst, n, list, run);
  copy_values(hp<I8>(from.heap), dst, n, list, run);
}

// Stores the values a (or, for a copy, the object's own or the constant) into
// every destination.
void store_result(const std::vector<Destination>& to, C8* store, const Step* copy, const C8* a, I8 n,
                  const I8* list, I8 run) {
  const auto put = [&](auto* array, auto convert) {
    if (copy != nullptr) copy_into(*copy, array, n, list, run);
    else scatter(array, n, a, list, run, convert);
  };
  for (const Destination& d : to) {
    if (d.type == Holds::complex) put(hp<C8>(d.heap), nullptr);
    else if (d.type == Holds::reals) put(hp<R8>(d.heap), [](R8 x) { return x; });
    else if (d.type == Holds::integers) put(hp<I8>(d.heap), xdo_truncate);
  }
  if (to.empty() && store != nullptr) put(store, nullptr);
}

// Keeps, in order, the reflections base + i whose flag holds; their count.
// Four flags at a time: the four places are all written and as many kept as
// flags hold, so kept needs room for COMPACT_SLACK entries past the last kept.
constexpr I8 COMPACT_SLACK = 3;
XDO_LANE_CLONES I8 compact(const L8* flag, I8 c, I8 base, I8* kept) {
  // Per pattern of four flags (flag j in bit j): the offsets kept, in order.
  struct Pattern {
    I8 offset[4];
    I8 count;
  };
  static constexpr auto PATTERNS = [] {
    std::array<Pattern, 16> t{};
    for (int bits = 0; bits < 16; ++bits)
      for (int j = 0; j < 4; ++j)
        if ((bits >> j & 1) != 0) t[bits].offset[t[bits].count++] = j;
    return t;
  }();
  I8 m = 0;
  const I8 quads = c / 4;
  for (I8 i = 0; i < quads; ++i) {
    Maskx4 f;
    std::memcpy(&f, flag + 4 * i, sizeof f);
    const Maskx4 bits = (f != 0) & Maskx4{1, 2, 4, 8}, pairs = bits | __builtin_shufflevector(bits, bits, 2, 3, 0, 1);
    const Pattern& p = PATTERNS[static_cast<std::size_t>(pairs[0] | pairs[1])];
    const Maskx4 at = Maskx4{p.offset[0], p.offset[1], p.offset[2], p.offset[3]} + (base + 4 * i);
    std::memcpy(kept + m, &at, sizeof at);
    m += p.count;
  }
  for (I8 i = 4 * quads; i < c; ++i) {
    kept[m] = base + i;
    m += flag[i] != 0 ? 1 : 0;
  }
  return m;
}

void report_refused(std::vector<Step>& steps) {
  for (Step& s : steps) {
    if (s.refused) s.refusing->report();
    s.refused = false;
  }
}

}  // namespace

struct XdoOnePass::Plan {
  std::vector<Step> sele, expr;
  bool selects = false, runs = false;
  std::string target;
  C8* store = nullptr;
  I8 depth = 0;
  std::vector<Destination> to;
  bool lists = false;  // a step reads the list of a stretch
  std::vector<I8> all = std::vector<I8>(SLICE), kept;

  // The target's objects, all with storage (xdoassn gives it on first use);
  // false when the item-after-item path must store.
  bool destinations() {
    to.clear();
    bool found = false;
    for (I8 j = 0; j < ixcryst.obj_count; ++j) {
      if (!cxcryst.obj_name[j].is(target)) continue;
      if (ixcryst.obj_heap[j] == 0) return false;
      found = true;
      to.push_back({holds(cxcryst.obj_type[j]), ixcryst.obj_heap[j]});
    }
    return found || target == "STORE";
  }
  // The one destination's values of a stretch from run, for the last
  // operation to write (none for a list).
  Direct direct(I8 run) const {
    if (run < 1) return {};
    if (to.empty()) return {store != nullptr ? store + (run - 1) : nullptr, nullptr};
    if (to.size() > 1) return {};
    if (to[0].type == Holds::complex) return {hp<C8>(to[0].heap) + (run - 1), nullptr};
    if (to[0].type == Holds::reals) return {nullptr, hp<R8>(to[0].heap) + (run - 1)};
    return {};
  }
  // The c reflections from base as a list, when a step reads one; nullptr
  // (which no step then reads) otherwise.
  const I8* listed(I8 base, I8 c) {
    if (!lists) return nullptr;
    for (I8 i = 0; i < c; ++i) all[static_cast<std::size_t>(i)] = base + i;
    return all.data();
  }
  // Evaluates the selection slice by slice over first..last, each slice's
  // kept reflections appended to kept; their count.
  I8 select(I8 first, I8 last, SliceStacks& slices) {
    kept.resize(static_cast<std::size_t>(last - first + 1 + COMPACT_SLACK));
    I8 count = 0;
    for (I8 base = first; base <= last; base += SLICE) {
      const I8 c = std::min(SLICE, last - base + 1);
      Slice s = slices.slice(depth, c, listed(base, c), base, store);
      I8 sp = 0;
      for (Step& step : sele) slice_step(step, sp, depth, s);
      count += compact(s.lg, c, base, kept.data() + count);
    }
    return count;
  }
};

XdoOnePass::XdoOnePass(const RpnProgram& expr, const RpnProgram* sele, std::string_view target, I8 depth,
                       C8* store)
    : plan_(std::make_unique<Plan>()) {
  Plan& p = *plan_;
  p.selects = sele != nullptr;
  p.runs = whole_run(expr, depth, false, p.expr) && (!p.selects || whole_run(*sele, depth, true, p.sele));
  p.target = std::string(target);
  p.store = store;
  p.depth = depth;
  for (const std::vector<Step>* steps : {&p.sele, &p.expr})
    for (const Step& st : *steps) p.lists |= st.lists;
}

XdoOnePass::~XdoOnePass() = default;

bool XdoOnePass::block(I8 first, I8& last, I8 n, I8& selected) {
  static thread_local SliceStacks slices;
  Plan& p = *plan_;
  if (!fuse || !p.runs || !p.destinations()) return false;
  const Step* copy = copies(p.expr) ? &p.expr[0] : nullptr;
  // Without a selection a copy takes every reflection left as one stretch.
  if (copy != nullptr && !p.selects) {
    last = n;
    selected = last - first + 1;
    store_result(p.to, p.store, copy, nullptr, selected, nullptr, first);
    return true;
  }
  slices.fit(p.depth, SLICE);
  selected = p.selects ? p.select(first, last, slices) : last - first + 1;
  // The expression goes over the kept reflections in the slices of the
  // item-after-item path's fused run, which some sums show (see xdoplus).
  for (I8 off = 0; off < selected; off += SLICE) {
    const I8 c = std::min(SLICE, selected - off);
    const I8* list = p.selects ? p.kept.data() + off : p.listed(first + off, c);
    const I8 run = !p.selects ? first + off : list[c - 1] - list[0] == c - 1 ? list[0] : 0;
    if (copy != nullptr) {
      store_result(p.to, p.store, copy, nullptr, c, list, run);
      continue;
    }
    Slice e = slices.slice(p.depth, c, list, run, p.store);
    const Direct direct = p.direct(run);
    I8 sp = 0;
    bool stored = false;
    for (std::size_t k = 0; k < p.expr.size(); ++k)
      stored = slice_step(p.expr[k], sp, p.depth, e, k + 1 == p.expr.size() ? direct : Direct{});
    if (!stored) store_result(p.to, p.store, nullptr, e.source(1), c, list, run);
  }
  report_refused(p.sele);
  report_refused(p.expr);
  return true;
}

bool xdoeval(const RpnProgram& prog, I8& sp, I8 depth, I8 n, C8* v, L8* lg, const I8* list, const C8* store) {
  if (prog.rpnx > MXRPNX) wrndie(-5, "XCOUNT", "RPNX is larger than MXRPNX");
  sp = 0;
  LoopTable loops;
  xcount(loops);
  const I8 run = xdo_run(list, n);
  for (I8 index = 1; index <= prog.rpnn; ++index) {
    const RpnItem& it = prog.item[static_cast<std::size_t>(index - 1)];
    const std::string_view w = it.rpn[0];
    const I8 next = fused_run(prog, index, sp, depth, v, lg, n, list, run, store);
    if (next > index) {
      index = next - 1;
      continue;
    }
    if (xdo_elementwise(it, XdoSpace::reflections, sp, depth, v, n)) continue;
    if (xdo_logic(it, sp, depth, v, lg, n)) continue;
    if (attribute(w, sp, depth, v, lg, n, list, run)) continue;
    if (w == "RECALL") {
      ++sp;
      continue;
    }
    if (w == "STORE") {
      gather(sp, depth, v, n, store, list, run);
      continue;
    }
    if (friedel(it, sp, depth, v, lg, n, list)) continue;
    const LoopStep step = xdo_loop_step(loops, prog, index, sp, depth, v, n, xdo_loop_word);
    if (step == LoopStep::done) continue;
    if (step == LoopStep::failed) return stop_block(sp, depth, v, lg, n), false;
    if (higher(it, sp, depth, v, n, list)) continue;
    if (xdo_unavailable(it, XdoSpace::reflections) || !operand(w, sp, depth, v, n, list, run))
      return stop_block(sp, depth, v, lg, n), false;
  }
  return true;
}

void xdoassn(std::string_view target, I8 sp, I8 depth, I8 n, const C8* v, const I8* list, C8* store) {
  const C8* a = sp >= 1 && sp <= depth ? v + (sp - 1) * n : nullptr;
  const I8 run = xdo_run(list, n);
  bool found = false;
  for (I8 j = 0; j < ixcryst.obj_count; ++j) {
    if (!cxcryst.obj_name[j].is(target)) continue;
    found = true;
    const Word4& t = cxcryst.obj_type[j];
    if (ixcryst.obj_heap[j] == 0) xsfal(ixcryst.obj_heap[j], ixcryst.refl_capacity, t.view());
    const I8 p = ixcryst.obj_heap[j];
    if (a == nullptr || p == 0) continue;
    if (t.is("COMP")) scatter(hp<C8>(p), n, a, list, run, nullptr);
    else if (t.is("REAL")) scatter(hp<R8>(p), n, a, list, run, [](R8 x) { return x; });
    else if (t.is("INTE")) scatter(hp<I8>(p), n, a, list, run, xdo_truncate);
  }
  if (found) return;
  if (target == "STORE") {
    if (a != nullptr && store != nullptr) scatter(store, n, a, list, run, nullptr);
    return;
  }
  outln(" %XDOASSN-ERR: Cannot interpret item " + std::string(target));
  wrndie(-5, "XDOASSN", "Cannot interpret item");
}

I8 xdo_run(const I8* list, I8 n) {
  if (n < 1) return 0;
  // Without an early exit, so that the test vectorises.
  const I8 first = list[0];
  I8 off = 0;
  for (I8 i = 1; i < n; ++i) off |= list[i] ^ (first + i);
  return off == 0 ? first : 0;
}

void xdo_stop_block(I8& sp, I8 depth, C8* v, L8* lg, I8 n) { stop_block(sp, depth, v, lg, n); }

void xdo_fuse_runs(bool on) { fuse = on; }

void xdomakd(I8* list, I8 first, I8 last, I8& n) {
  const I8 count = last < first ? 0 : last - first + 1;
  for (I8 i = 0; i < count; ++i) list[i] = first + i;
  n = count;
}

void xdomakv(I8 level, I8 depth, const L8* lg, I8& n, I8* list) {
  if (level < 1 || level > depth) return;
  const L8* flag = lg + (level - 1) * n;
  // Entries before the first false one stay where they are.
  I8 kept = std::find(flag, flag + n, L8{0}) - flag;
  for (I8 i = kept + 1; i < n; ++i)
    if (flag[i] != 0) list[kept++] = list[i];
  n = kept;
}

void xdoswap(I8 sp, I8 depth, C8* v, L8* lg, I8 n) {
  if (sp < 2 || sp > depth) return;
  std::swap_ranges(v + (sp - 2) * n, v + (sp - 1) * n, v + (sp - 1) * n);
  std::swap_ranges(lg + (sp - 2) * n, lg + (sp - 1) * n, lg + (sp - 1) * n);
}

}  // namespace qvx
