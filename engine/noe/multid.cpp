// The multi-dimensional NOE potentials: HIGH couples the centre distances of a
// group of consecutive restraints in pairs, each pair free to satisfy either
// assignment of its bounds; 3DPO restrains the geometric mean of two
// consecutive restraints' distances against an intensity range.
//
// A group is evaluated as a whole at its first member; the other members only
// advance the counter. A group that does not lie inside the database within
// one class, or that cannot be paired, adds nothing and is reported.
#include <algorithm>
#include <cmath>
#include <span>

#include "engine/core/errors.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 SQRT2 = 1.4142135623730951;
constexpr R8 KNEE = 0.1;               // where the square-linear function turns linear
constexpr R8 SMALLEST_CORNER = 0.0001;  // corner weight when the quadratic has no positive root

// Square-linear: x^2 below the knee, then the tangent line.
R8 sqlin(R8 x) { return x < KNEE ? x * x : 0.01 + 0.2 * (x - KNEE); }
R8 sqlin_slope(R8 x) { return x < KNEE ? 2.0 * x : 0.2; }

struct Centre {
  R8 v[3] = {0.0, 0.0, 0.0};  // mean of the first set minus mean of the second
  R8 r = 0.0;
  std::span<const I8> first, second;
};

std::span<const I8> atoms(const I8* end, const I8* list, I8 a) {
  return {list + end[a - 1], static_cast<std::size_t>(end[a] - end[a - 1])};
}

// The member's first alternative, as its atom sets and their centre distance.
Centre centre_of(const NoeTable& t, I8 m) {
  Centre c;
  const I8 a = t.altend[m - 1] + 1;
  c.first = atoms(t.at1end, t.atlst1, a);
  c.second = atoms(t.at2end, t.atlst2, a);
  const R8* xyz[3] = {coord.X, coord.Y, coord.Z};
  for (int d = 0; d < 3; ++d) {
    R8 s1 = 0.0, s2 = 0.0;
    for (I8 i : c.first) s1 += xyz[d][i];
    for (I8 j : c.second) s2 += xyz[d][j];
    c.v[d] = s1 / static_cast<R8>(c.first.size()) - s2 / static_cast<R8>(c.second.size());
  }
  c.r = std::sqrt(c.v[0] * c.v[0] + c.v[1] * c.v[1] + c.v[2] * c.v[2]);
  return c;
}

void add(I8 i, R8 f, const R8* v) {
  deriv.DX[i] += f * v[0];
  deriv.DY[i] += f * v[1];
  deriv.DZ[i] += f * v[2];
}

// dE/dR spread over the atoms of a centre distance.
void centre_gradient(const Centre& c, R8 f) {
  if (c.r <= 0.0) return;
  const R8 g1 = f / (static_cast<R8>(c.first.size()) * c.r), g2 = -f / (static_cast<R8>(c.second.size()) * c.r);
  for (I8 i : c.first) add(i, g1, c.v);
  for (I8 j : c.second) add(j, g2, c.v);
}

bool single_alternative(const NoeTable& t, I8 m) { return t.altend[m] == t.altend[m - 1] + 1; }

// Members n .. n+size-1 exist, share the class of n and have one alternative each.
bool group_fits(const NoeTable& t, I8 n, I8 size) {
  if (n + size - 1 > t.count) return false;
  for (I8 m = n; m < n + size; ++m)
    if (t.noecls[m - 1] != t.noecls[n - 1]) return false;
  return true;
}

bool group_single(const NoeTable& t, I8 n, I8 size) {
  for (I8 m = n; m < n + size; ++m)
    if (!single_alternative(t, m)) return false;
  return true;
}

void runs_past() { outln(" %ENOE-ERR: multi-dimensional group runs past its class"); }
void averaging_error() { outln("%ENOE-ERR: averaging - check code"); }

// ---- HIGH -------------------------------------------------------------------------------

// A penalty with its slopes with respect to the pair's two distances.
struct Term {
  R8 v = 0.0, da = 0.0, db = 0.0;
  void scale(R8 s) { v *= s, da *= s, db *= s; }
};
Term operator+(const Term& x, const Term& y) { return {x.v + y.v, x.da + y.da, x.db + y.db}; }

// Penalty of r against [lo, hi]; the slope goes to the side `on_a` names.
Term interval(R8 r, R8 lo, R8 hi, bool on_a) {
  R8 v = 0.0, s = 0.0;
  if (r > hi) v = sqlin(r - hi), s = sqlin_slope(r - hi);
  else if (r < lo) v = sqlin(lo - r), s = -sqlin_slope(lo - r);
  return on_a ? Term{v, s, 0.0} : Term{v, 0.0, s};
}

// 1.5 times the band penalty of delta = sign * (rb - ra) against [pa, pb].
Term band(R8 delta, R8 pa, R8 pb, R8 sign) {
  R8 x = 0.0, s = 0.0;
  if (delta > pb) x = delta - pb, s = 1.0;
  else if (delta < pa) x = pa - delta, s = -1.0;
  else return {};
  const R8 v = 1.5 * sqlin(x / SQRT2), slope = 1.5 * s * sqlin_slope(x / SQRT2) / SQRT2;
  return {v, -sign * slope, sign * slope};
}

struct Scale {
  R8 c = 1.0, lambda = 1.0;
};

// The pair scale and corner weight: the plain regime, or the barrier regime
// when the difference band lies wholly on one side beyond the knee.
Scale pair_scale(R8 da, R8 la, R8 db, R8 lb, R8 pa, R8 pb, R8 barrier, I8 size) {
  const R8 w = std::fabs(la - lb) + 0.1;
  const R8 y = la < lb ? (pa > 0.0 ? pa / SQRT2 : 0.0) : (pb < 0.0 ? std::fabs(pb) / SQRT2 : 0.0);
  R8 t = 0.0, u = 0.0;
  bool wall = false;
  if (pa > 0.0 && pb > 0.0 && pa >= KNEE * SQRT2) {
    t = sqlin(pa / SQRT2), u = sqlin(std::max(0.0, db - la) / 2.0), wall = true;
  } else if (pa < 0.0 && pb < 0.0 && std::fabs(pb) >= KNEE * SQRT2) {
    t = sqlin(std::fabs(pb) / SQRT2), u = sqlin(std::max(0.0, da - lb) / 2.0), wall = true;
  }
  Scale s;
  if (!wall) {
    s.c = std::sqrt(w / ((2.0 * (y * y + 0.2 * (w - 0.1)) + 0.04) * 0.2));
    return s;
  }
  s.c = 2.0 * std::sqrt(barrier) / ((t + 2.0 * u) * static_cast<R8>(size));
  const R8 c2 = s.c * s.c, hw = sqlin(w), he = sqlin(y), sw = sqlin_slope(w);
  const R8 A = 0.002 * c2, B = c2 * (0.01 * sw + 0.2 * (he + hw)), C0 = c2 * (he + hw) * sw - w;
  const R8 disc = B * B - 4.0 * A * C0;
  s.lambda = disc < 0.0 ? SMALLEST_CORNER : (-B + std::sqrt(disc)) / (2.0 * A);
  if (!(s.lambda > 0.0)) s.lambda = SMALLEST_CORNER;
  return s;
}

struct States {
  Term one, two;
};

States pair_states(const NoeTable& t, I8 a, R8 ra, R8 rb, R8 barrier, I8 size) {
  const I8 b = a + 1;
  const R8 Da = t.noedis[a - 1], La = t.noelow[a - 1], Db = t.noedis[b - 1], Lb = t.noelow[b - 1];
  const R8 Pa = t.noehig[a - 1], Pb = t.noehig[b - 1];
  const Scale sc = pair_scale(Da, La, Db, Lb, Pa, Pb, barrier, size);
  Term a1 = interval(ra, Da, La, true), b1 = interval(rb, Db, Lb, false);
  Term a2 = interval(ra, Db, Lb, true), b2 = interval(rb, Da, La, false);
  Term band1 = band(rb - ra, Pa, Pb, 1.0), band2 = band(ra - rb, Pa, Pb, -1.0);
  // Corners: a distance beyond both candidate bounds on one side keeps only a
  // weighted share of its nearer penalty, likewise a difference beyond both.
  const R8 l = sc.lambda;
  if (ra > La && ra > Lb) (La <= Lb ? a2 : a1).scale(l);
  else if (ra < Da && ra < Db) (Db <= Da ? a2 : a1).scale(l);
  if (rb > La && rb > Lb) (La <= Lb ? b1 : b2).scale(l);
  else if (rb < Da && rb < Db) (Db <= Da ? b1 : b2).scale(l);
  const R8 edge = std::max(std::fabs(Pa), std::fabs(Pb));
  if (rb - ra > edge || ra - rb > edge) (band1.v < band2.v ? band1 : band2).scale(l);
  States s{a1 + b1 + band1, a2 + b2 + band2};
  s.one.scale(sc.c);
  s.two.scale(sc.c);
  return s;
}

void high(const NoeTable& t, I8 n, I8 k, R8& e) {
  const I8 size = inoe.clncou[k];
  if (size % 2 != 0) {  // pairs only: an odd group would reach past itself
    runs_past();
    return;
  }
  if (size < 2) return;
  if (!group_fits(t, n, size)) {
    runs_past();
    return;
  }
  if (!group_single(t, n, size)) return;
  Centre c[NOE_GROUP_MAX];
  for (I8 m = 0; m < size; ++m) {
    if (inoe.clsave[k] != AVE_CENTER) averaging_error();
    c[m] = centre_of(t, n + m);
  }
  R8 x = 0.0, y = 0.0, dx[NOE_GROUP_MAX] = {}, dy[NOE_GROUP_MAX] = {};
  for (I8 m = 0; m < size; m += 2) {
    const States s = pair_states(t, n + m, c[m].r, c[m + 1].r, noe.clbhig[k], size);
    x += s.one.v, y += s.two.v;
    dx[m] = s.one.da, dx[m + 1] = s.one.db;
    dy[m] = s.two.da, dy[m + 1] = s.two.db;
  }
  const R8 sw = noe.clscal[k] * t.noewgt[n - 1];
  e += sw * x * y;
  for (I8 m = 0; m < size; ++m) centre_gradient(c[m], sw * (y * dx[m] + x * dy[m]));
}

// ---- 3DPO ---------------------------------------------------------------------------------

// The R-6 average over the first alternative's atom pairs, no floor, and
// dR/dx of each pair through `spread`.
struct R6 {
  R8 r = 0.0;
  R8 count = 0.0;
  std::span<const I8> first, second;
};

R6 r6_of(const NoeTable& t, I8 m) {
  R6 s;
  const I8 a = t.altend[m - 1] + 1;
  s.first = atoms(t.at1end, t.atlst1, a);
  s.second = atoms(t.at2end, t.atlst2, a);
  R8 sum = 0.0;
  for (I8 i : s.first)
    for (I8 j : s.second) {
      const R8 dx = coord.X[i] - coord.X[j], dy = coord.Y[i] - coord.Y[j], dz = coord.Z[i] - coord.Z[j];
      const R8 r2 = dx * dx + dy * dy + dz * dz;
      sum += 1.0 / (r2 * r2 * r2);
    }
  s.count = static_cast<R8>(s.first.size() * s.second.size());
  s.r = std::pow(s.count / sum, 1.0 / 6.0);
  return s;
}

void r6_gradient(const R6& s, R8 f) {
  const R8 g = f * std::pow(s.r, 7.0) / s.count;
  for (I8 i : s.first)
    for (I8 j : s.second) {
      const R8 v[3] = {coord.X[i] - coord.X[j], coord.Y[i] - coord.Y[j], coord.Z[i] - coord.Z[j]};
      const R8 r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      const R8 w = g / (r2 * r2 * r2 * r2);
      add(i, w, v);
      add(j, -w, v);
    }
}

void three_d(const NoeTable& t, I8 n, I8 k, R8& e) {
  const I8 ave = inoe.clsave[k];
  if (ave != AVE_R6 && ave != AVE_CENTER) {
    averaging_error();
    return;
  }
  if (!group_single(t, n, 2)) return;
  // A lower error that would leave no upper bound is cut to a tenth of the
  // intensity, for good: the table the kernel evaluates is the database.
  R8* low = const_cast<R8*>(t.noelow);
  if (low[n - 1] >= t.noedis[n - 1]) low[n - 1] = 0.1 * t.noedis[n - 1];
  const R8 I0 = t.noedis[n - 1], em = low[n - 1], ep = t.noehig[n - 1], cal = noe.clrswi[k];
  R8 r1 = 0.0, r2 = 0.0;
  R6 s1, s2;
  Centre c1, c2;
  if (ave == AVE_R6) s1 = r6_of(t, n), s2 = r6_of(t, n + 1), r1 = s1.r, r2 = s2.r;
  else c1 = centre_of(t, n), c2 = centre_of(t, n + 1), r1 = c1.r, r2 = c2.r;
  const R8 reff = std::sqrt(r1 * r2);
  const R8 hi = std::pow((I0 - em) * cal, -1.0 / 12.0), lo = std::pow((I0 + ep) * cal, -1.0 / 12.0);
  const R8 v = reff > hi ? reff - hi : reff < lo ? reff - lo : 0.0;
  const R8 sw = t.noewgt[n - 1] * noe.clscal[k];
  e += sw * v * v;
  const R8 f1 = v * sw * std::sqrt(r2 / r1), f2 = v * sw * std::sqrt(r1 / r2);
  if (ave == AVE_R6) r6_gradient(s1, f1), r6_gradient(s2, f2);
  else centre_gradient(c1, f1), centre_gradient(c2, f2);
}

}  // namespace

void multid(I8 n, MultiGroup& g, R8& e, const NoeTable& t) {
  const I8 k = t.noecls[n - 1];
  const I8 code = inoe.clspot[k];
  if (code != POT_HIGH && code != POT_3DPO) return;
  // A group cut short by a class change ends there.
  if (g.counter > 0 && t.noecls[g.start - 1] != k) g.counter = 0;
  if (!single_alternative(t, n)) outln("%ENOE-ERR: OR not allowed in MULTID");
  const I8 size = code == POT_HIGH ? inoe.clncou[k] : 2;
  if (++g.counter == 1) {
    g.start = n;
    if (code == POT_HIGH) high(t, n, k, e);
    else if (group_fits(t, n, 2)) three_d(t, n, k, e);
    else runs_past();
    if (size <= 1) g.counter = 0;
  } else if (g.counter >= size) {
    g.counter = 0;
  }
}

}  // namespace qvx
