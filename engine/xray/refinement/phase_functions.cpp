// The phase-probability functions on the evaluator's stack.
#include <algorithm>

#include "engine/xray/refinement/phase_circle.hpp"

namespace qvx {

namespace {

// The full-circle switch is a logical option stored as (1, 0) or (0, 0).
constexpr R8 SWITCH_ON = 1e-10;

bool full_circle(const C8* option) { return option[1].real() > SWITCH_ON; }

// A centric reflection takes the two-point form unless the switch asks for the whole circle.
bool two_point(const FriedelFrame& fr, const C8* option, I8 r) { return fr.type[r - 1] < 1 && !full_circle(option); }

// Level sp after an args-argument function; lowered also for an empty block.
I8 lowered(I8 sp, I8 args) { return sp > args - 1 ? sp - (args - 1) : 0; }
bool fits(I8 sp, I8 depth, I8 args) { return sp - args + 1 >= 1 && sp <= depth; }

// Runs value over the block: a points at position i of argument 1, argument
// j at a[(j - 1) * n]; the value goes into argument 1's level.
template <class F>
void per_reflection(I8& sp, I8 depth, C8* v, I8 n, I8 args, F value) {
  if (fits(sp, depth, args)) {
    C8* base = v + (sp - args) * n;
    for (I8 i = 0; i < n; ++i) base[i] = value(i, base + i);
  }
  sp = lowered(sp, args);
}

HlCoefficients coefficients(const C8* a, I8 n, I8 first) {
  return {a[first * n].real(), a[(first + 1) * n].real(), a[(first + 2) * n].real(), a[(first + 3) * n].real()};
}

ClosureArgs closure_args(const C8* a, I8 n) {
  return {a[0].real(), a[n], a[2 * n].real(), a[3 * n].real(), a[4 * n].real(), coefficients(a, n, 5)};
}

void closure_entry(Closure kind, I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr,
                   const I8* list) {
  const PhaseTables t(phase_step(option[0]));
  per_reflection(sp, depth, v, n, 9, [&](I8 i, const C8* a) {
    const ClosureArgs args = closure_args(a, n);
    if (two_point(fr, option, list[i])) return closure_centric(kind, args, centric_phase(fr, list[i], args.hl));
    return closure_sum(t, kind, args);
  });
}

// The value of position i (from 0) paired with its mate's p, Q and f; 0 when
// the reflection is centric, has no stored mate or its mate is not in the
// block. at maps a reflection (from 1) to its block position (from 1, 0: absent).
C8 pair_value(const PhaseTables& t, Closure kind, const C8* base, I8 n, const FriedelFrame& fr, const I8* list,
              const XdoWork<I8>& at, I8 i) {
  const I8 type = fr.type[list[i] - 1];
  if (type <= 1 || fr.nsym < 1) return C8();
  const I8 mate = (type - 1) / fr.nsym, op = (type - 1) % fr.nsym;
  const I8 j = mate >= 1 && mate <= fr.capacity ? at[mate - 1] - 1 : -1;
  if (j < 0) return C8();
  const C8* m = base + j;
  return friedel_sum(t, kind, closure_args(base + i, n), m[0].real(), mate_value(fr, mate, op, m[n]), m[2 * n].real());
}

void friedel_entry(Closure kind, I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr,
                   const I8* list) {
  constexpr I8 ARGS = 9;
  const bool inside = fits(sp, depth, ARGS);
  if (fr.hermitian) {
    if (inside) std::fill(v + (sp - ARGS) * n, v + (sp - ARGS + 1) * n, C8());
    sp = lowered(sp, ARGS);
    return;
  }
  const PhaseTables t(phase_step(option[0]));
  const XdoWork<I8> at(fr.capacity);
  if (n < 1 || !inside) {
    sp = lowered(sp, ARGS);
    return;
  }
  for (I8 i = 0; i < n; ++i)
    if (list[i] >= 1 && list[i] <= fr.capacity) at[list[i] - 1] = i + 1;
  // Values go first into the last argument's level: position i reads p, Q
  // and f of its mate, which a value already written into the first level
  // would have replaced.
  C8* base = v + (sp - ARGS) * n;
  C8* values = v + (sp - 1) * n;
  for (I8 i = 0; i < n; ++i) values[i] = pair_value(t, kind, base, n, fr, list, at, i);
  std::copy(values, values + n, base);
  sp = lowered(sp, ARGS);
}

}  // namespace

void xdogetfom(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  const PhaseTables t(phase_step(option[0]));
  per_reflection(sp, depth, v, n, 4, [&](I8 i, const C8* a) {
    const HlCoefficients hl = coefficients(a, n, 0);
    if (two_point(fr, option, list[i])) return two_point_centroid(centric_phase(fr, list[i], hl));
    return phase_centroid(t, hl);
  });
}

void xdogetnrm(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  const PhaseTables t(phase_step(option[0]));
  per_reflection(sp, depth, v, n, 4, [&](I8 i, const C8* a) {
    const HlCoefficients hl = coefficients(a, n, 0);
    if (two_point(fr, option, list[i])) return C8(-two_point_log_norm(centric_phase(fr, list[i], hl).x), 0.0);
    return C8(-log_normalisation(t, hl), 0.0);
  });
}

void xdogetml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  closure_entry(Closure::target, sp, depth, v, n, option, fr, list);
}
void xdogetdml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  closure_entry(Closure::gradient, sp, depth, v, n, option, fr, list);
}
void xdogetdsml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  closure_entry(Closure::amplitude, sp, depth, v, n, option, fr, list);
}
void xdogetaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  friedel_entry(Closure::target, sp, depth, v, n, option, fr, list);
}
void xdogetdaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  friedel_entry(Closure::gradient, sp, depth, v, n, option, fr, list);
}
void xdogetdsaml(I8& sp, I8 depth, C8* v, I8 n, const C8* option, const FriedelFrame& fr, const I8* list) {
  friedel_entry(Closure::amplitude, sp, depth, v, n, option, fr, list);
}

}  // namespace qvx
