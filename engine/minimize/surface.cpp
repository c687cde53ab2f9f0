// SURFace: per-atom accessible or contact areas by planar sections. Atoms are
// sorted by the lower ends of their enlarged spheres so that each plane scans
// only from the first atom it can still cut up to the first atom above it;
// pairs of circles are rejected on |dx|, then |dy|, before any square root.
#include "engine/minimize/surface.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/param.hpp"
#include "engine/nonbonded/driver.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "SURFAC>";
constexpr R8 PI = 3.141592653589793;
constexpr R8 TWOPI = 6.283185307179586;
// Arc slots of one circle; a count above them marks a circle that is covered
// in the current plane.
constexpr I8 MAXARC = 15;
constexpr I8 COVERED = 10000;
// The Lennard-Jones minimum distance times these gives sigma/2 or half the
// minimum distance.
constexpr R8 SIGMA_HALF = 0.44544935907016964;
constexpr R8 VDW_HALF = 0.5;

// The section loop's state: every per-atom array in sorted order.
struct Sections {
  I8 n = 0;
  std::vector<R8> x, y, z, big, zlow, zhigh, rc2, rc, area;
  std::vector<I8> count, atom;     // arc count; selected-atom number (1-based)
  std::vector<R8> start, end;      // MAXARC arcs per circle
  std::vector<R8> sorted;          // one circle's starts while sorting
  std::vector<I8> tags;
  R8 half = 0, dz = 0, thresh = 0;
  SectionCounts counts;

  R8* starts(I8 c) { return &start[c * MAXARC]; }
  R8* ends(I8 c) { return &end[c * MAXARC]; }
};

// The circle's arcs sorted by start: sorted[0..m) with tags into its slots.
void sort_arcs(Sections& s, I8 c) {
  const I8 m = s.count[c];
  std::copy_n(s.starts(c), m, s.sorted.begin());
  sortag(s.sorted.data(), m, s.tags.data());
}

// Length of the circle's circumference (in radians) that no arc covers.
R8 exposed(Sections& s, I8 c) {
  const I8 m = s.count[c];
  if (m == 0) return TWOPI;
  sort_arcs(s, c);
  const R8* e = s.ends(c);
  R8 h = s.sorted[0], last = e[s.tags[0]];
  for (I8 k = 1; k < m; ++k) {
    const R8 a = s.sorted[k], b = e[s.tags[k]];
    if (a <= last) {
      last = std::max(last, b);
    } else {
      h += a - last;
      last = b;
    }
  }
  return h + TWOPI - last;
}

// The exposed part of the slab of thickness dz around plane h.
R8 contribution(Sections& s, I8 c, R8 h) {
  const R8 band = std::min(s.big[c] - std::abs(s.z[c] - h), s.half) + s.half;
  return band * s.big[c] * exposed(s, c);
}

// A full arc list before another arc joins: a circle that shows almost
// nothing is dropped from the plane (its little area kept); otherwise its
// arcs are merged into disjoint ones.
void compress(Sections& s, I8 c, R8 h) {
  const R8 part = contribution(s, c, h);
  s.area[c] += part;
  if (part <= s.thresh) {
    s.count[c] = COVERED;
    ++s.counts.dropped;
    return;
  }
  s.area[c] -= part;
  // exposed() left the arcs sorted in s.sorted / s.tags.
  const I8 m = s.count[c];
  R8 *st = s.starts(c), *en = s.ends(c);
  R8 ms[MAXARC], me[MAXARC];
  I8 k = 0;
  ms[0] = s.sorted[0];
  me[0] = en[s.tags[0]];
  for (I8 a = 1; a < m; ++a) {
    const R8 b = s.sorted[a], e = en[s.tags[a]];
    if (b <= me[k]) {
      me[k] = std::max(me[k], e);
      continue;
    }
    if (k + 1 == MAXARC - 2) {
      outln("0ERROR IN SURFA1 - ATOM " + fI(s.atom[c], 5) + " HAS MORE THAN " + fI(MAXARC, 3) + " CONTACTS");
      die();
    }
    ++k;
    ms[k] = b;
    me[k] = e;
  }
  const I8 merged = k + 1;
  std::copy_n(ms, merged, st);
  std::copy_n(me, merged, en);
  std::fill(st + merged, st + MAXARC, 0.0);
  s.count[c] = merged;
  ++s.counts.compressed;
}

// The arc of circle c covered by the other circle of the pair (i, j): c = j
// with sign +1, c = i with sign -1. drad2 = rc(j)^2 - rc(i)^2.
void calarc(Sections& s, I8 c, R8 sign, R8 d2, R8 drad2, R8 twod, R8 dy, R8 dx) {
  // Nearly touching or nearly nested circles can push the cosine just past 1.
  const R8 cosine = std::clamp((sign * drad2 + d2) / (s.rc[c] * twod), -1.0, 1.0);
  const R8 alpha = std::acos(cosine);
  R8 beta = std::atan2(dy, dx);
  if (sign > 0) beta += PI;
  R8 a = beta - alpha;
  if (a < 0) a += TWOPI;
  R8 b = beta + alpha;
  if (b > TWOPI) b -= TWOPI;
  if (b < 0) b += TWOPI;
  const I8 m = s.count[c];
  R8 *st = s.starts(c), *en = s.ends(c);
  if (b >= a) {
    st[m - 1] = a;
    en[m - 1] = b;
    return;
  }
  // The arc runs through angle 0: [a, 2 pi] and [0, b].
  st[m - 1] = a;
  en[m - 1] = TWOPI;
  st[m] = 0.0;
  en[m] = b;
  s.count[c] = m + 1;
}

// Makes room for one more arc of circle c (compressing a full list first).
void raise(Sections& s, I8 c, R8 h) {
  if (s.count[c] == MAXARC - 1 || s.count[c] == MAXARC) compress(s, c, h);
  ++s.count[c];
}

void pair(Sections& s, I8 i, I8 j, R8 h) {
  const R8 dx = s.x[j] - s.x[i];
  const R8 rsum = s.rc[i] + s.rc[j];
  if (std::abs(dx) >= rsum) return;
  const R8 dy = s.y[j] - s.y[i];
  if (std::abs(dy) >= rsum) return;
  const R8 d2 = dx * dx + dy * dy;
  const R8 d = std::sqrt(d2);
  if (d >= rsum) return;
  raise(s, i, h);
  raise(s, j, h);
  if (d > std::abs(s.rc[j] - s.rc[i])) {
    const R8 drad2 = s.rc2[j] - s.rc2[i];
    if (s.count[j] <= MAXARC) calarc(s, j, 1.0, d2, drad2, 2 * d, dy, dx);
    if (s.count[i] <= MAXARC) calarc(s, i, -1.0, d2, drad2, 2 * d, dy, dx);
  } else if (s.rc[j] - s.rc[i] > 0) {
    s.count[i] = COVERED;
    --s.count[j];
  } else {
    s.count[j] = COVERED;
    --s.count[i];
  }
}

// Sorted copies of the spheres, shifted so that the lowest sphere touches 0.
void prepare(Sections& s, I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 rh2o,
             std::vector<I8>& pos) {
  std::vector<R8> low(n);
  for (I8 i = 0; i < n; ++i) low[i] = z[i] - r[i];
  std::vector<I8> tag(n);
  sortag(low.data(), n, tag.data());
  s.n = n;
  for (auto* v : {&s.x, &s.y, &s.z, &s.big, &s.zlow, &s.zhigh, &s.rc2, &s.rc, &s.area}) v->assign(n, 0.0);
  s.count.assign(n, 0);
  s.atom.assign(n, 0);
  s.start.assign(n * MAXARC, 0.0);
  s.end.assign(n * MAXARC, 0.0);
  s.sorted.assign(MAXARC, 0.0);
  s.tags.assign(MAXARC, 0);
  pos.assign(n, 0);
  const R8 shift = rh2o - low[0];
  for (I8 k = 0; k < n; ++k) {
    const I8 i = tag[k];
    pos[i] = k;
    s.atom[k] = i + 1;
    s.x[k] = x[i];
    s.y[k] = y[i];
    s.z[k] = z[i] + shift;
    s.big[k] = r[i] + rh2o;
    s.zlow[k] = s.z[k] - s.big[k];
    s.zhigh[k] = s.z[k] + s.big[k];
  }
}

// One plane: the circles it cuts, their covered arcs, their exposed areas.
void plane(Sections& s, R8 h, I8& scan, std::vector<I8>& list) {
  list.clear();
  bool moving = true;
  for (I8 k = scan; k < s.n; ++k) {
    if (h < s.zhigh[k]) {
      if (h <= s.zlow[k]) break;
      list.push_back(k);
      s.count[k] = 0;
      std::fill(s.starts(k), s.starts(k) + MAXARC, 0.0);
      const R8 dzk = h - s.z[k];
      s.rc2[k] = s.big[k] * s.big[k] - dzk * dzk;
      s.rc[k] = std::sqrt(s.rc2[k]);
    }
    if (moving) {
      if (s.zhigh[k] <= h + s.dz) scan = k + 1;
      else moving = false;
    }
  }
  const std::size_t m = list.size();
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = a + 1; b < m; ++b) pair(s, list[a], list[b], h);
  for (I8 c : list)
    if (s.count[c] <= MAXARC) s.area[c] += contribution(s, c, h);
}

// Unset coordinates are not positions: such atoms are left out of the
// computation (area 0, shielding nothing). Returns how many were left out.
I8 drop_unset(I8* flags) {
  I8 dropped = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (flags[i - 1] == 1 && !initia(i, coord.X, coord.Y, coord.Z)) {
      flags[i - 1] = 0;
      ++dropped;
    }
  return dropped;
}

R8 radius(I8 atom, bool sigma) {
  const I8 c = imtf.CHEMIDX[atom];
  if (c < 1 || c > MAXCN) return 0.0;
  return para.LJRMIN[ljx(c, c)] * (sigma ? SIGMA_HALF : VDW_HALF);
}

struct Settings {
  bool contact = false;
  Name4 radius;
  R8 rh2o = 1.6;
  R8 accuracy = 0.05;
};

void read_block(I8* flags, I8& nsel, Settings& o) {
  run_bare_block(PROMPT, [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-surface");
    } else if (wd4("SELE")) {
      selcta(flags, nsel, coord.X, coord.Y, coord.Z, true);
    } else if (wd4("MODE")) {
      Name4 w;
      nexta4("MODE=", w);
      if (w.view() == "CONT") o.contact = true;
      else if (w.view() == "ACCE") o.contact = false;
      else dsperr("SURFAC", "unknown value for MODE.");
    } else if (wd4("RADI")) {
      nexta4("RADIus", o.radius);
      if (o.radius.view() != "VDW " && o.radius.view() != "SIGM") dsperr("SURFAC", "unknown value for RADIus.");
    } else if (wd4("RH2O")) {
      nextf("RH2O=", o.rh2o);
    } else if (wd4("ACCU")) {
      R8 v = o.accuracy;
      nextf("ACCUracy=", v);
      // No spacing at 0 or below: no planes, or an endless stack of them.
      if (lcomnd.qerror) return true;
      if (v > 0) o.accuracy = v;
      else dsperr("SURFAC", "ACCUracy must be above 0.");
    } else {
      return false;
    }
    return true;
  });
}

void print_counts(const Settings& o, const SectionCounts& c) {
  if (!wrn_above(4)) return;
  outln(o.contact ? " SURFAC: CONTact area" : " SURFAC: ACCEssible surface area");
  outln(ffmt("(A,F5.2,A,F6.2,/,A,F6.2,A,I5,/,A,I6,A,I6)",
             {std::string_view(" SURFAC: ACCUracy="), o.accuracy, std::string_view(" RH2O="), o.rh2o,
              std::string_view("         Z-grid="), c.spacing, std::string_view(" number-of-Z-sections="), c.planes,
              std::string_view("         measures-of-arc="), c.dropped, std::string_view(" and"), c.compressed}));
}

}  // namespace

void sortag(R8* v, I8 n, I8* tag) {
  for (I8 i = 0; i < n; ++i) tag[i] = i;
  const auto swap = [&](I8 a, I8 b) {
    std::swap(v[a], v[b]);
    std::swap(tag[a], tag[b]);
  };
  std::vector<std::pair<I8, I8>> pending;
  I8 lo = 0, hi = n - 1;
  for (;;) {
    while (hi > lo) {
      const I8 mid = lo + (hi - lo) / 2;
      if (v[mid] < v[lo]) swap(lo, mid);
      if (v[hi] < v[lo]) swap(lo, hi);
      if (v[hi] < v[mid]) swap(mid, hi);
      if (hi - lo < 3) break;  // three or fewer values: ordered now
      const R8 p = v[mid];
      I8 i = lo, j = hi;
      while (i <= j) {
        while (v[i] < p) ++i;
        while (p < v[j]) --j;
        if (i <= j) swap(i++, j--);
      }
      // The larger part waits; the smaller is sorted first.
      if (j - lo < hi - i) {
        pending.emplace_back(i, hi);
        hi = j;
      } else {
        pending.emplace_back(lo, j);
        lo = i;
      }
    }
    if (pending.empty()) return;
    std::tie(lo, hi) = pending.back();
    pending.pop_back();
  }
}

SectionCounts surfa2(I8 n, const R8* x, const R8* y, const R8* z, const R8* r, R8 accuracy, R8 rh2o, R8* area,
                     bool contact) {
  if (n < 1) return {};
  Sections s;
  std::vector<I8> pos;
  prepare(s, n, x, y, z, r, rh2o, pos);
  const R8 rmin = std::min(*std::min_element(r, r + n), 10000.0);
  R8 top = 0.0;
  for (I8 k = 0; k < n; ++k) top = std::max(top, s.zhigh[k]);
  s.half = (rh2o + rmin) * accuracy;
  s.dz = 2 * s.half;
  s.thresh = 0.01 * s.dz;
  const R8 ratio = top / s.dz;
  // A spacing so fine that the count leaves the integers would not end either.
  s.counts.planes = ratio >= 1 ? static_cast<I8>(std::min(ratio, 9.0e18)) : 0;
  s.counts.spacing = s.dz;
  std::vector<I8> list;
  I8 scan = 0;
  R8 h = 0.0;
  for (I8 k = 1; k <= s.counts.planes; ++k) {
    h += s.dz;
    plane(s, h, scan, list);
  }
  for (I8 i = 0; i < n; ++i) {
    const I8 k = pos[i];
    R8 a = s.area[k];
    if (contact) a = s.big[k] > 0 ? a * (r[i] / s.big[k]) * (r[i] / s.big[k]) : 0.0;
    area[i] = a;
  }
  return s.counts;
}

void surfa1(I8* flags, R8* radii, R8* x, R8* y, R8* z) {
  const I8 natom = imtf.NATOM;
  std::fill(flags, flags + natom, I8{1});
  I8 nsel = natom;
  Settings o;
  o.radius.set("SIGM");
  read_block(flags, nsel, o);
  if (nsel < 1) return;
  if (lbnd.QLJUPD) {
    lbnd.QLJUPD = 0;
    nbupda();
  }
  if (const I8 unset = drop_unset(flags); unset > 0)
    outln(" %SURFAC-WRN: " + std::to_string(unset) + " selected atoms with unset coordinates left out (area 0)");
  const bool sigma = o.radius.view() == "SIGM";
  I8 n = 0;
  for (I8 i = 1; i <= natom; ++i) {
    if (flags[i - 1] != 1) continue;
    x[n] = coord.X[i];
    y[n] = coord.Y[i];
    z[n] = coord.Z[i];
    radii[n] = radius(i, sigma);
    ++n;
  }
  if (wrn_above(4))
    outln(sigma ? " SURFAC: half the sigma value being used for atomic radii."
                : " SURFAC: half the vdw value being used for atomic radii.");
  std::vector<R8> area(std::max<I8>(n, 1), 0.0);
  if (n > 0) print_counts(o, surfa2(n, x, y, z, radii, o.accuracy, o.rh2o, area.data(), o.contact));
  I8 k = 0;
  for (I8 i = 1; i <= natom; ++i) cnstd.RMSD[i] = flags[i - 1] == 1 ? area[k++] : 0.0;
}

void surfac() {
  const I8 n = std::max<I8>(imtf.NATOM, 1);
  I8 flags = allhp(integ4(n));
  I8 radii = allhp(ireal8(n));
  I8 x = allhp(ireal8(n)), y = allhp(ireal8(n)), z = allhp(ireal8(n));
  surfa1(hp<I8>(flags), hp<R8>(radii), hp<R8>(x), hp<R8>(y), hp<R8>(z));
  frehp(z, ireal8(n));
  frehp(y, ireal8(n));
  frehp(x, ireal8(n));
  frehp(radii, ireal8(n));
  frehp(flags, integ4(n));
}

}  // namespace qvx
