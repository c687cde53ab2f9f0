/*
 * Evaluates compiled expressions over the grid points of the map asymmetric unit, block by block,
 * and stores the results in a map. xdomp drives the work: xmdomak collects the next points,
 * xmdoeva runs the selection, the index lists are packed down to the points kept, xmdoeva runs the
 * expression on those, and xmdoass writes the top level. The two evaluations share one value
 * stack, whose levels are spaced by the current n, so a level's position moves when n changes.
 * Maps and mask are both addressed through brick_index.
 */
#include "engine/xray/maps/map_eval.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/xray/core/objects.hpp"
#include "engine/xray/core/storage.hpp"
#include "engine/xray/maps/asu.hpp"
#include "engine/xray/maps/sdev.hpp"
#include "engine/xray/reflections/xdo_attr.hpp"
#include "engine/xray/reflections/xdo_eval.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "engine/xray/reflections/xdo_loops.hpp"
#include "engine/xray/reflections/xdo_math.hpp"

namespace qvx {

namespace {

constexpr I8 MXRPNX = 264;
// Points per block when the expression does not need the whole set at once.
constexpr I8 BLOCK = 1000;

// Zero marks a brick point outside the unit; xmdomak skips those.
const I8* mask() { return hp<I8>(ixcryst.asu_index_heap); }

// A new top level; false when it would leave the stack.
C8* push_level(I8& sp, I8 depth, C8* v, I8 n) {
  ++sp;
  return sp >= 1 && sp <= depth ? v + (sp - 1) * n : nullptr;
}

// Fractional coordinate (or grid index with scale 1) along one axis.
void push_axis(I8& sp, I8 depth, C8* v, I8 n, const std::vector<I8>& idx, R8 scale) {
  C8* t = push_level(sp, depth, v, n);
  for (I8 i = 0; t != nullptr && i < n; ++i) t[i] = C8(static_cast<R8>(idx[static_cast<std::size_t>(i)]) * scale, 0.0);
}

// The map evaluator runs the loop functions its rows allow (INTEGRATE, ADD and
// MULTIPLY); the loop maxima type-check over maps but are not evaluated there.
bool map_loop_word(std::string_view w) { return xdo_loop_function(w, XdoSpace::map); }

void xmdoml(I8& sp, I8 depth, C8* v, I8 n, const MapPoints& p) {
  C8* t = push_level(sp, depth, v, n);
  for (I8 i = 0; t != nullptr && i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    // With 8 operators and a mask entry of 2 the result is 4. The divisor is not zero, because the
    // block's points come from xmdomak, which passes over zero entries.
    t[i] = C8(static_cast<R8>(ixcryst.sym_count) / static_cast<R8>(mask()[brick_index(p.a[j], p.b[j], p.c[j])]), 0.0);
  }
}

// Values of a map (or the work map) at the block's points.
template <class Get>
void gather(I8& sp, I8 depth, C8* v, I8 n, const MapPoints& p, Get get) {
  C8* t = push_level(sp, depth, v, n);
  for (I8 i = 0; t != nullptr && i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    t[i] = get(brick_index(p.a[j], p.b[j], p.c[j]));
  }
}

// The map of that name pushed; false (reported) when there is none or it has no storage.
bool xmdodc(std::string_view w, I8& sp, I8 depth, C8* v, I8 n, const MapPoints& p) {
  // find_map counts from 1 and gives 0 for an unknown name.
  const I8 m = find_map(w);
  if (m == 0) {
    outln(" %XDO-ERR: Cannot interpret item " + std::string(w));
    wrndie(-5, "XMDOEVA", "Cannot interpret item");
    return false;
  }
  const I8 re = ixcryst.map_real_heap[m - 1], im = ixcryst.map_imag_heap[m - 1];
  // Reading a map without storage is an error, whereas xmdoass allocates storage for a target that
  // has none.
  if (re == 0) {
    outln(" %XMDOEVA-ERR: real space object " + std::string(w) + " undefined.");
    wrndie(-5, "XMDOEVA", "object undefined.");
    return false;
  }
  // While this holds, the imaginary storage is never read and the imaginary part is 0.
  const bool real_only = lxcryst.hermitian != 0;
  gather(sp, depth, v, n, p, [&](I8 k) {
    return C8(static_cast<R8>(hp<R4>(re)[k]), real_only ? 0.0 : static_cast<R8>(hp<R4>(im)[k]));
  });
  return true;
}

// A fixed word of the map domain; false when w is none of them.
bool map_word(std::string_view w, I8& sp, I8 depth, C8* v, I8 n, const MapPoints& p, const WorkMapParts* store) {
  const R8 grid[3] = {static_cast<R8>(ixcryst.NA), static_cast<R8>(ixcryst.NB), static_cast<R8>(ixcryst.NC)};
  const std::vector<I8>* idx[3] = {&p.a, &p.b, &p.c};
  for (int ax = 0; ax < 3; ++ax) {
    // X, Y and Z give index / grid, so a = 12 with NA = 48 gives 0.25; A, B and C give the bare
    // index.
    if (w == std::string_view("XYZ").substr(static_cast<std::size_t>(ax), 1))
      return push_axis(sp, depth, v, n, *idx[ax], 1.0 / grid[ax]), true;
    if (w == std::string_view("ABC").substr(static_cast<std::size_t>(ax), 1))
      return push_axis(sp, depth, v, n, *idx[ax], 1.0), true;
  }
  if (w == "MULT") return xmdoml(sp, depth, v, n, p), true;
  if (w == "GAVE") return xmdogave(sp, depth, n, v), true;
  // Writes nothing: the new level shows whatever the stack array already holds at that place.
  if (w == "RECALL") return ++sp, true;
  if (w == "STORE") {
    const bool real_only = lxcryst.hermitian != 0;
    gather(sp, depth, v, n, p, [&](I8 k) {
      if (store == nullptr) return C8();
      return C8(static_cast<R8>(store->real[k]), real_only ? 0.0 : static_cast<R8>(store->imag[k]));
    });
    return true;
  }
  return false;
}

}  // namespace

// With low corner (0, 0, 0) and 10 by 5 points along a and b, point (3, 2, 1) gives 3 + 20 + 50 =
// 73. Subtracting the low corner allows negative indices; the range itself is not checked.
I8 brick_index(I8 a, I8 b, I8 c) {
  const I8* lo = ixcryst.brick_low;
  const I8* hi = ixcryst.brick_high;
  const I8 na = hi[0] - lo[0] + 1, nb = hi[1] - lo[1] + 1;
  return (a - lo[0]) + (b - lo[1]) * na + (c - lo[2]) * na * nb;
}

void xmdomak(MapCursor& at, MapPoints& p, I8 want, I8& n) {
  const I8 lo[3] = {ixcryst.brick_low[0], ixcryst.brick_low[1], ixcryst.brick_low[2]};
  const I8 hi[3] = {ixcryst.brick_high[0], ixcryst.brick_high[1], ixcryst.brick_high[2]};
  const I8* unit = mask();
  // Steps like an odometer: a runs over its range, then carries into b, and b into c. c has no
  // upper check, so the walk ends only because want is limited to the points left.
  const auto advance = [&] {
    if (++at.a <= hi[0]) return;
    at.a = lo[0];
    if (++at.b <= hi[1]) return;
    at.b = lo[1];
    ++at.c;
  };
  I8* a = p.a.data();
  I8* b = p.b.data();
  I8* c = p.c.data();
  // The walk goes in brick order, so the brick index steps by one.
  I8 k = brick_index(at.a, at.b, at.c);
  for (I8 j = 0; j < want; ++j) {
    // Steps before testing, so the cursor rests on the last point delivered and the next call goes
    // on from there. The first call starts at k = -1, which is never looked up in the mask.
    do advance(), ++k;
    while (unit[k] == 0);
    a[j] = at.a, b[j] = at.b, c[j] = at.c;
  }
  n = want;
}

// Offers each item to the handlers in turn, and the first to accept it ends the search. Map names
// come last, so a map that shares its name with a fixed word such as MULT cannot be read by that
// name.
bool xmdoeva(const RpnProgram& prog, I8& sp, I8 depth, I8 n, C8* v, L8* lg, const MapPoints& p,
             const WorkMapParts* store) {
  if (prog.rpnx > MXRPNX) wrndie(-5, "XCOUNT", "RPNX is larger than MXRPNX");
  sp = 0;
  LoopTable loops;
  xcount(loops);
  for (I8 index = 1; index <= prog.rpnn; ++index) {
    const RpnItem& it = prog.item[static_cast<std::size_t>(index - 1)];
    const std::string_view w = it.rpn[0];
    if (xdo_elementwise(it, XdoSpace::map, sp, depth, v, n)) continue;
    if (xdo_logic(it, sp, depth, v, lg, n)) continue;
    if (map_word(w, sp, depth, v, n, p, store)) continue;
    if (w == "SDEV") {
      if (!xmdosdev(sp, depth, v, n, p, it.rpndb[0].real(), it.rpndb[1].real()))
        return xdo_stop_block(sp, depth, v, lg, n), false;
      continue;
    }
    // Any result other than done or failed means the item is no loop function here, and it is then
    // tried as a map name.
    const LoopStep step = xdo_loop_step(loops, prog, index, sp, depth, v, n, map_loop_word);
    if (step == LoopStep::done) continue;
    if (step == LoopStep::failed) return xdo_stop_block(sp, depth, v, lg, n), false;
    // The availability test comes first, so an item it rejects is not looked up as a map as well.
    if (xdo_unavailable(it, XdoSpace::map) || !xmdodc(w, sp, depth, v, n, p))
      return xdo_stop_block(sp, depth, v, lg, n), false;
  }
  return true;
}

// Only the listed points are written, so points outside the selection keep their former values. A
// map that is itself named STORE takes precedence over the work map.
void xmdoass(std::string_view target, I8 sp, I8 depth, I8 n, const C8* v, const MapPoints& p,
             const WorkMapParts* store) {
  const C8* t = sp >= 1 && sp <= depth ? v + (sp - 1) * n : nullptr;
  const I8 m = find_map(target);
  if (m == 0 && target != "STORE") {
    outln(" %XMDOASS-ERR: Cannot interpret item " + std::string(target));
    return wrndie(-5, "XMDOASS", "Cannot interpret item");
  }
  // Storage is requested for the whole brick, not for the block, and before the heap entries are
  // turned into pointers below.
  if (m != 0 && ixcryst.map_real_heap[m - 1] == 0)
    xmapal(ixcryst.map_real_heap[m - 1], ixcryst.map_imag_heap[m - 1], lxcryst.hermitian != 0,
           ixcryst.brick_points, ixcryst.map_imag_points);
  if (t == nullptr || (m == 0 && store == nullptr)) return;
  R4* re = m == 0 ? store->real : hp<R4>(ixcryst.map_real_heap[m - 1]);
  R4* im = m == 0 ? store->imag : hp<R4>(ixcryst.map_imag_heap[m - 1]);
  const bool real_only = lxcryst.hermitian != 0;
  for (I8 i = 0; i < n; ++i) {
    const std::size_t j = static_cast<std::size_t>(i);
    const I8 k = brick_index(p.a[j], p.b[j], p.c[j]);
    re[k] = static_cast<R4>(t[i].real());
    if (!real_only) im[k] = static_cast<R4>(t[i].imag());
  }
}

// Means are formed over the n points passed in and no others, so averaging over a full selection
// needs it in a single block. For example, values 2, 4, 9 with labels 1, 1, 0 become 3, 3, 9, and
// ENTRY is 1.
void xmdogave(I8& sp, I8 depth, I8 n, C8* v) {
  if (n < 1 || sp < 2 || sp > depth) return declar_dp("ENTRY", 0.0);
  const C8* labels = v + (sp - 1) * n;
  I8 top = xdo_truncate(labels[0].real()), least = top;
  for (I8 i = 1; i < n; ++i) {
    const I8 k = xdo_truncate(labels[i].real());
    top = std::max(top, k), least = std::min(least, k);
  }
  if (timer.wrnlev > 10) outln(" XMDOGAVE: maximum of the integer map:" + fI(top, 8));
  if (top == 0) wrndie(-5, "XMDOGAVE", "Maximum of the integer map is zero.");
  if (least < 0) wrndie(-5, "XMDOGAVE", "There are negative entryies in the integer map.");
  if (top > 1000000) wrndie(5, "XMDOGAVE", "Maximum of the integer map exceeds 1000000.");
  // Sums kept for the labels present only: a large label costs nothing.
  struct Sum {
    I8 count = 0;
    C8 sum;
  };
  std::map<I8, Sum> sums;
  // Dropping the label level leaves its data in place, so labels stays readable while the level
  // below takes the means.
  --sp;
  C8* values = v + (sp - 1) * n;
  for (I8 i = 0; i < n; ++i) {
    const I8 k = xdo_truncate(labels[i].real());
    if (k < 1) continue;
    Sum& s = sums[k];
    ++s.count;
    s.sum += values[i];
  }
  // A second pass, because every sum must be complete before any value is overwritten.
  for (I8 i = 0; i < n; ++i) {
    const I8 k = xdo_truncate(labels[i].real());
    if (k < 1) continue;
    // The first pass met the same labels, so the entry exists with a count of at least 1: there is
    // no division by zero, and the lookup adds nothing to the number of entries.
    const Sum& s = sums[k];
    values[i] = C8(s.sum.real() / static_cast<R8>(s.count), s.sum.imag() / static_cast<R8>(s.count));
  }
  const I8 entries = static_cast<I8>(sums.size());
  declar_dp("ENTRY", static_cast<R8>(entries));
  if (timer.wrnlev > 10) outln(" XMDOGAVE: number of entries in integer map:" + fI(entries, 8));
}

bool xdomp(const RpnProgram& expr, const RpnProgram& sele, std::string_view target, I8 depth, bool whole_set,
           const WorkMapParts* store) {
  if (!asu_first()) return false;
  const I8 m = ixcryst.asu_points;
  // One block holds the entire unit when whole_set is on, as needed by functions that combine all
  // points, such as xmdogave.
  const I8 b = std::max<I8>(1, whole_set ? m : BLOCK);
  const I8 d = std::max<I8>(1, depth);
  MapPoints p(b);
  std::vector<C8> v(static_cast<std::size_t>(b * d));
  std::vector<L8> lg(v.size());
  // Lives across the blocks, so each one continues where the last stopped.
  MapCursor at;
  I8 total = 0;
  for (I8 first = 1; first <= m; first += b) {
    I8 n = 0, sp = 0;
    // The last block takes what is left: 2500 points in blocks of 1000 give 1000, 1000 and 500.
    xmdomak(at, p, std::min(m, first + b - 1) - first + 1, n);
    // The selection is run without the work map, so the item STORE gives 0 in it.
    if (!xmdoeva(sele, sp, d, n, v.data(), lg.data(), p)) return false;
    // Each packing call leaves in n the number of points kept, so the full count is put back
    // before the next list; otherwise b and c would be packed over too few points and no longer
    // match a.
    const I8 count = n;
    xdomakv(sp, d, lg.data(), n, p.a.data());
    n = count;
    xdomakv(sp, d, lg.data(), n, p.b.data());
    n = count;
    xdomakv(sp, d, lg.data(), n, p.c.data());
    total += n;
    // From here n is the number of points kept, so the expression is evaluated on the selected
    // points alone.
    if (!xmdoeva(expr, sp, d, n, v.data(), lg.data(), p, store)) return false;
    xmdoass(target, sp, d, n, v.data(), p, store);
  }
  if (timer.wrnlev > 4) outln(" Total of " + fI(total, 9) + " map elements were selected.");
  declar_dp("SELECT", static_cast<R8>(total));
  return true;
}

}  // namespace qvx
