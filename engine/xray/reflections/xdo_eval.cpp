// The reciprocal-space evaluator and its companions.
#include "engine/xray/reflections/xdo_eval.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_friedel.hpp"
#include "engine/xray/reflections/xdo_loops.hpp"
#include "engine/xray/reflections/xdo_math.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

namespace {

constexpr I8 MXRPNX = 264;

const I8* ints(I8 p) { return hp<I8>(p); }

// The reflection attributes; false when the word is none of them.
bool attribute(std::string_view w, I8& sp, I8 depth, C8* v, L8* lg, I8 n, const I8* list) {
  const I8 *h = ints(ixcryst.refl_h_heap), *k = ints(ixcryst.refl_k_heap), *l = ints(ixcryst.refl_l_heap);
  const I8 *mult = ints(ixcryst.refl_mult_heap), *type = ints(ixcryst.refl_centric_heap);
  if (w == "H") return xdo_push_index(sp, depth, v, n, h, list), true;
  if (w == "K") return xdo_push_index(sp, depth, v, n, k, list), true;
  if (w == "L") return xdo_push_index(sp, depth, v, n, l, list), true;
  if (w == "TYPE") return xdo_push_index(sp, depth, v, n, type, list), true;
  if (w == "D") return xdod(sp, depth, v, n, h, k, l, list, dxcryst.xrtr), true;
  if (w == "S") return xdos(sp, depth, v, n, h, k, l, list, dxcryst.xrtr), true;
  if (w == "MULT") return xdodimu(sp, depth, v, n, mult, list, xdo_symmetry().count, xdo_symmetry().ops), true;
  if (w == "EPSI")
    return xdodeps(sp, depth, v, n, mult, type, lxcryst.hermitian != 0, xdo_symmetry().count, list), true;
  if (w == "CENTRIC") return xdodic(sp, depth, lg, n, type, -1, list), true;
  if (w == "ACENTRIC") return xdodic(sp, depth, lg, n, type, 1, list), true;
  return false;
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

}  // namespace

bool xdoeval(const RpnProgram& prog, I8& sp, I8 depth, I8 n, C8* v, L8* lg, const I8* list, const C8* store) {
  if (prog.rpnx > MXRPNX) wrndie(-5, "XCOUNT", "RPNX is larger than MXRPNX");
  sp = 0;
  LoopTable loops;
  xcount(loops);
  const I8 run = xdo_run(list, n);
  for (I8 index = 1; index <= prog.rpnn; ++index) {
    const RpnItem& it = prog.item[static_cast<std::size_t>(index - 1)];
    const std::string_view w = it.rpn[0];
    if (xdo_elementwise(it, XdoSpace::reflections, sp, depth, v, n)) continue;
    if (xdo_logic(it, sp, depth, v, lg, n)) continue;
    if (attribute(w, sp, depth, v, lg, n, list)) continue;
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
