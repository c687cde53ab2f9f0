#include "engine/xray/search/orientation_grid.hpp"

#include <cmath>
#include <utility>

#include "engine/core/errors.hpp"

namespace qvx {

namespace {

// Values along one axis: n = trunc(steps + 1e-10) + 1, the actual step being
// the range divided by the whole number of nominal steps that fit.
struct Axis {
  I8 n = 1;
  R8 step = 0.0;
};
Axis axis(R8 range, R8 steps) {
  Axis a;
  a.n = static_cast<I8>(std::trunc(steps + 1e-10)) + 1;
  a.step = a.n > 1 ? range / static_cast<R8>(a.n - 1) : 0.0;
  return a;
}

bool word_is(std::string_view w, std::string_view key) { return w.substr(0, 4) == key; }

}  // namespace

void makthe(std::string_view action, I8& nr, I8 maxnr, std::string_view mode, bool /*self*/,
            R8& t1min, R8& t1max, R8& t2min, R8& t2max, R8& t3min, R8& t3max, R8 delta,
            R8* theta1, R8* theta2, R8* theta3, I8* n1sec, I8& n2, I8* n3sec) {
  if (t1min > t1max) std::swap(t1min, t1max);
  if (t2min > t2max) std::swap(t2min, t2max);
  if (t3min > t3max) std::swap(t3min, t3max);
  const bool store = word_is(action, "STOR");
  const bool latt = word_is(mode, "LATT");
  // Without a step every axis has the single value of its minimum.
  const bool stepped = delta > 1e-10;
  const R8 r1 = t1max - t1min, r2 = t2max - t2min, r3 = t3max - t3min;

  nr = 0;
  const Axis second = stepped ? axis(r2, r2 / delta) : Axis{};
  n2 = second.n;
  bool overflow = false;
  for (I8 s = 0; s < second.n; ++s) {
    const R8 t2 = t2min + static_cast<R8>(s) * second.step;
    Axis first, third;
    if (latt && stepped) {
      // Half of theta2 in radians, from the engine's value of pi.
      const R8 h = t2 * 0.008726646259971667;
      const R8 cs = std::fabs(std::cos(h)), sn = std::fabs(std::sin(h));
      if (cs > 1e-10) first = axis(r1, r1 / delta * cs);
      if (sn > 1e-10) third = axis(r3, r3 / delta * sn);
    } else if (stepped) {
      first = axis(r1, r1 / delta);
      third = axis(r3, r3 / delta);
    }
    if (store) {
      n1sec[s] = first.n;
      n3sec[s] = third.n;
    }
    for (I8 i3 = 0; i3 < third.n; ++i3) {
      for (I8 i1 = 0; i1 < first.n; ++i1) {
        ++nr;
        if (!store) continue;
        if (nr > maxnr) {
          if (!overflow) wrndie(-5, "MAKTHE", "NR > MAXNR fatal coding error");
          overflow = true;
          continue;
        }
        theta1[nr - 1] = t1min + static_cast<R8>(i1) * first.step;
        theta2[nr - 1] = t2;
        theta3[nr - 1] = t3min + static_cast<R8>(i3) * third.step;
      }
    }
  }
}

}  // namespace qvx
