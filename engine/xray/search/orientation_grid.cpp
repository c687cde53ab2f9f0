#include "engine/xray/search/orientation_grid.hpp"

#include <cmath>
#include <utility>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"

namespace qvx {

namespace {

// Heap bytes per orientation of a search: its three angles and its value,
// each a double sized as two heap words.
constexpr I8 ORIENTATION_BYTES = 4 * ireal8(1) * static_cast<I8>(sizeof(I8));

// Values along one axis: n = trunc(steps + 1e-10) + 1, the actual step being
// the range divided by the whole number of nominal steps that fit.
struct Axis {
  I8 n = 1;
  R8 step = 0.0;
  R8 values = 1.0;  // n as a real, also when it leaves the integer range
};
// false when the count leaves the integer range.
bool axis(R8 range, R8 steps, Axis& a) {
  a.values = std::trunc(steps + 1e-10) + 1.0;
  I8 t = 0;
  if (!r8toi8(std::trunc(steps + 1e-10), t) || !checked_add(t, 1, a.n)) return false;
  a.step = a.n > 1 ? range / static_cast<R8>(a.n - 1) : 0.0;
  return true;
}

// The first- and third-angle axes of the section at second angle t2.
bool section_axes(bool latt, R8 t2, R8 r1, R8 r3, R8 delta, Axis& first, Axis& third) {
  if (delta <= 1e-10) return true;  // without a step every axis has the single value of its minimum
  if (!latt) return axis(r1, r1 / delta, first) && axis(r3, r3 / delta, third);
  // Half of theta2 in radians, from the engine's value of pi.
  const R8 h = t2 * 0.008726646259971667;
  const R8 cs = std::fabs(std::cos(h)), sn = std::fabs(std::sin(h));
  return (cs <= 1e-10 || axis(r1, r1 / delta * cs, first)) && (sn <= 1e-10 || axis(r3, r3 / delta * sn, third));
}

// A grid that cannot be held: no orientation and no section; at_least counts
// the orientations up to the section where the sum passed the limit.
bool refuse_grid(I8& nr, I8& n2, R8 at_least) {
  nr = n2 = 0;
  dsperr("MAKTHE", "the angle limits and DELTa give at least " + count_text(at_least) +
                       " orientations, more than can be held");
  return false;
}

bool word_is(std::string_view w, std::string_view key) { return w.substr(0, 4) == key; }

}  // namespace

bool makthe(std::string_view action, I8& nr, I8 maxnr, std::string_view mode, bool /*self*/,
            R8& t1min, R8& t1max, R8& t2min, R8& t2max, R8& t3min, R8& t3max, R8 delta,
            R8* theta1, R8* theta2, R8* theta3, I8* n1sec, I8& n2, I8* n3sec) {
  if (t1min > t1max) std::swap(t1min, t1max);
  if (t2min > t2max) std::swap(t2min, t2max);
  if (t3min > t3max) std::swap(t3min, t3max);
  const bool store = word_is(action, "STOR");
  const bool latt = word_is(mode, "LATT");
  const R8 r1 = t1max - t1min, r2 = t2max - t2min, r3 = t3max - t3min;
  // Every section holds an orientation, so its count bounds the sections too.
  const I8 most = heap_limit_bytes() / ORIENTATION_BYTES;

  nr = 0;
  Axis second;
  if ((delta > 1e-10 && !axis(r2, r2 / delta, second)) || second.n > most) return refuse_grid(nr, n2, second.values);
  n2 = second.n;
  bool overflow = false;
  R8 counted = 0.0;  // the sum as a real, for the message
  for (I8 s = 0; s < second.n; ++s) {
    const R8 t2 = t2min + static_cast<R8>(s) * second.step;
    Axis first, third;
    I8 count = 0;
    const bool fits = section_axes(latt, t2, r1, r3, delta, first, third) && checked_mul(first.n, third.n, count) &&
                      checked_add(nr, count, count) && count <= most;
    counted += first.values * third.values;
    if (!fits) return refuse_grid(nr, n2, counted);
    if (store) {
      n1sec[s] = first.n;
      n3sec[s] = third.n;
      // The third angle changes slowest within a section, the first fastest.
      for (I8 i3 = 0; i3 < third.n; ++i3)
        for (I8 i1 = 0; i1 < first.n; ++i1, ++nr) {
          if (nr >= maxnr) {
            if (!overflow) wrndie(-5, "MAKTHE", "NR > MAXNR fatal coding error");
            overflow = true;
            continue;
          }
          theta1[nr] = t1min + static_cast<R8>(i1) * first.step;
          theta2[nr] = t2;
          theta3[nr] = t3min + static_cast<R8>(i3) * third.step;
        }
    }
    nr = count;
  }
  return true;
}

}  // namespace qvx
