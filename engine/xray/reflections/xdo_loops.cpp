// Loop variables and the combining of loop passes.
#include "engine/xray/reflections/xdo_loops.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/reflections/xdo_function.hpp"
#include "engine/xray/reflections/xdo_math.hpp"

namespace qvx {

namespace {

constexpr I8 MXRPNX = 264;
constexpr R8 TOLERANCE = 1e-10;
// Every pass re-runs the loop's argument over a whole block of up to 10000
// elements, so even the simplest argument needs hours for 10^9 passes: a
// larger count comes from a mistyped bound or step, not from a computation
// that could finish, and is refused before the first pass.
constexpr R8 MAX_PASSES = 1e9;

std::string_view trimmed(std::string_view s) {
  const std::size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

// A name in its full stored width (blank-padded on the right).
std::string padded(std::string_view name) {
  std::string s(name);
  if (s.size() < static_cast<std::size_t>(MXRPNX)) s.resize(static_cast<std::size_t>(MXRPNX), ' ');
  return s;
}
std::string quoted(std::string_view name) { return "\"" + padded(name) + "\""; }

bool trace() { return wrn_above(9); }

const RpnItem& item(const RpnProgram& prog, I8 i) { return prog.item[static_cast<std::size_t>(i - 1)]; }

I8 find(const LoopTable& t, std::string_view name) {
  for (I8 j = 0; j < t.count; ++j)
    if (t.entry[j].owner != 0 && t.entry[j].name == name) return j;
  return -1;
}

// The passes from lower to upper by step as the bookkeeping below makes them,
// counted in reals so that nothing overflows; NaN for NaN bounds.
R8 passes(R8 lower, R8 upper, R8 step) {
  const R8 last = upper + TOLERANCE;
  if (std::isnan(lower) || std::isnan(last)) return std::nan("");
  if (!(lower + step <= last)) return 1.0;
  return std::floor((last - lower) / step) + 1.0;
}

// These reports name the variable as written, not in its stored width.
bool too_many_passes(std::string_view name, R8 count) {
  outln(" %XCSUM-ERR: int/add/mult variable \"" + std::string(name) + "\" needs " + fES(count, 10, 3, 3) +
        " passes; at most " + fI(static_cast<I8>(MAX_PASSES), 10) + " are run.");
  wrndie(-5, "XCSUM", "Too many passes in int/add/mult.");
  return false;
}

bool step_lost(std::string_view name, R8 step, R8 value) {
  outln(" %XCSUM-ERR: int/add/mult variable \"" + std::string(name) + "\": its step " + fES(step, 10, 3, 3) +
        " is lost in rounding at " + fES(value, 10, 3, 3) + ", so the loop would never end.");
  wrndie(-5, "XCSUM", "Step lost in rounding in int/add/mult.");
  return false;
}

// A loop that can finish: its step positive and its passes countable.
bool loop_can_finish(std::string_view name, const RpnItem& loop) {
  const R8 step = loop.rpndb[2].real();
  if (!(step > 0.0)) {
    wrndie(-5, "XCSUM", "step has to be positive.");
    return false;
  }
  const R8 count = passes(loop.rpndb[0].real(), loop.rpndb[1].real(), step);
  return count <= MAX_PASSES || too_many_passes(name, count);
}

// A new entry at the lower bound of its loop item, or -1 after the report of
// a full table or of a loop that cannot finish.
I8 append(LoopTable& t, const RpnProgram& prog, std::string_view name, I8 owner) {
  if (t.count >= LoopTable::MCOUNT) {
    wrndie(-5, "XCFIND", "Exceeded max. number of int/add/mult variables (MCOUNT).");
    return -1;
  }
  const RpnItem& loop = item(prog, owner);
  if (!loop_can_finish(name, loop)) return -1;
  const R8 value = loop.rpndb[0].real();
  t.entry[t.count] = {std::string(name), value, owner};
  if (trace()) outln(" XCSUM: initial. int/add/mult variable " + quoted(name) + " to " + fF(value, 12, 4));
  return t.count++;
}

void release(LoopTable& t, I8 j) {
  if (j == t.count - 1) {
    --t.count;
  } else {
    t.entry[j].name.clear();
    t.entry[j].owner = 0;
  }
}

enum class Mode { first, inter, last };

struct Pass {
  Mode mode = Mode::first;
  R8 value = 0.0;
  bool over = false;
};

// The bookkeeping of loop item p: the mode and value of the pass just made,
// the variable stepped, and the jump back or the variable freed.
bool xcsum(LoopTable& t, const RpnProgram& prog, I8& p, Pass& pass) {
  const RpnItem& it = item(prog, p);
  const std::string_view name = trimmed(it.rpn[1]);
  const R8 lower = it.rpndb[0].real(), upper = it.rpndb[1].real(), step = it.rpndb[2].real();
  I8 j = find(t, name);
  if (j >= 0 && t.entry[j].owner != p) {
    outln(" XCSUM: duplicate nested definition of \"" + padded(name));
    wrndie(-5, "XCSUM", "Duplicate variable definition in int/add/mult.");
    return false;
  }
  if (j < 0 && (j = append(t, prog, name, p)) < 0) return false;
  LoopTable::Entry& e = t.entry[j];
  const R8 v = e.value;
  pass = {v <= lower + TOLERANCE ? Mode::first : Mode::inter, v, false};
  e.value = v + step;
  if (v + step <= upper + TOLERANCE) {
    // A step lost in rounding at this value would never reach the bound.
    if (!(v + step > v)) return step_lost(name, step, v);
    I8 w = p - 1;
    while (w >= 1 && item(prog, w).rpnlev >= it.rpnlev) --w;
    if (trace()) {
      outln(" XCSUM: increment. int/add/mult variable " + quoted(name) + "; it is now " + fF(e.value, 12, 4));
      outln(" XCSUM: jumping back to stack entry " + fI(w + 1, 6));
    }
    p = w;
    return true;
  }
  if (trace()) outln(" XCSUM:freeing-up int/add/mult variable " + quoted(name));
  release(t, j);
  pass.over = true;
  if (pass.mode != Mode::first) pass.mode = Mode::last;
  return true;
}

bool inside(I8 l, I8 depth) { return l >= 1 && l <= depth; }
C8* level(C8* v, I8 n, I8 l) { return v + (l - 1) * n; }

// Level sp-1 = f(level sp-1, level sp), then sp falls by one.
template <class F>
void fold(I8& sp, I8 depth, C8* v, I8 n, F f) {
  xdo_pairwise(sp, depth, v, v, n, f);
}

void scale_top(I8 sp, I8 depth, C8* v, I8 n, R8 factor) {
  if (!inside(sp, depth)) return;
  C8* a = level(v, n, sp);
  for (I8 i = 0; i < n; ++i) a[i] *= factor;
}

void fill(I8 l, I8 depth, C8* v, I8 n, C8 value) {
  if (inside(l, depth)) std::fill(level(v, n, l), level(v, n, l) + n, value);
}

void integrate(const Pass& pass, R8 step, I8& sp, I8 depth, C8* v, I8 n) {
  const auto add = [](C8 a, C8 b) { return a + b; };
  if (pass.mode == Mode::first) return scale_top(sp, depth, v, n, 0.5);
  if (pass.mode == Mode::inter) return fold(sp, depth, v, n, add);
  scale_top(sp, depth, v, n, 0.5);
  fold(sp, depth, v, n, add);
  scale_top(sp, depth, v, n, step);
}

// The running maximum lies one level above the arg-maximum.
void imaximize(const Pass& pass, I8& sp, I8 depth, C8* v, I8 n) {
  if (pass.mode == Mode::first) {
    if (pass.over) return fill(sp, depth, v, n, C8(pass.value, 0.0));
    ++sp;
    if (inside(sp, depth) && inside(sp - 1, depth))
      std::copy(level(v, n, sp - 1), level(v, n, sp - 1) + n, level(v, n, sp));
    return fill(sp - 1, depth, v, n, C8(pass.value, 0.0));
  }
  xdoimax(sp, depth, v, n, pass.value);
  if (pass.mode == Mode::last) sp = std::max<I8>(sp - 1, 0);
}

}  // namespace

void xcount(LoopTable& table) { table.count = 0; }

// The reflection evaluator runs every loop function.
bool xdo_loop_word(std::string_view w) { return xdo_loop_function(w, XdoSpace::reflections); }

LoopStep xdo_loop_step(LoopTable& table, const RpnProgram& prog, I8& index, I8& sp, I8 depth, C8* v, I8 n,
                       bool (*takes)(std::string_view)) {
  const std::string_view w = prog.item[static_cast<std::size_t>(index - 1)].rpn[0];
  bool ok = false;
  if (w == "_VAR_") ok = xcfind(table, prog, index, sp, depth, v, n);
  else if (takes(w)) ok = xintsp(table, prog, index, sp, depth, v, n);
  else return LoopStep::other;
  return ok ? LoopStep::done : LoopStep::failed;
}

bool xcfind(LoopTable& t, const RpnProgram& prog, I8 e, I8& sp, I8 depth, C8* v, I8 n) {
  const RpnItem& ref = item(prog, e);
  const std::string_view name = trimmed(ref.rpn[1]);
  I8 j = find(t, name);
  if (j >= 0) {
    if (trace()) outln(" XCSUM: using int/add/mult variable " + quoted(name) + " value= " + fF(t.entry[j].value, 12, 4));
  } else {
    if (t.count >= LoopTable::MCOUNT) {
      wrndie(-5, "XCFIND", "Exceeded max. number of int/add/mult variables (MCOUNT).");
      return false;
    }
    I8 owner = 0;
    for (I8 k = e; k <= prog.rpnn && owner == 0; ++k) {
      const RpnItem& it = item(prog, k);
      if (xdo_loop_word(it.rpn[0]) && trimmed(it.rpn[1]) == name && it.rpnlev <= ref.rpnlev) owner = k;
    }
    if (owner == 0) {
      outln(" %XCFIND-ERR: int/add/mult variable " + quoted(name) + " is undefined. ");
      wrndie(-5, "XCFIND", "Cannot find int/add/mult.");
      return false;
    }
    if ((j = append(t, prog, name, owner)) < 0) return false;
  }
  ++sp;
  fill(sp, depth, v, n, C8(t.entry[j].value, 0.0));
  return true;
}

bool xintsp(LoopTable& t, const RpnProgram& prog, I8& p, I8& sp, I8 depth, C8* v, I8 n) {
  const RpnItem& it = item(prog, p);
  Pass pass;
  if (!xcsum(t, prog, p, pass)) return false;
  const std::string_view w = it.rpn[0];
  if (w == "INTEGRATE") {
    integrate(pass, it.rpndb[2].real(), sp, depth, v, n);
  } else if (w == "IMAXIMIZE") {
    imaximize(pass, sp, depth, v, n);
  } else if (pass.mode != Mode::first) {
    if (w == "ADD") fold(sp, depth, v, n, [](C8 a, C8 b) { return a + b; });
    else if (w == "MULTIPLY") fold(sp, depth, v, n, [](C8 a, C8 b) { return a * b; });
    else fold(sp, depth, v, n, [](C8 a, C8 b) { return C8(std::max(a.real(), b.real()), 0.0); });
  }
  return true;
}

}  // namespace qvx
