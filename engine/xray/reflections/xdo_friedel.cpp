// Friedel mates, Friedel pairs, centric phases and the renumbering of mates.
#include "engine/xray/reflections/xdo_friedel.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/reflections/xdo_work.hpp"
#include "engine/xray/reflections/xdo_symmetry.hpp"

namespace qvx {

namespace {

constexpr R8 TWO_PI = 6.2831853071796;
constexpr R8 TRANSLATION_UNIT = 24.0;

bool inside(I8 l, I8 depth) { return l >= 1 && l <= depth; }

// Entry r (from 1) holds the position (from 1) of reflection r in the list.
struct Positions {
  // Sized capacity + 1 so that reflection numbers index it directly. Entries not set here must
  // read as 0, the mark for "not in the list". Numbers outside 1..capacity are skipped, and a
  // reflection listed twice keeps its last position.
  Positions(const FriedelFrame& fr, I8 n, const I8* list) : at(fr.capacity + 1) {
    for (I8 i = 0; i < n; ++i)
      if (list[i] >= 1 && list[i] <= fr.capacity) at[list[i]] = i + 1;
  }
  XdoWork<I8> at;
};

// The position of the mate of the reflection of code t in the list (0: not
// there), with the 0-based operator that relates the two.
I8 mate_position(const FriedelFrame& fr, const Positions& pos, I8 t, I8& mate, I8& op) {
  // With nsym = 4, t = -11 gives abs(t) - 1 = 10, hence mate 2 and operator 2. Codes with abs(t)
  // <= nsym unpack to mate 0 and count as having no mate.
  mate = op = 0;
  if (std::abs(t) <= 1 || fr.nsym < 1) return 0;
  mate = (std::abs(t) - 1) / fr.nsym;
  op = (std::abs(t) - 1) % fr.nsym;
  if (mate < 1 || mate > fr.capacity) return 0;
  return pos.at[mate];
}

// Translation of operator op (0-based) dotted with the indices of reflection r.
R8 shift(const FriedelFrame& fr, I8 op, I8 r) {
  const I8(*t)[4] = fr.op[op];
  return static_cast<R8>(t[0][3] * fr.h[r - 1] + t[1][3] * fr.k[r - 1] + t[2][3] * fr.l[r - 1]);
}

void mates(const FriedelFrame& fr, bool complex, C8* a, I8 n, const I8* list) {
  const Positions at(fr, n, list);
  // The results go to a separate array because a[p - 1] may belong to an element already handled;
  // writing into a directly would hand its mate a replaced value.
  XdoWork<C8> out(n);
  for (I8 i = 0; i < n; ++i) {
    const I8 r = list[i];
    I8 mate = 0, op = 0;
    const I8 p = mate_position(fr, at, fr.type[r - 1], mate, op);
    if (p == 0) {
      if (wrn_above(4))
        outln(" XDOFRIED-warning: Friedel mate for reflection " + fI(fr.h[r - 1], 6) + fI(fr.k[r - 1], 6) +
              fI(fr.l[r - 1], 6) + " not found in selected set.");
      continue;
    }
    out[i] = a[p - 1];
    if (op != 0 && complex) {
      // The phase uses the indices of the mate, not of r. A shift of 12 gives half a turn, so the
      // value is divided by -1.
      const R8 phi = TWO_PI * shift(fr, op, mate) / TRANSLATION_UNIT;
      out[i] /= C8(std::cos(phi), std::sin(phi));
    }
  }
  std::copy(out.data(), out.data() + n, a);
}

void pairs(const FriedelFrame& fr, L8* flag, I8 n, const I8* list) {
  const Positions at(fr, n, list);
  for (I8 i = 0; i < n; ++i) {
    I8 mate = 0, op = 0;
    const I8 p = mate_position(fr, at, fr.type[list[i] - 1], mate, op);
    // Updating in place still works for two reflections that name each other: flags 1 and 0 become
    // 0 and 0, whichever comes first.
    flag[i] = static_cast<L8>(flag[i] != 0 && p != 0 && flag[p - 1] != 0);
  }
}

}  // namespace

FriedelFrame xdo_friedel_frame() {
  return {hp<I8>(ixcryst.refl_h_heap), hp<I8>(ixcryst.refl_k_heap), hp<I8>(ixcryst.refl_l_heap),
          hp<I8>(ixcryst.refl_centric_heap), ixcryst.refl_capacity, lxcryst.hermitian != 0, xdo_symmetry().count,
          xdo_symmetry().ops};
}

void xdofried(const FriedelFrame& fr, int mode, bool complex, I8 sp, I8 depth, C8* v, L8* lg, I8 n,
              const I8* list) {
  if (!inside(sp, depth) || n < 1) return;
  if (mode == 1) {
    C8* a = v + (sp - 1) * n;
    // In the hermitian case the value at the mate is the conjugate, so no list search is needed;
    // FRIEDEL_PAIR then leaves the flags as they are.
    if (!fr.hermitian) return mates(fr, complex, a, n, list);
    for (I8 i = 0; i < n; ++i) a[i] = std::conj(a[i]);
  } else if (!fr.hermitian) {
    pairs(fr, lg + (sp - 1) * n, n, list);
  }
}

void xdocphas(const FriedelFrame& fr, I8& sp, I8 depth, C8* v, I8 n, const I8* list) {
  // The level is raised before the check, so on overflow sp stays raised and nothing is written.
  ++sp;
  if (!inside(sp, depth)) return;
  C8* a = v + (sp - 1) * n;
  for (I8 i = 0; i < n; ++i) {
    const I8 r = list[i], t = fr.type[r - 1];
    a[i] = C8();
    if (t >= 0 || fr.nsym < 1) continue;
    const I8 op = (-t - 1) % fr.nsym;
    // fmod keeps the sign of its dividend, hence the added 720: a shift of -6 gives -45 + 720 =
    // 675, which reduces to 135 degrees.
    a[i] = C8(std::fmod(180.0 * shift(fr, op, r) / TRANSLATION_UNIT + 720.0, 180.0), 0.0);
  }
}

void xtypmap(const I8* new_order, I8* type, I8 n, I8 nsym) {
  if (nsym < 1) return;
  std::vector<I8> map(static_cast<std::size_t>(n + 1));
  for (I8 i = 1; i <= n; ++i) {
    const I8 k = new_order[i - 1];
    if (k < 1 || k > n) {
      outln(" XTYPMAP: internal error no. 1." + fI(i, 6) + fI(k, 6));
      continue;
    }
    // This inverts new_order, from old number to new position. An old number that is never reached
    // keeps 0, so codes naming it end up without a mate.
    map[k] = i;
  }
  for (I8 j = 0; j < n; ++j) {
    const I8 t = type[j];
    if (std::abs(t) <= 1) continue;
    const I8 m = (std::abs(t) - 1) / nsym, q = (std::abs(t) - 1) % nsym;
    if (m < 1 || m > n) continue;
    // Sign and operator survive, only the mate changes: with nsym = 4, t = -11 (mate 2, operator
    // 2) and map[2] = 5 become -(20 + 2 + 1) = -23.
    type[j] = (t < 0 ? -1 : 1) * (nsym * map[m] + q + 1);
  }
}

}  // namespace qvx
