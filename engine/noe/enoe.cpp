// The NOE energy term: effective distances of ambiguous restraints under R-6,
// R-3, SUM and CENTer averaging with ensemble weights, running and time
// averages, the BIHA, SQUA, SOFT and SYMM potentials, and the gradient.
//
// Each atom pair's distance and inverse power are computed once: the first
// pass leaves the pair's gradient factor in the work arrays, the second only
// scales and distributes it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/noe/energy.hpp"
#include "engine/noe/noe.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 FLOOR = 1.0e-10;         // smallest distance and squared distance used
constexpr R8 BOLTZMANN_HALF = 0.0009935955;  // kcal/mol/K, half the gas constant
constexpr R8 TIME_AVERAGE_POWER = 4.0;

R8 ipow(R8 x, I8 p) {
  if (p < 0) return 1.0 / ipow(x, -p);
  R8 r = 1.0;
  for (; p > 0; p >>= 1, x *= x)
    if (p & 1) r *= x;
  return r;
}

// x^e, by multiplications when e is a whole number of moderate size (the
// usual exponents). Exponents are reals so that sums of integer settings,
// whatever their values, cannot overflow.
R8 rpow(R8 x, R8 e) {
  if (e == std::trunc(e) && std::fabs(e) <= 64.0) return ipow(x, static_cast<I8>(e));
  return std::pow(x, e);
}

struct Vec {
  R8 x = 0.0, y = 0.0, z = 0.0;
};
Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(R8 s, const Vec& a) { return {s * a.x, s * a.y, s * a.z}; }
R8 norm2(const Vec& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }
Vec at(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }
void add_gradient(I8 i, const Vec& g) {
  deriv.DX[i] += g.x;
  deriv.DY[i] += g.y;
  deriv.DZ[i] += g.z;
}

struct Set {
  const I8* atoms;
  I8 size;
};
struct Pair {
  Set first, second;
};
Pair alternative(const NoeTable& t, I8 a) {
  return {{t.atlst1 + t.at1end[a - 1], t.at1end[a] - t.at1end[a - 1]},
          {t.atlst2 + t.at2end[a - 1], t.at2end[a] - t.at2end[a - 1]}};
}
Vec centre(const Set& s) {
  Vec c;
  for (I8 k = 0; k < s.size; ++k) {
    const Vec p = at(s.atoms[k]);
    c = {c.x + p.x, c.y + p.y, c.z + p.z};
  }
  return (1.0 / static_cast<R8>(s.size)) * c;
}

struct Work {
  R8 *x, *y, *z;
  void put(I8 s, const Vec& v) { x[s] = v.x, y[s] = v.y, z[s] = v.z; }
  Vec get(I8 s) const { return {x[s], y[s], z[s]}; }
  void scale(I8 from, I8 to, R8 f) {
    for (I8 s = from; s < to; ++s) x[s] *= f, y[s] *= f, z[s] *= f;
  }
};

// The word-valued settings of each class and of ANALyse, read once per call.
struct Words {
  bool running[NOECMX + 1], timed[NOECMX + 1], kept[NOECMX + 1], conservative[NOECMX + 1];
  bool report_running, report_timed, ensemble;
};
Words words;

void read_words() {
  for (I8 k = 1; k <= NOECMX; ++k) {
    words.running[k] = !(cnoe.clrave[k] == Name4("OFF"));
    words.timed[k] = !(cnoe.cltave[k] == Name4("OFF"));
    words.kept[k] = cnoe.cltave[k] == Name4("STAT");
    words.conservative[k] = cnoe.clforc[k] == Name4("CONS");
  }
  words.report_running = cnoe.anamod == Name4("RAVE");
  words.report_timed = cnoe.anamod == Name4("TAVE");
  words.ensemble = cnoe.enstat == Name4("ON");
}

// The effective distance of one restraint with the factor that turns dE/dR
// into the scale of its stored gradient factors.
struct Effective {
  R8 r = 0.0;
  R8 factor = 1.0;
  bool direct = false;  // one pair of single atoms: the gradient needs no work slots
  I8 i = 0, j = 0;
  R8 current = 0.0;     // the direct case's current distance
  bool valid = true;    // false when the ensemble weights leave no atom pair
};

Effective averaged_pairs(const NoeTable& t, I8 first, I8 last, I8 k, Work& w) {
  const I8 ave = inoe.clsave[k];
  const R8 p = ave == AVE_R6 ? 6.0 : ave == AVE_R3 ? 3.0 : noe.clavex[k];
  const R8 q = noe.clorxp[k];
  const bool sum = ave == AVE_SUM;
  const R8 mono = static_cast<R8>(inoe.clmono[k]);
  const bool ens = words.ensemble;
  const I8 nalt = last - first + 1;
  const bool plain_sum = sum && nalt > 1 && p == q;  // sums of the alternatives need no root
  I8 slot = 0;
  R8 total = 0.0;
  Effective eff;
  for (I8 a = first; a <= last; ++a) {
    const Pair pr = alternative(t, a);
    const I8 start = slot;
    R8 s = 0.0, wsum = 0.0;
    for (I8 ii = 0; ii < pr.first.size; ++ii) {
      const I8 i = pr.first.atoms[ii];
      for (I8 jj = 0; jj < pr.second.size; ++jj) {
        const I8 j = pr.second.atoms[jj];
        const R8 wt = ens ? ensble(i, j) : 1.0;
        if (wt < 0.0) {
          w.put(slot++, {});
          continue;
        }
        const Vec v = at(i) - at(j);
        const R8 r2 = std::max(norm2(v), FLOOR);
        const R8 rp = ave == AVE_R6 ? 1.0 / (r2 * r2 * r2) : ave == AVE_R3 ? 1.0 / (r2 * std::sqrt(r2))
                                                                           : rpow(std::sqrt(r2), -p);
        s += wt * rp;
        wsum += wt;
        // The weight stays in the factor so that the gradient is the energy's
        // derivative also under occupancy refinement.
        w.put(slot++, (wt * rp / r2) * v);
      }
    }
    const R8 den = sum ? mono : wsum;
    if (den <= 0.0 || s <= 0.0) {  // no pair left: the alternative holds no distance
      w.scale(start, slot, 0.0);
      continue;
    }
    const R8 ra = std::max(FLOOR, std::pow(s / den, -1.0 / p));
    if (nalt == 1) {
      w.scale(start, slot, 1.0 / den);
      eff.r = ra;
      eff.factor = rpow(ra, p + 1.0);
      return eff;
    }
    if (plain_sum) {
      w.scale(start, slot, 1.0 / den);
      total += std::max(FLOOR, s / den);
    } else {
      if (p != q) w.scale(start, slot, rpow(ra, p - q) / den);
      else w.scale(start, slot, 1.0 / den);
      total += rpow(ra, -q);
    }
  }
  if (total <= 0.0) {
    eff.valid = false;
    return eff;
  }
  eff.r = std::max(FLOOR, std::pow(total, -1.0 / q));
  eff.factor = eff.r / total;
  return eff;
}

Effective centred(const NoeTable& t, I8 first, I8 last, I8 k, Work& w) {
  const R8 q = noe.clorxp[k];
  const I8 nalt = last - first + 1;
  R8 total = 0.0;
  Effective eff;
  for (I8 a = first; a <= last; ++a) {
    const Pair pr = alternative(t, a);
    const Vec v = centre(pr.first) - centre(pr.second);
    const R8 ra = std::max(FLOOR, std::sqrt(norm2(v)));
    const R8 s = nalt > 1 ? rpow(ra, -q - 1.0) : 1.0;
    w.put(a - first, (s / (static_cast<R8>(pr.first.size) * ra)) * v);
    w.put(nalt + a - first, (s / (static_cast<R8>(pr.second.size) * ra)) * v);
    total += rpow(ra, -q);
    eff.r = ra;
  }
  if (nalt > 1) {
    eff.r = std::max(FLOOR, std::pow(total, -1.0 / q));
    eff.factor = eff.r / total;
  }
  return eff;
}

Effective effective(const NoeTable& t, I8 n, I8 k, Work& w) {
  const I8 first = t.altend[n - 1] + 1, last = t.altend[n];
  if (first == last) {
    const Pair pr = alternative(t, first);
    if (pr.first.size == 1 && pr.second.size == 1) {
      Effective eff;
      eff.direct = true;
      eff.i = pr.first.atoms[0];
      eff.j = pr.second.atoms[0];
      eff.current = std::sqrt(std::max(norm2(at(eff.i) - at(eff.j)), FLOOR));
      eff.r = eff.current;
      return eff;
    }
  }
  if (inoe.clsave[k] == AVE_CENTER) return centred(t, first, last, k, w);
  return averaged_pairs(t, first, last, k, w);
}

// Running and time averages: advanced in energy mode, reported in analysis
// mode as ANALyse asks.
void averages(const NoeTable& t, I8 n, I8 k, bool analysis, Effective& eff) {
  const I8 m = n - 1;
  const bool running = words.running[k], timed = words.timed[k];
  if (analysis) {
    if (running && words.report_running) eff.r = t.noerav[m];
    if (timed && words.report_timed) eff.r = t.noetav[m];
    return;
  }
  if (running) {
    const R8 p = static_cast<R8>(inoe.clraex[k]);
    const R8 steps = static_cast<R8>(t.noenav[m]);
    t.noerav[m] = std::pow((steps * rpow(t.noerav[m], -p) + rpow(eff.r, -p)) / (steps + 1.0), -1.0 / p);
    ++t.noenav[m];
  }
  if (timed) {
    const R8 p = static_cast<R8>(inoe.cltaex[k]);
    const R8 tau = static_cast<R8>(inoe.cltau[k]);
    const R8 rt = std::pow(rpow(eff.r, -p) / tau + std::exp(-1.0 / tau) * rpow(t.noetav[m], -p), -1.0 / p);
    if (words.conservative[k]) eff.factor *= std::pow(rt / eff.r, TIME_AVERAGE_POWER) / tau;
    if (!words.kept[k]) t.noetav[m] = rt;
    eff.r = rt;
  }
}

struct Potential {
  R8 e = 0.0, de = 0.0;  // energy and dE/dR
  R8 delta = 0.0;        // signed violation
  R8 k = 0.0;            // force constant after the CEILing
};

// Square well of exponent m with the switch to the soft asymptote above s
// (and, for SOFT, below -s'). The lower branch mirrors the upper one in
// u = |delta|, so that its energy rises and its force restores below the
// bound as above it, tending to the slope MASY; both branches meet the well
// at the switch with its value and slope.
Potential square_well(I8 k, R8 delta, R8 kc, bool soft) {
  Potential v{.delta = delta, .k = kc};
  const R8 m = static_cast<R8>(inoe.clsqex[k]), mr = m;
  const R8 s = noe.clrswi[k], sl = noe.clmrsw[k];
  if (!soft || (delta <= s && delta >= -sl)) {
    v.e = kc * rpow(delta, m);
    v.de = mr * kc * rpow(delta, m - 1.0);
  } else if (delta > s) {
    const R8 p = static_cast<R8>(inoe.clsoex[k]), pr = p, A = noe.clasym[k];
    const R8 b = (A * rpow(s, p + 1.0) - mr * rpow(s, m + p)) / pr;
    const R8 a = (1.0 + mr / pr) * rpow(s, m) - (1.0 + 1.0 / pr) * A * s;
    v.e = kc * (a + b * rpow(delta, -p) + A * delta);
    v.de = kc * (A - pr * b * rpow(delta, -p - 1.0));
  } else {
    const R8 p = static_cast<R8>(inoe.clmsoe[k]), pr = p, A = noe.clmasy[k], u = -delta;
    const R8 b = (A * rpow(sl, p + 1.0) - mr * rpow(sl, m + p)) / pr;
    const R8 a = (1.0 + mr / pr) * rpow(sl, m) - (1.0 + 1.0 / pr) * A * sl;
    v.e = kc * (a + b * rpow(u, -p) + A * u);
    v.de = -kc * (A - pr * b * rpow(u, -p - 1.0));  // dE/dR = -dE/du
  }
  return v;
}

R8 square_constant(I8 k, R8 weight) { return std::min(noe.noecei, noe.clscal[k] * noe.clsqco[k] * weight); }

// The square-well violation of x against the bounds d + u and d - l.
R8 well_violation(I8 k, R8 x, R8 d, R8 dminus, R8 dplus) {
  const R8 u = std::max(0.0, dplus - noe.clsqof[k]);
  const R8 l = std::max(0.0, dminus - noe.clsqmo[k]);
  return std::max(0.0, x - (d + u)) + std::min(0.0, x - (d - l));
}

Potential potential(I8 k, R8 r, R8 d, R8 dminus, R8 dplus, R8 weight) {
  switch (inoe.clspot[k]) {
    case POT_SQUA:
    case POT_SOFT:
      return square_well(k, well_violation(k, r, d, dminus, dplus), square_constant(k, weight),
                         inoe.clspot[k] == POT_SOFT);
    default: {
      const R8 e = r <= d ? dminus : dplus;
      Potential v;
      v.k = std::min(noe.noecei, std::fabs(BOLTZMANN_HALF * noe.noetmp * noe.clscal[k] * weight / (e * e)));
      v.delta = r - d;
      v.e = v.k * v.delta * v.delta;
      v.de = 2.0 * v.k * v.delta;
      return v;
    }
  }
}

void distribute(const NoeTable& t, I8 n, I8 k, const Effective& eff, R8 f, const Work& w) {
  if (eff.direct) {
    const Vec g = (f / eff.current) * (at(eff.i) - at(eff.j));
    add_gradient(eff.i, g);
    add_gradient(eff.j, -1.0 * g);
    return;
  }
  const I8 first = t.altend[n - 1] + 1, last = t.altend[n];
  if (inoe.clsave[k] == AVE_CENTER) {
    const I8 nalt = last - first + 1;
    for (I8 a = first; a <= last; ++a) {
      const Pair pr = alternative(t, a);
      const Vec g1 = f * w.get(a - first), g2 = -f * w.get(nalt + a - first);
      for (I8 ii = 0; ii < pr.first.size; ++ii) add_gradient(pr.first.atoms[ii], g1);
      for (I8 jj = 0; jj < pr.second.size; ++jj) add_gradient(pr.second.atoms[jj], g2);
    }
    return;
  }
  I8 slot = 0;
  for (I8 a = first; a <= last; ++a) {
    const Pair pr = alternative(t, a);
    for (I8 ii = 0; ii < pr.first.size; ++ii)
      for (I8 jj = 0; jj < pr.second.size; ++jj) {
        const Vec g = f * w.get(slot++);
        add_gradient(pr.first.atoms[ii], g);
        add_gradient(pr.second.atoms[jj], -1.0 * g);
      }
  }
}

void analysis_values(R8 geom, R8 e, R8 d, R8 k, R8 deviation) {
  pickc.GEOM = geom;
  pickc.ENER = e;
  pickc.EQUI = d;
  pickc.CONS = k;
  pickc.DELT = deviation;
}

// Whether the last "ANAL" call found a distance.
bool analysed_distance = true;

// Database restraints already reported as holding no distance; forgotten when
// the database changes.
std::vector<bool> reported_without_distance;

std::string atom_name(I8 i) {
  return std::string(cmtf.SEGID[i].trimmed()) + " " + std::string(cmtf.RESID[i].trimmed()) + " " +
         std::string(cmtf.RESNAME[i].trimmed()) + " " + std::string(cmtf.NAME[i].trimmed());
}

void report_without_distance(const NoeTable& t, I8 n) {
  std::vector<bool>& seen = reported_without_distance;
  if (seen.size() < static_cast<std::size_t>(t.count)) seen.resize(static_cast<std::size_t>(t.count));
  if (seen[static_cast<std::size_t>(n - 1)]) return;
  seen[static_cast<std::size_t>(n - 1)] = true;
  const Pair pr = alternative(t, t.altend[n - 1] + 1);
  outln(" %ENOE-WRN: restraint " + std::to_string(n) + " (peak " + std::to_string(hp<I8>(inoe.noepek)[n - 1]) +
        "; " + atom_name(pr.first.atoms[0]) + " to " + atom_name(pr.second.atoms[0]) +
        "): the ensemble weights leave out all its atom pairs, so it adds no energy and the listings leave it out");
}

R8 single(const NoeTable& t, I8 n, bool analysis, Work& w) {
  const I8 k = t.noecls[n - 1];
  Effective eff = effective(t, n, k, w);
  if (!eff.valid) {
    if (t.database) report_without_distance(t, n);
    if (analysis) {
      analysed_distance = false;
      analysis_values(0.0, 0.0, t.noedis[n - 1], 0.0, 0.0);
    }
    return 0.0;
  }
  averages(t, n, k, analysis, eff);
  const I8 m = n - 1;
  const Potential v = potential(k, eff.r, t.noedis[m], t.noelow[m], t.noehig[m], t.noewgt[m]);
  distribute(t, n, k, eff, v.de * eff.factor, w);
  if (analysis) analysis_values(eff.r, v.e, t.noedis[m], v.k, -v.delta);
  return v.e;
}

// ---- SYMM: the difference of two consecutive restraints' distances --------------------

struct Member {
  Pair pr;
  Vec v;
  R8 r;
};
Member member(const NoeTable& t, I8 n) {
  Member mb{alternative(t, t.altend[n - 1] + 1), {}, 0.0};
  if (mb.pr.first.size == 1 && mb.pr.second.size == 1) mb.v = at(mb.pr.first.atoms[0]) - at(mb.pr.second.atoms[0]);
  else mb.v = centre(mb.pr.first) - centre(mb.pr.second);
  mb.r = std::max(FLOOR, std::sqrt(norm2(mb.v)));
  return mb;
}
void member_gradient(const Member& mb, R8 f) {
  const R8 F = static_cast<R8>(mb.pr.first.size), G = static_cast<R8>(mb.pr.second.size);
  const Vec g1 = (f / (F * mb.r)) * mb.v, g2 = (-f / (G * mb.r)) * mb.v;
  for (I8 ii = 0; ii < mb.pr.first.size; ++ii) add_gradient(mb.pr.first.atoms[ii], g1);
  for (I8 jj = 0; jj < mb.pr.second.size; ++jj) add_gradient(mb.pr.second.atoms[jj], g2);
}

R8 symmetric_pair(const NoeTable& t, I8 n, bool analysis) {
  const I8 k = t.noecls[n - 1], m = n - 1;
  const Member a = member(t, n), b = member(t, n + 1);
  const R8 D = a.r - b.r, d = t.noedis[m];
  const R8 delta = well_violation(k, D - d, 0.0, t.noelow[m], t.noehig[m]);
  const R8 kc = square_constant(k, t.noewgt[m]);
  Potential v;
  if (std::fabs(delta) <= noe.clrswi[k]) v = square_well(k, delta, kc, false);
  else {
    const R8 mm = static_cast<R8>(inoe.clsqex[k]), p = static_cast<R8>(inoe.clsoex[k]);
    const R8 mr = mm, pr = p, A = noe.clasym[k], s = noe.clrswi[k];
    const R8 u = std::fabs(delta);
    const R8 bb = (A * rpow(s, p + 1.0) - mr * rpow(s, mm + p)) / pr;
    v.e = kc * ((1.0 + mr / pr) * rpow(s, mm) - (1.0 + 1.0 / pr) * A * s + A * u + bb * rpow(u, -p));
    v.de = kc * (delta < 0.0 ? -1.0 : 1.0) * (A - pr * bb * rpow(u, -p - 1.0));
  }
  member_gradient(a, v.de);
  member_gradient(b, -v.de);
  if (analysis) analysis_values(D, v.e, d, kc, -delta);
  return v.e;
}

bool pairs_with_next(const NoeTable& t, I8 n) { return n + 1 <= t.count && inoe.clspot[t.noecls[n]] == POT_SYMM; }

void symmetry_error() { wrndie(-5, "NOE", "error in SYMMETRY potential, check NOE table"); }

bool multi_dimensional(I8 code) { return code == POT_HIGH || code == POT_3DPO; }

// HIGH and 3DPO leave only their energy for the analysis record: no single
// distance, constant or deviation belongs to one member.
void multi_dimensional_analysis(R8 e, R8 d) { analysis_values(0.0, e, d, 0.0, 0.0); }

}  // namespace

NoeTable noe_table() {
  const Inoe& d = inoe;
  NoeTable t;
  t.count = d.noenum;
  if (d.noemax == 0) return t;
  t.altend = hp<I8>(d.altend), t.at1end = hp<I8>(d.at1end), t.atlst1 = hp<I8>(d.atlst1);
  t.at2end = hp<I8>(d.at2end), t.atlst2 = hp<I8>(d.atlst2), t.noecls = hp<I8>(d.noecls);
  t.noetav = hp<R8>(d.noetav), t.noerav = hp<R8>(d.noerav), t.noenav = hp<I8>(d.noenav);
  t.noedis = hp<R8>(d.noedis), t.noelow = hp<R8>(d.noelow), t.noehig = hp<R8>(d.noehig);
  t.noewgt = hp<R8>(d.noewgt), t.noecvp = hp<I8>(d.noecvp);
  t.database = true;
  return t;
}

I8 noe_work_size(const NoeTable& t) {
  I8 most = 1;
  for (I8 n = 1; n <= t.count; ++n) {
    const I8 first = t.altend[n - 1] + 1, last = t.altend[n];
    I8 pairs = 0;
    for (I8 a = first; a <= last; ++a) {
      const Pair pr = alternative(t, a);
      pairs += pr.first.size * pr.second.size;
    }
    most = std::max({most, pairs, 2 * (last - first + 1)});
  }
  return most;
}

R8 ensble(I8 i, I8 j) {
  const Name4 &si = cmtf.SEGID[i], &sj = cmtf.SEGID[j];
  const R8 q = std::min(coord.Q[i], coord.Q[j]);
  R8 w = si == sj ? q : -1.0;
  if (!(si == sj) && cnoe.enmode == Name4("DIME"))
    for (I8 m = 1; m <= inoe.ndimer; ++m)
      if ((cnoe.dimsg1[m] == si && cnoe.dimsg2[m] == sj) || (cnoe.dimsg1[m] == sj && cnoe.dimsg2[m] == si)) w = q;
  if (!lnoe.occref && w >= 0.0) w = 1.0;
  return w;
}

void enoe2(R8& e, std::string_view mode, I8 n, R8* wx, R8* wy, R8* wz, const NoeTable& t) {
  e = 0.0;
  read_words();
  Work w{wx, wy, wz};
  MultiGroup group;
  if (mode == "ANAL") {
    analysed_distance = true;
    if (n < 1 || n > t.count) return;
    const I8 code = inoe.clspot[t.noecls[n - 1]];
    if (multi_dimensional(code)) {
      multid(n, group, e, t);
      multi_dimensional_analysis(e, t.noedis[n - 1]);
    } else if (code != POT_SYMM) e = single(t, n, true, w);
    else if (pairs_with_next(t, n)) e = symmetric_pair(t, n, true);
    else symmetry_error();
    return;
  }
  bool opens_pair = true;
  for (I8 r = 1; r <= t.count; ++r) {
    if (t.noecvp[r - 1] == inoe.cvtest) continue;  // the test set
    const I8 code = inoe.clspot[t.noecls[r - 1]];
    if (multi_dimensional(code)) {
      multid(r, group, e, t);
      continue;
    }
    if (code != POT_SYMM) {
      e += single(t, r, false, w);
      continue;
    }
    if (!opens_pair) {  // the second member of a pair evaluated at the first
      opens_pair = true;
      continue;
    }
    opens_pair = false;
    if (pairs_with_next(t, r)) e += symmetric_pair(t, r, false);
    else symmetry_error();
  }
}

// ---- the work arrays, kept between calls ---------------------------------------------------

namespace {

struct Kept {
  I8 px = 0, py = 0, pz = 0, size = 0;
  // The database the size was found for: appending, resetting or
  // reallocating it changes one of these.
  I8 altend = -1, count = -1, alternatives = -1;
  I8 need = 0;
};
Kept kept;

void free_arrays() {
  if (kept.size == 0) return;
  frehp(kept.pz, ireal8(kept.size));
  frehp(kept.py, ireal8(kept.size));
  frehp(kept.px, ireal8(kept.size));
  kept.px = kept.py = kept.pz = kept.size = 0;
}

void ensure_work(const NoeTable& t) {
  if (kept.altend != inoe.altend || kept.count != inoe.noenum || kept.alternatives != inoe.noealt) {
    kept.need = noe_work_size(t);
    reported_without_distance.clear();
    kept.altend = inoe.altend, kept.count = inoe.noenum, kept.alternatives = inoe.noealt;
  }
  if (kept.need <= kept.size) return;
  free_arrays();
  const BlockGrowth xyz[3] = {{-1, ireal8(kept.need)}, {-1, ireal8(kept.need)}, {-1, ireal8(kept.need)}};
  grant_growth(xyz, "ALLHP");
  kept.size = kept.need;
  kept.px = allhp(ireal8(kept.size));
  kept.py = allhp(ireal8(kept.size));
  kept.pz = allhp(ireal8(kept.size));
}

}  // namespace

void release_noe_work() {
  free_arrays();
  forget_noe_work();
}

void forget_noe_work() {
  kept = Kept{};
  reported_without_distance.clear();
}

bool noe_analysis_has_distance() { return analysed_distance; }

void enoe(R8& e, std::string_view mode, I8 n) {
  e = 0.0;
  if (inoe.noenum == 0) return;
  const NoeTable t = noe_table();
  ensure_work(t);
  enoe2(e, mode, n, hp<R8>(kept.px), hp<R8>(kept.py), hp<R8>(kept.pz), t);
}

}  // namespace qvx
