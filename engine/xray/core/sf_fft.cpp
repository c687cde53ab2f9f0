#include "engine/xray/core/sf_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sizes.hpp"
#include "engine/core/system.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/structure/store.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft3r.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/xutils.hpp"

namespace qvx {

namespace {

constexpr R8 FOURPI = 12.5663706143592;
constexpr R8 FOURPI2 = 39.47841760435761;
constexpr I8 NTAB = 4000;

// Indices are wrapped into a sub-grid by adding this many periods before the
// modulo, so an atom's box may reach that many cells below its own. The same
// count bounds the volume one atom's density may cover, in cells: no crystal
// comes near it (an atom spans a few cells at most), and past it a density
// pass over a model would not finish.
constexpr I8 WRAP_CELLS = 10000;

// Grid positions stay within 2^52 steps, where a double still holds whole
// steps exactly, so that the nearest point and the offsets are exact.
constexpr R8 MAX_GRID_POSITION = 4503599627370496.0;

// The candidate range along a line or in a plane is widened by one step on
// each side: it covers the rounding of the range's ends, so that the range
// always holds every point within the radius (the distance test decides).
constexpr R8 RANGE_MARGIN = 1.0;

inline R8 cm(const R8* m, int i, int j) { return m[3 * j + i]; }

// Nearest integer, halves away from zero.
inline I8 nint(R8 v) { return static_cast<I8>(std::round(v)); }

// i from -WRAP_CELLS n on.
inline I8 wrap(I8 i, I8 n) { return (i + WRAP_CELLS * n) % n; }

// Element (i, j, k) from 0 of the transform box.
struct Box3 {
  C8* data;
  I8 ld1, ld2;
  C8& at(I8 i, I8 j, I8 k) const { return data[i + ld1 * (j + ld2 * k)]; }
};

// The five terms of one atom: amplitudes A, unscaled amplitudes (without Q),
// exponents k and total B-factors, term 0 being the constant.
struct AtomTerms {
  R8 amp[5], hat[5], k[5], bt[5];
  R8 r2max;
};

AtomTerms atom_terms(const SfClasses& cl, I8 cls, R8 b, R8 q, R8 w) {
  AtomTerms t;
  const R8 bs = coxfft.bscale;
  for (int j = 0; j < 5; ++j) {
    t.bt[j] = j == 0 ? b + bs : cl.b[cls][j - 1] + b + bs;
    const R8 coef = j == 0 ? cl.c[cls] + cl.fp[cls] : cl.a[cls][j - 1];
    t.hat[j] = coef * w * std::pow(FOURPI / t.bt[j], 1.5);
    t.k[j] = FOURPI2 / t.bt[j];
    t.amp[j] = q * t.hat[j];
  }
  // An atom of zero occupancy has no density, but its occupancy derivative
  // needs the points its density would cover: its radius is that of Q = 1.
  const R8 qr = q == 0.0 ? 1.0 : q;
  R8 r2 = 0.0;
  for (int j = 0; j < 5; ++j)
    r2 = std::max(r2, (std::log(std::max(std::fabs(qr * t.hat[j]), 1e-10)) + coxfft.elimit) / t.k[j]);
  t.r2max = r2;
  return t;
}

// Offsets along one axis: from -lo to hi around the nearest point p; home,
// p wrapped into the sub-grid, is where the wrapped indices start.
struct AxisRange {
  I8 p, home, lo, hi;
};
AxisRange axis_range(R8 g, R8 rho, I8 n) {
  AxisRange a;
  a.p = nint(g);
  a.home = (a.p % n + n) % n;
  const R8 dp = static_cast<R8>(a.p);
  a.lo = static_cast<I8>(rho + dp - g);
  a.hi = static_cast<I8>(rho + g - dp);
  return a;
}

// The distance metric of the sub-grid, r^2 = d.G d for a step d = (dx, dy,
// dz), in the completed-square form that bounds the points of a sphere line
// by line: r^2 = gxx (dx - cx)^2 + q, cx = -(gxy dy + gxz dz) / gxx, and
// q = syy (dy + slope dz)^2 + zz dz^2 (the Schur complement of gxx). zz
// comes from the volume of a grid step, not from a difference of products,
// which cancels in a very oblique cell.
struct Metric {
  R8 gxx, gxy, gxz, syy, slope, zz;
};
Metric metric(const FftSubgrid& s) {
  R8 g[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = s.m2[0][i] * s.m2[0][j] + s.m2[1][i] * s.m2[1][j] + s.m2[2][i] * s.m2[2][j];
  Metric m;
  m.gxx = g[0][0], m.gxy = g[0][1], m.gxz = g[0][2];
  m.syy = g[1][1] - g[0][1] * g[0][1] / g[0][0];
  m.slope = (g[1][2] - g[0][1] * g[0][2] / g[0][0]) / m.syy;
  // det G = step volume^2 = gxx syy zz
  m.zz = s.step_volume * s.step_volume / (m.gxx * m.syy);
  return m;
}

// Offsets first..last along one axis (empty when first > last).
struct Span {
  I8 first, last;
};

// The offsets of box whose points can lie within the radius, for a step d =
// o - e along the axis confined to centre +- sqrt(room / curvature). A range
// that cannot be formed (not a number) leaves the whole box.
Span narrow(Span box, R8 centre, R8 room, R8 curvature, R8 e) {
  const R8 half = std::sqrt(std::max(room, 0.0) / curvature);
  const R8 lo = static_cast<R8>(box.first), hi = static_cast<R8>(box.last);
  R8 f = std::ceil(centre + e - half) - RANGE_MARGIN, l = std::floor(centre + e + half) + RANGE_MARGIN;
  if (!(f >= lo)) f = lo;
  if (!(f <= hi + 1.0)) f = hi + 1.0;
  if (!(l <= hi)) l = hi;
  if (!(l >= lo - 1.0)) l = lo - 1.0;
  return {static_cast<I8>(f), static_cast<I8>(l)};
}

struct Timers {
  R8 density = 0.0, fft = 0.0, gather = 0.0;
  R8 mark = 0.0;
  bool on = timer.timer > 0;
  void start() {
    if (on) vcpu(mark);
  }
  void add(R8& to) {
    if (!on) return;
    R8 now = 0.0;
    vcpu(now);
    to += now - mark;
    mark = now;
  }
};

void grid_report(const FftGrid& g) {
  outln(" XFFT: using grid [" + fI(g.nxf, 4) + "," + fI(g.nyf, 4) + "," + fI(g.nzf, 4) + "] and sublattice [" +
        fI(g.nx, 4) + "(" + fI(g.ldx, 4) + ")," + fI(g.ny, 4) + "(" + fI(g.ldy, 4) + ")," + fI(g.nz, 4) + "]");
  const I8 subl = g.sx * g.sy * g.sz;
  if (subl <= 12) return;
  const std::string stars = " *****************************************************";
  outln(stars);
  wrndie(1, "XFFT", "Warning: Extreme factorization of FFT.");
  outln(" %XFFT: Factorization of FFT=" + fI(subl, 6));
  outln(" %XFFT: This may cause excessive CPU time usage.");
  outln(" %XFFT: Resubmit with larger XRAY FFT MEMOry specification.");
  const I8 rec = static_cast<I8>(std::floor(static_cast<R8>(subl) * static_cast<R8>(ioxfft.memory) * 0.08333333333333333));
  outln(" %XFFT: Recommendation: MEMOry=" + fI(rec, 12) + " or larger.");
  outln(stars);
}

// exp(BSCAle s^2 / 4) of reflection j: the blurring added while gridding.
R8 unblur(const SfReflections& r, I8 j, const R8* xrtr) {
  R8 s2 = 0.0;
  xrssq(r.h[j], r.k[j], r.l[j], s2, xrtr);
  return std::exp(coxfft.bscale * s2 * 0.25);
}

}  // namespace

void rhoini(const FftSubgrid& s) {
  for (I8 m = 0; m <= s.nz / 2; ++m)
    for (I8 y = 0; y < s.ny; ++y) std::fill_n(s.box + s.ldx * (y + s.ldy * m), s.nx, C8(0.0, 0.0));
}

void fftes2(const FftSubgrid& s, const FftDensity& d, bool qdxyz, bool qdb, SfGradients g, I8* xmap, I8* ymap) {
  const bool density = !qdxyz && !qdb;
  R8* map = reinterpret_cast<R8*>(s.box);
  const SfAtoms& at = *d.atoms;
  const R8 rad[3] = {coxfft.xrad, coxfft.yrad, coxfft.zrad};
  const I8 n[3] = {s.nx, s.ny, s.nz};
  const Metric mt = metric(s);
  for (I8 e = at.first; e <= at.last; ++e) {
    const I8 a = at.atoms[e - 1];
    const AtomTerms t = atom_terms(*d.classes, at.classes[e - 1] - 1, coord.B[a], coord.Q[a], at.weight[a]);
    const R8 rmax = std::sqrt(t.r2max);
    const R8 xs[3] = {d.x[a] - s.shift[0], d.y[a] - s.shift[1], d.z[a] - s.shift[2]};
    R8 gp[3], off[3];
    AxisRange ax[3];
    for (int i = 0; i < 3; ++i) {
      gp[i] = s.m1[i][0] * xs[0] + s.m1[i][1] * xs[1] + s.m1[i][2] * xs[2];
      ax[i] = axis_range(gp[i], rad[i] * rmax + 1e-10, n[i]);
      off[i] = gp[i] - static_cast<R8>(ax[i].p);
    }
    for (I8 o = -ax[0].lo; o <= ax[0].hi; ++o) xmap[o + s.half[0]] = wrap(ax[0].home + o, s.nx);
    for (I8 o = -ax[1].lo; o <= ax[1].hi; ++o) ymap[o + s.half[1]] = wrap(ax[1].home + o, s.ny);
    R8 kt[5];
    for (int j = 0; j < 5; ++j) kt[j] = d.table ? d.scale * t.k[j] : t.k[j];
    // d(density)/d(c + f') per unit E0
    const R8 cterm = coord.Q[a] * at.weight[a] * std::pow(FOURPI / t.bt[0], 1.5);
    R8 gx = 0.0, gy = 0.0, gz = 0.0, gb = 0.0, gq = 0.0, gc = 0.0;
    for (I8 oz = -ax[2].lo; oz <= ax[2].hi; ++oz) {
      const I8 iz = wrap(ax[2].home + oz, s.nz);
      const R8 dz = static_cast<R8>(ax[2].p + oz) - gp[2];
      const I8 zbase = 2 * s.ldx * s.ldy * (iz / 2) + (iz & 1);
      // Only the rows and, in a row, the points that the sphere can reach.
      const Span rows = narrow({-ax[1].lo, ax[1].hi}, -mt.slope * dz, t.r2max - mt.zz * dz * dz, mt.syy, off[1]);
      for (I8 oy = rows.first; oy <= rows.last; ++oy) {
        const R8 dy = static_cast<R8>(ax[1].p + oy) - gp[1];
        const I8 ybase = zbase + 2 * s.ldx * ymap[oy + s.half[1]];
        const R8 qy = dy + mt.slope * dz, q = mt.syy * qy * qy + mt.zz * dz * dz;
        const Span row = narrow({-ax[0].lo, ax[0].hi}, -(mt.gxy * dy + mt.gxz * dz) / mt.gxx, t.r2max - q, mt.gxx,
                                off[0]);
        for (I8 ox = row.first; ox <= row.last; ++ox) {
          const R8 dx = static_cast<R8>(ax[0].p + ox) - gp[0];
          const R8 ux = s.m2[0][0] * dx + s.m2[0][1] * dy + s.m2[0][2] * dz;
          const R8 uy = s.m2[1][0] * dx + s.m2[1][1] * dy + s.m2[1][2] * dz;
          const R8 uz = s.m2[2][0] * dx + s.m2[2][1] * dy + s.m2[2][2] * dz;
          const R8 r2 = ux * ux + uy * uy + uz * uz;
          if (r2 > t.r2max) continue;
          R8 ex[5];
          for (int j = 0; j < 5; ++j)
            ex[j] = d.table ? d.table[std::min<I8>(d.ntab, static_cast<I8>(kt[j] * r2))] : std::exp(-kt[j] * r2);
          R8& point = map[ybase + 2 * xmap[ox + s.half[0]]];
          if (density) {
            point += t.amp[0] * ex[0] + t.amp[1] * ex[1] + t.amp[2] * ex[2] + t.amp[3] * ex[3] + t.amp[4] * ex[4];
            continue;
          }
          const R8 gv = point;
          if (qdxyz) {
            R8 sum = 0.0;
            for (int j = 0; j < 5; ++j) sum += t.amp[j] * t.k[j] * ex[j];
            const R8 c0 = 2.0 * gv * sum;
            gx += ux * c0, gy += uy * c0, gz += uz * c0;
          }
          if (qdb) {
            for (int j = 0; j < 5; ++j) {
              gb += gv * t.amp[j] * ex[j] * (FOURPI2 * r2 / (t.bt[j] * t.bt[j]) - 1.5 / t.bt[j]);
              gq += gv * t.hat[j] * ex[j];
            }
            gc += gv * cterm * ex[0];
          }
        }
      }
    }
    if (qdxyz) g.slot[0][a] += gx, g.slot[1][a] += gy, g.slot[2][a] += gz;
    if (qdb) g.slot[3][a] += gb, g.slot[4][a] += gq, g.slot[0][a] += gc;
  }
}

void fftels(const FftSubgrid& s, const FftDensity& d, bool qdxyz, bool qdb, SfGradients g) {
  const I8 wx = integ4(2 * s.half[0] + 1), wy = integ4(2 * s.half[1] + 1);
  I8 px = allhp(wx), py = allhp(wy);
  fftes2(s, d, qdxyz, qdb, g, hp<I8>(px), hp<I8>(py));
  frehp(py, wy);
  frehp(px, wx);
}

void fftab(const FftSubgrid& s, const I8 full[3], const I8 sub[3], bool scatter, const SfReflections& r, C8* f,
           R8 factor, const SfCrystal& x) {
  if (scatter) rhoini(s);
  const Box3 bx{s.box, s.ldx, s.ldy};
  for (I8 o = 0; o < x.nsym; ++o) {
    const I8(*op)[4] = x.op[o];
    for (I8 j = 0; j < r.n; ++j) {
      if (r.flags[j] == 0) continue;
      const I8 hv[3] = {r.h[j], r.k[j], r.l[j]};
      I8 hr[3];
      R8 ht = 0.0;
      for (int q = 0; q < 3; ++q) {
        hr[q] = hv[0] * op[0][q] + hv[1] * op[1][q] + hv[2] * op[2][q];
        ht += static_cast<R8>(hv[q] * op[q][3]);
      }
      const R8 phi = XTWOPI * ht / static_cast<R8>(SYMBASE) +
                     XTWOPI * (static_cast<R8>(hr[0] * sub[0]) / full[0] + static_cast<R8>(hr[1] * sub[1]) / full[1] +
                               static_cast<R8>(hr[2] * sub[2]) / full[2]);
      const C8 e(std::cos(phi), std::sin(phi));
      const I8 lz = wrap(hr[2], s.nz), hx = wrap(hr[0], s.nx), ky = wrap(hr[1], s.ny);
      const bool master = lz <= s.nz / 2;
      C8& el = master ? bx.at(hx, ky, lz) : bx.at((s.nx - hx) % s.nx, (s.ny - ky) % s.ny, s.nz - lz);
      if (!scatter) f[j] += factor * e * (master ? el : std::conj(el));
      else if (master) el += e * std::conj(f[j]);
      else el += std::conj(e) * f[j];
    }
  }
  if (!scatter) return;
  for (const I8 plane : {I8(0), s.nz / 2}) {
    for (I8 ky = 0; ky <= s.ny / 2; ++ky) {
      const I8 kp = (s.ny - ky) % s.ny;
      const I8 nh = ky == kp ? s.nx / 2 + 1 : s.nx;
      for (I8 hx = 0; hx < nh; ++hx) {
        const I8 hp2 = (s.nx - hx) % s.nx;
        C8& a = bx.at(hx, ky, plane);
        C8& b = bx.at(hp2, kp, plane);
        a += std::conj(b);
        b = std::conj(a);
      }
    }
  }
}

namespace {

std::string cell_text(const SfCrystal& x) {
  std::string cell = "cell";
  for (int i = 0; i < 6; ++i) cell += " " + fG(x.cell[i], 0, 6);
  return cell;
}

void refuse_cell(const SfCrystal& x, const std::string& why) {
  dsperr("XFFT", cell_text(x) + " is too small or too oblique for the FFT: " + why);
}

// Sizes every atom's box of candidate points on the sub-grid (s.half, from
// the largest density radius of the listed atoms, the bound the boxes
// themselves are formed from) and checks that the cell can be served: no
// density reaches over WRAP_CELLS cells along an axis or covers as many
// cells' volume. False, as an input error naming the cell, when it cannot.
bool size_boxes(FftSubgrid& s, const FftDensity& d, const SfCrystal& x) {
  const SfAtoms& at = *d.atoms;
  R8 r2 = 0.0;
  for (I8 e = at.first; e <= at.last; ++e) {
    const I8 a = at.atoms[e - 1];
    r2 = std::max(r2, atom_terms(*d.classes, at.classes[e - 1] - 1, coord.B[a], coord.Q[a], at.weight[a]).r2max);
  }
  const R8 rmax = std::sqrt(r2);
  const R8 rad[3] = {coxfft.xrad, coxfft.yrad, coxfft.zrad};
  const I8 n[3] = {s.nx, s.ny, s.nz};
  static constexpr const char* axis[3] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    // The widest box axis_range forms: its half-width and |p - g|.
    const R8 reach = rad[i] * rmax + 1e-10 + 0.5;
    if (!(reach + 1.0 <= static_cast<R8>(WRAP_CELLS) * static_cast<R8>(n[i]))) {
      refuse_cell(x, "one atom's density reaches across " + count_text(x.cell[6 + i] * rmax) + " cells along " + axis[i]);
      return false;
    }
    s.half[i] = static_cast<I8>(reach) + 1;  // one step more for the rounding of the box's ends
  }
  const R8 cells = 4.0 / 3.0 * PI * r2 * rmax / x.volume;
  if (!(cells <= static_cast<R8>(WRAP_CELLS))) {
    refuse_cell(x, "one atom's density covers the volume of " + count_text(cells) + " cells");
    return false;
  }
  return true;
}

// Checks that every listed atom of every NCS image lies within
// MAX_GRID_POSITION steps of the origin (a sublattice shifts it by less than
// one step more). The image coordinates are left in ix, iy, iz.
bool positions_fit(const FftSubgrid& s, const SfAtoms& at, const SfCrystal& x, I8 nncs, I8 natom, R8* ix, R8* iy,
                   R8* iz) {
  for (I8 n = 1; n <= nncs; ++n) {
    ncsxyz(natom, coord.X, coord.Y, coord.Z, n, ix, iy, iz);
    for (I8 e = at.first; e <= at.last; ++e) {
      const I8 a = at.atoms[e - 1];
      for (int i = 0; i < 3; ++i) {
        const R8 g = std::fabs(s.m1[i][0] * ix[a] + s.m1[i][1] * iy[a] + s.m1[i][2] * iz[a]);
        if (g <= MAX_GRID_POSITION - 1.0) continue;
        refuse_cell(x, "an atom lies " + count_text(g) + " grid steps from the origin");
        return false;
      }
    }
  }
  return true;
}

// What the listed atoms can scatter at t = s^2/4: no F(h) exceeds in modulus
// the sum over every atom image of w |Q| |f(s)| exp(-B t), f with f' and f''
// (each image adds one term of that modulus, whatever its phase).
class ScatterBound {
 public:
  ScatterBound(const SfAtoms& at, const SfClasses& cl, R8 images) : cl_(cl), images_(images) {
    for (I8 e = at.first; e <= at.last; ++e) {
      const I8 a = at.atoms[e - 1];
      atoms_.push_back({at.classes[e - 1] - 1, coord.B[a], at.weight[a] * std::fabs(coord.Q[a])});
    }
  }
  R8 at(R8 t) const {
    R8 sum = 0.0;
    for (const Atom& a : atoms_) {
      R8 f0 = cl_.c[a.cls] + cl_.fp[a.cls];
      for (int q = 0; q < 4; ++q) f0 += cl_.a[a.cls][q] * std::exp(-cl_.b[a.cls][q] * t);
      sum += a.g * std::hypot(f0, cl_.fdp[a.cls]) * std::exp(-a.b * t);
    }
    return images_ * sum;
  }

 private:
  struct Atom {
    I8 cls;
    R8 b, g;  // B and w |Q|
  };
  const SfClasses& cl_;
  R8 images_;
  std::vector<Atom> atoms_;
};

// The FFT evaluates F only up to the density cut-off and the grid sampling,
// so a served value may pass the bound: at the default settings by at most a
// quarter of the bound at s = 0 (F(000)'s), for a lone sharp atom, where no
// other atom's phase averages the errors out. A value beyond the bound by more
// than the whole of F(000)'s is no approximation of a structure factor but
// noise that the removal of BSCAle multiplied, at a reflection the grid does
// not serve (there by tens of orders of magnitude, or not finite).
constexpr R8 BOUND_SLACK = 1.0;

// Checks the structure factors v (by reflection) against what the atoms can
// scatter; false, reported as the grid check reports, naming the cell and the
// first reflection whose value is not finite or beyond the bound. Values
// within the slack pass without forming the bound.
bool within_scatter_bound(const SfReflections& r, const std::vector<C8>& v, const SfAtoms& at, const SfClasses& cl,
                          const SfCrystal& x, R8 images) {
  const ScatterBound bound(at, cl, images);
  const R8 slack = BOUND_SLACK * bound.at(0.0);
  for (I8 j = 0; j < r.n; ++j) {
    if (r.flags[j] == 0) continue;
    const R8 m = std::abs(v[j]);
    if (m <= slack) continue;
    R8 t = 0.0;
    xrssq(r.h[j], r.k[j], r.l[j], t, x.xrtr);
    const R8 most = bound.at(0.25 * t);
    if (m <= most + slack) continue;
    const std::string hkl = "( " + fI(r.h[j], 0) + " " + fI(r.k[j], 0) + " " + fI(r.l[j], 0) + " )";
    outln(" %XFFT-ERR: the grid of " + cell_text(x) + " does not serve reflection " + hkl + ": " +
          (std::isfinite(m) ? "its FCALC of modulus " + fES(m, 10, 3, 3) + " is above the " + fES(most, 10, 3, 3) +
                                  " its atoms can scatter"
                            : std::string("its FCALC is not a finite number")));
    wrndie(-5, "XFFT", "structure factors beyond what the atoms scatter; none stored.");
    return false;
  }
  return true;
}

}  // namespace

bool xfftup(const SfReflections& r, bool qdxyz, bool qdb, const SfAtoms& at, C8* f, SfGradients g, bool lookup,
            const SfClasses& cl, const SfCrystal& x, R8 dmin) {
  if (!density_widths_positive("XFFT", "the B-factor plus BSCAle", "B+BSCAle", at.atoms + (at.first - 1),
                               at.last - at.first + 1, coord.B, coxfft.bscale))
    return false;
  const bool derivative = qdxyz || qdb;
  Timers clock;
  std::vector<R8> table;
  R8 scale = 0.0;
  if (lookup) {
    table.resize(NTAB + 1);
    xflook(NTAB, table.data(), scale);
  }
  FftGrid grid;
  if (!xfgrid_auto(grid, x.cell, dmin, derivative)) return false;
  if (!xfgrchk(grid.nxf, grid.nyf, grid.nzf, r.n, true, r.flags, r.h, r.k, r.l, f)) return false;
  if (wrn_above(4) && !derivative) grid_report(grid);

  const I8 full[3] = {grid.nxf, grid.nyf, grid.nzf};
  FftSubgrid s{};
  s.ldx = grid.ldx, s.ldy = grid.ldy, s.nx = grid.nx, s.ny = grid.ny, s.nz = grid.nz;
  const R8 nsub[3] = {static_cast<R8>(grid.nx), static_cast<R8>(grid.ny), static_cast<R8>(grid.nz)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      s.m1[i][j] = nsub[i] * cm(x.xrtr, i, j);
      s.m2[i][j] = cm(x.xrintr, i, j) / nsub[j];
    }
  s.step_volume = x.volume / (nsub[0] * nsub[1] * nsub[2]);
  const R8 gridvol = x.volume / (static_cast<R8>(full[0]) * static_cast<R8>(full[1]) * static_cast<R8>(full[2]));
  coxfft.gridvol = gridvol;
  coxfft.xrad = nsub[0] * x.cell[6];
  coxfft.yrad = nsub[1] * x.cell[7];
  coxfft.zrad = nsub[2] * x.cell[8];

  I8 natom = 0;
  for (I8 e = at.first; e <= at.last; ++e) natom = std::max(natom, at.atoms[e - 1]);
  std::vector<R8> ix(natom + 1), iy(natom + 1), iz(natom + 1);
  const I8 nncs = std::max<I8>(ncs2.NCSNX, 1);
  FftDensity dens{&at, &cl, ix.data(), iy.data(), iz.data(), lookup ? table.data() : nullptr, NTAB, scale};
  if (!size_boxes(s, dens, x) || !positions_fit(s, at, x, nncs, natom, ix.data(), iy.data(), iz.data())) return false;
  const I8 nbox = grid.ldx * grid.ldy * (grid.nz / 2 + 1);
  I8 pbox = allhp(icplx8(nbox)), pline = allhp(icplx8(grid.ldx + 2));
  s.box = hp<C8>(pbox);

  // Images and sums are kept apart from the caller's arrays until every
  // transform has succeeded.
  std::vector<std::vector<R8>> grad(5);
  std::vector<std::vector<R8>> image(3);
  std::vector<C8> fsum, dscaled;
  if (derivative) {
    for (auto& v : grad) v.assign(natom + 1, 0.0);
    for (auto& v : image) v.assign(natom + 1, 0.0);
    dscaled.assign(f, f + r.n);
    for (I8 j = 0; j < r.n; ++j)
      if (r.flags[j] != 0) dscaled[j] *= unblur(r, j, x.xrtr) * gridvol * 0.5;
  } else {
    fsum.assign(r.n, C8(0.0, 0.0));
  }
  // One sublattice; false when its transform was refused.
  auto sublattice = [&](const I8 sub[3]) {
    const R8 fr[3] = {static_cast<R8>(sub[0]) / full[0], static_cast<R8>(sub[1]) / full[1],
                      static_cast<R8>(sub[2]) / full[2]};
    for (int q = 0; q < 3; ++q)
      s.shift[q] = cm(x.xrintr, q, 0) * fr[0] + cm(x.xrintr, q, 1) * fr[1] + cm(x.xrintr, q, 2) * fr[2];
    clock.start();
    I8 ierr = 0;
    if (!derivative) {
      rhoini(s);
      for (I8 n = 1; n <= nncs; ++n) {
        ncsxyz(natom, coord.X, coord.Y, coord.Z, n, ix.data(), iy.data(), iz.data());
        fftels(s, dens, false, false, {});
      }
      clock.add(clock.density);
      fft3rc2(s.ldx, s.ldy, s.nx, s.ny, s.nz, s.box, hp<C8>(pline), ierr);
      clock.add(clock.fft);
      if (ierr != 0) return false;
      fftab(s, full, sub, false, r, fsum.data(), gridvol, x);
      clock.add(clock.gather);
      return true;
    }
    fftab(s, full, sub, true, r, dscaled.data(), 1.0, x);
    clock.add(clock.gather);
    fft3cr2(s.ldx, s.ldy, s.nx, s.ny, s.nz, s.box, hp<C8>(pline), ierr);
    clock.add(clock.fft);
    if (ierr != 0) return false;
    for (I8 n = 1; n <= nncs; ++n) {
      for (auto& v : image) std::fill(v.begin(), v.end(), 0.0);
      ncsxyz(natom, coord.X, coord.Y, coord.Z, n, ix.data(), iy.data(), iz.data());
      SfGradients ig{{image[0].data(), image[1].data(), image[2].data(), grad[3].data(), grad[4].data()}};
      // The constant-term derivative is a scalar: summed over the images, never rotated.
      if (qdb) ig.slot[0] = grad[0].data();
      fftels(s, dens, qdxyz, qdb, ig);
      if (!qdxyz) continue;
      const auto& rot = ncs1.NCSOP[n];
      for (I8 e = at.first; e <= at.last; ++e) {
        const I8 a = at.atoms[e - 1];
        for (int q = 0; q < 3; ++q)
          grad[q][a] += rot[1][q + 1] * image[0][a] + rot[2][q + 1] * image[1][a] + rot[3][q + 1] * image[2][a];
      }
    }
    clock.add(clock.density);
    return true;
  };
  bool ok = true;
  for (I8 i = 0; i < grid.sx && ok; ++i)
    for (I8 j = 0; j < grid.sy && ok; ++j)
      for (I8 k = 0; k < grid.sz && ok; ++k) {
        const I8 sub[3] = {i, j, k};
        ok = sublattice(sub);
      }
  if (ok && !derivative) {
    for (I8 j = 0; j < r.n; ++j)
      if (r.flags[j] != 0) fsum[j] *= unblur(r, j, x.xrtr);
    ok = within_scatter_bound(r, fsum, at, cl, x, static_cast<R8>(x.nsym * nncs));
  }
  if (ok && !derivative) {
    for (I8 j = 0; j < r.n; ++j)
      if (r.flags[j] != 0) f[j] += fsum[j];
  } else if (ok) {
    for (I8 e = at.first; e <= at.last; ++e) {
      const I8 a = at.atoms[e - 1];
      if (qdxyz) {
        for (int q = 0; q < 3; ++q) g.slot[q][a] += grad[q][a];
      } else {
        g.slot[0][a] += grad[0][a];
        g.slot[3][a] += grad[3][a];
        g.slot[4][a] += grad[4][a];
      }
      for (auto& v : grad) v[a] = 0.0;  // an atom listed twice is added once
    }
  }
  if (clock.on) {
    outln(" XFFT: CPU-time:  electron-density-calc=" + fF(clock.density, 10, 4));
    outln(" XFFT: CPU-time:  FFT of electron density=" + fF(clock.fft, 10, 4));
    outln(" XFFT: CPU-time:  transformation into A, B=" + fF(clock.gather, 10, 4));
  }
  frehp(pline, icplx8(grid.ldx + 2));
  frehp(pbox, icplx8(nbox));
  return ok;
}

}  // namespace qvx
