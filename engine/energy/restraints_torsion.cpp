// The torsion kernel shared by the dihedral and improper terms ("NORMAL":
// periodic and harmonic torsions) and the dihedral restraints ("GENERAL":
// flat-bottomed ranges with exponents), with its analysis mode.
#include <algorithm>
#include <cmath>

#include "engine/core/numeric.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr R8 FLOOR = 0.0001;

constexpr R8 TWOPI = 6.2831853071796;
constexpr R8 THREEPI = 9.4247779607694;

struct V3 {
  R8 x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(R8 s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
R8 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 pos(I8 i) { return {coord.X[i], coord.Y[i], coord.Z[i]}; }

// Geometry of one torsion: the cosine and sine of its angle (IUPAC sign) and
// the derivative of the angle with respect to the four positions.
struct Torsion {
  R8 cosp, sinp;
  V3 f, g, h;
  V3 gi, gj, gk, gl;
  R8 phi() const { return sinp < 0.0 ? -std::acos(cosp) : std::acos(cosp); }
};

Torsion geometry(I8 i, I8 j, I8 k, I8 l) {
  const V3 ri = pos(i), rj = pos(j), rk = pos(k), rl = pos(l);
  Torsion t;
  t.f = ri - rj, t.g = rj - rk, t.h = rk - rl;
  const V3 a = cross(t.f, t.g), b = cross(t.g, t.h), c = cross(t.g, a);
  const R8 a2 = std::max(dot(a, a), FLOOR), b2 = std::max(dot(b, b), FLOOR), c2 = std::max(dot(c, c), FLOOR);
  const R8 rb = 1.0 / std::sqrt(b2);
  t.cosp = std::clamp(dot(a, b) * rb / std::sqrt(a2), -1.0, 1.0);
  // The sine of the arccosine, with the sign opposite to that of C.B.
  const R8 sine = std::sqrt(std::max(1.0 - t.cosp * t.cosp, 0.0));
  t.sinp = dot(c, b) * rb / std::sqrt(c2) > 0.0 ? -sine : sine;
  // Derivative of the angle in the Blondel-Karplus arrangement, free of any
  // division by the sine or cosine of the angle.
  const R8 g2 = std::max(dot(t.g, t.g), FLOOR);
  const R8 gl = std::sqrt(g2);
  t.gi = (-gl / a2) * a;
  t.gl = (gl / b2) * b;
  const R8 p = dot(t.f, t.g) / g2, q = dot(t.h, t.g) / g2;
  t.gj = (-1.0 - p) * t.gi + q * t.gl;
  t.gk = p * t.gi + (-1.0 - q) * t.gl;
  return t;
}

// A bond too short or a bond angle too close to linear for the harmonic form.
bool degenerate(const Torsion& t) {
  const auto bend = [](R8 uv, R8 u2, R8 v2) {
    const R8 n = std::sqrt(u2 * v2);
    return n > 0.0 ? std::max(std::fabs(uv) / n - 0.99, 0.0) : 1.0;
  };
  const R8 f2 = dot(t.f, t.f), g2 = dot(t.g, t.g), h2 = dot(t.h, t.h);
  const R8 bad = std::max(FLOOR - f2, 0.0) + std::max(FLOOR - g2, 0.0) + std::max(FLOOR - h2, 0.0) +
                 bend(dot(t.f, t.g), f2, g2) + bend(dot(t.g, t.h), g2, h2);
  return bad > 1e-10;
}

// K (1 + cos(n phi + delta)) and its derivative by phi, with cos(n phi) and
// sin(n phi) by recurrence from the cosine and sine of phi.
void periodic_term(const Torsion& t, I8 n, R8 kf, R8 d, R8& en, R8& dedphi) {
  R8 cn = 1.0, sn = 0.0;
  for (I8 m = n < 0 ? -n : n; m > 0; --m) {
    const R8 c = cn * t.cosp - sn * t.sinp;
    sn = sn * t.cosp + cn * t.sinp;
    cn = c;
  }
  if (n < 0) sn = -sn;
  const R8 cd = d == 0.0 ? 1.0 : std::cos(d), sd = d == 0.0 ? 0.0 : std::sin(d);
  en = kf * (1.0 + cn * cd - sn * sd);
  dedphi = -kf * static_cast<R8>(n) * (sn * cd + cn * sd);
}

void add_gradient(I8 i, I8 j, I8 k, I8 l, const Torsion& t, R8 s) {
  const I8 at[4] = {i, j, k, l};
  const V3 g[4] = {t.gi, t.gj, t.gk, t.gl};
  for (int m = 0; m < 4; ++m) {
    deriv.DX[at[m]] += s * g[m].x;
    deriv.DY[at[m]] += s * g[m].y;
    deriv.DZ[at[m]] += s * g[m].z;
  }
}

bool taken(const I8* codes, I8 i, I8 j, I8 k, I8 l) {
  const I8 sum = codes[i - 1] + codes[j - 1] + codes[k - 1] + codes[l - 1];
  return sum >= -3 && sum <= 3;
}

}  // namespace

void etor(R8& e1, R8& e2, const I8* ip, const I8* jp, const I8* kp, const I8* lp, const I8* codes, I8 n,
          const R8* force, const I8* period, const R8* phase, std::string_view form, const R8* range,
          const I8* expo, std::string_view mode, R8 w1, R8 w2) {
  const bool general = form == "GENERAL";
  const bool anal = mode == "ANAL";
  R8 sum = 0.0, last_phi = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const bool periodic = pass == 0;
    for (I8 t = 0; t < n; ++t) {
      if ((period[t] != 0) != periodic) continue;
      const I8 i = ip[t], j = jp[t], k = kp[t], l = lp[t];
      if (!anal && !taken(codes, i, j, k, l)) continue;
      const Torsion g = geometry(i, j, k, l);
      const R8 kf = force[t], d = phase[t];
      R8 en = 0.0, dedphi = 0.0, dev = 0.0;
      if (periodic) {
        periodic_term(g, period[t], kf, d, en, dedphi);
      } else if (!degenerate(g)) {
        const R8 r = general ? range[t] : 0.0;
        const I8 m = general ? expo[t] : 2;
        const R8 delta = std::fmod(THREEPI + g.phi() - d, TWOPI) - PI;
        dev = std::min(delta + r, 0.0) + std::max(delta - r, 0.0);
        en = kf * ipow(dev, m);
        dedphi = dev != 0.0 ? static_cast<R8>(m) * kf * ipow(dev, m - 1) : 0.0;
      }
      sum += en;
      if (anal) {
        last_phi = g.phi();
        pickc.GEOM = last_phi * RD2DEG;
        pickc.PERI = static_cast<R8>(period[0]);
        pickc.CONS = force[0];
        if (period[0] == 0) {
          pickc.ENER = en;
          pickc.EQUI = phase[0] * RD2DEG;
          pickc.DELT = dev != 0.0 ? -dev * RD2DEG : 0.0;  // no negative zero in listings
        }
      }
      if (dedphi != 0.0) add_gradient(i, j, k, l, g, w1 * dedphi);
    }
  }
  if (anal && n > 0 && period[0] != 0) {
    const R8 nn = static_cast<R8>(period[0]), d = phase[0], phi = last_phi;
    const R8 kk = std::round((nn * phi + d - PI) / TWOPI);  // halves away from zero
    const R8 phimin = (TWOPI * kk + PI - d) / nn;
    pickc.ENER = w1 * sum;
    pickc.EQUI = phimin * RD2DEG;
    pickc.DELT = (phimin - phi) * RD2DEG;
  }
  e1 = w1 * sum;
  e2 = w2 * sum;
}

}  // namespace qvx
