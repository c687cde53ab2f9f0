/*
 * Computes a relaxation rate ratio R2/R1 from a rotational diffusion tensor, with its derivatives
 * by six atom positions, and offers it to the shared anisotropy routines as a restraint.
 * dani_ratio takes the squared cosines of v against the three axes, has tensor() turn C0..C2 into
 * five correlation times, weights five Lorentzians by amplitudes built from the cosines, and
 * divides the two sums. kernel adapts that to the callback signature, and the short entry points
 * at the end pass member or dani to the shared code.
 */
#include "engine/paramagnetic/dani.hpp"

#include <cmath>

#include "engine/core/errors.hpp"
#include "engine/core/reset.hpp"
#include "engine/paramagnetic/aniso.hpp"

namespace qvx {

AnisoRecords dani_records;

namespace {

// The constants as the rates have always been computed: 2 pi and 1e-9 as
// 4-byte reals, the dipolar and the shift-anisotropy factors.
constexpr R8 NANOSECOND = static_cast<R8>(1.0e-9f);
constexpr R8 TWO_PI_MHZ = 6283185.4820251465;
constexpr R8 CSA = 0.00015999999595806003, TWO_FIFTEENTHS = 0.13333334028720856;
// These factors do not cancel in the ratio, because the shift-anisotropy term is added to each
// rate. K2 is half of K1: with all Lorentzians equal the dipolar brackets come to 5 K1 and 10 K2,
// so the dipolar part alone gives a ratio of 1.
constexpr R8 K1 = 519864134.39593047, K2 = 259932067.19796523;
constexpr R8 THIRD = 0.333333333333333, SIXTH = 0.1666666666666667, SIXTH2 = 0.02777777777777778;
// Below this fraction of D the tensor is taken as isotropic: W would be
// rounding noise that qx, qy, qz divide by.
constexpr R8 ISOTROPIC = 1e-6;

AniMember member{.prompt = "DANI>",
                 .name = "DANI",
                 .print_name = "DANI",
                 .reader = "READDANI",
                 .recompile = "Increase MAXDANICLASSES and recompile.",
                 .too_many = "Too many Anisotropy classes.",
                 .full_routine = "DANI>",
                 .full_text = "exceeded allocation for DANI restraints",
                 .more = aniso_more,
                 .value_prompts = aniso_value_prompts,
                 .value_slots = aniso_value_slots,
                 .s = dani_records.x};

bool kernel(const Vec3 (&p)[6], const R8* c, bool gradient, R8& calc, Vec3 (&grad)[6]) {
  DaniValue v;
  if (!dani_ratio(p, {c[0], c[1], c[2], c[3], c[4]}, gradient, v)) return false;
  calc = v.calc;
  for (int r = 0; r < 6; ++r) grad[r] = v.grad[r];
  return true;
}

Aniso dani{.x = member,
           .s = dani_records,
           .ncoef = 5,
           .help = "qvx-danisotropy",
           .routine = "EDANI",
           .heading = {"The following anisotropies have", "delta DANI greater than the cutoff:",
                       "(calc Diff-Anis) (obs Diff-Anis) (delta Diff-Anis)"},
           .rms_symbol = "RMS",
           .kernel = kernel,
           .accept = [](const R8* c) {
             if (dani_tensor_defined(c[0], c[1], c[2])) return true;
             dsperr("DANI", "coefficients give an undefined diffusion tensor. Ignored.");
             return false;
           }};

// The diffusion tensor's rates and the five correlation times; (D +- W)^2
// is kept for the products w^2 t^2 of the last two.
struct Tensor {
  R8 t[5];
  R8 s4, s5;  // (D + W)^2, (D - W)^2
  R8 q[3];    // (Dx - D) / W, (Dy - D) / W, (Dz - D) / W; 0 when isotropic
};

// Splits C0..C2 into Dx, Dy, Dz so that dy / dx is rho, dz over the mean of dx and dy is a, and
// the three add up to f / 2. For a = 2, e = 0: rho = 1, s = 4, dx = dy = f / 8, dz = f / 4. With a
// = 1 all three are f / 6 and every correlation time equals C0.
Tensor tensor(R8 c0, R8 a, R8 e) {
  const R8 rho = (3.0 + (a - 1.0) * e) / (3.0 - (a - 1.0) * e);
  const R8 s = (1.0 + rho) * (1.0 + a / 2.0);
  const R8 f = 1.0 / (c0 * NANOSECOND);
  const R8 dx = f / (2.0 * s), dy = rho * f / (2.0 * s), dz = a * (1.0 + rho) * f / (4.0 * s);
  const R8 d = (dx + dy + dz) * THIRD;
  const R8 rad = d * d - (dx * dy + dx * dz + dy * dz) / 3.0;
  // In exact arithmetic the radicand is never negative, but near isotropy rounding can push it
  // below 0, where the root would be NaN.
  R8 w = rad > 0.0 ? std::sqrt(rad) : 0.0;
  Tensor t{};
  t.t[0] = 1.0 / (4.0 * dx + dy + dz);
  t.t[1] = 1.0 / (dx + 4.0 * dy + dz);
  t.t[2] = 1.0 / (dx + dy + 4.0 * dz);
  if (w <= ISOTROPIC * std::fabs(d)) w = 0.0;
  t.t[3] = SIXTH / (d + w);
  t.t[4] = SIXTH / (d - w);
  t.s4 = (d + w) * (d + w);
  t.s5 = (d - w) * (d - w);
  if (w > 0.0) {
    t.q[0] = (dx - d) / w;
    t.q[1] = (dy - d) / w;
    t.q[2] = (dz - d) / w;
  }
  return t;
}

// The Lorentzian of correlation time j at frequency w.
R8 lorentz(const Tensor& t, int j, R8 w) {
  const R8 w2 = w * w;
  if (j == 3) return t.t[3] / (1.0 + w2 * SIXTH2 / t.s4);
  if (j == 4) return t.t[4] / (1.0 + w2 * SIXTH2 / t.s5);
  return t.t[j] / (1.0 + w2 * t.t[j] * t.t[j]);
}

}  // namespace

bool dani_tensor_defined(R8 c0, R8 c1, R8 c2) {
  // These are the divisors tensor() forms straight from the coefficients; 1 + rho needs no test,
  // as it equals 6 / (3 - (c1 - 1) c2). For example c1 = 4 with c2 = 1 makes 3 - 3 = 0 and is
  // refused.
  return c0 != 0.0 && 3.0 - (c1 - 1.0) * c2 != 0.0 && 1.0 + c1 / 2.0 != 0.0;
}

bool dani_ratio(const Vec3 (&p)[6], const R8 (&c)[5], bool gradient, DaniValue& out) {
  const Vec3 z = p[ROLE_J] - p[ROLE_I], x = p[ROLE_K] - p[ROLE_I], y = p[ROLE_L] - p[ROLE_I];
  const Vec3 v = p[ROLE_N] - p[ROLE_M];
  const R8 zz = dot(z, z), xx = dot(x, x), yy = dot(y, y), vv = dot(v, v);
  if (zz == 0.0 || xx == 0.0 || yy == 0.0 || vv == 0.0) return false;
  const R8 xv = dot(x, v), yv = dot(y, v), zv = dot(z, v);
  const R8 cx = xv * xv / (xx * vv), cy = yv * yv / (yy * vv), cz = zv * zv / (zz * vv);

  const Tensor t = tensor(c[0], c[1], c[2]);
  const R8 dd = (3.0 * (cx * cx + cy * cy + cz * cz) - 1.0) / 2.0;
  const R8 g = (t.q[0] * (3.0 * cx * cx + 6.0 * cy * cz - 1.0) + t.q[1] * (3.0 * cy * cy + 6.0 * cx * cz - 1.0) +
                t.q[2] * (3.0 * cz * cz + 6.0 * cx * cy - 1.0)) *
               SIXTH;
  // The amplitudes pair with t[0]..t[4] by index and add up to 2 for orthogonal axes, a common
  // factor that cancels in r2 / r1. With v along z, a = 2 and e = 0, dd = 1, q = (-1, -1, 2) and g
  // = 1, so only amp[4] = 2 is left.
  const R8 amp[5] = {6.0 * cy * cz, 6.0 * cx * cz, 6.0 * cx * cy, dd - g, dd + g};

  // Each rate is linear in the amplitudes: R = sum a_j (rate of Lorentzian j).
  const R8 w3 = TWO_PI_MHZ * c[3], w4 = TWO_PI_MHZ * c[4];
  const R8 q = (CSA * w4) * (CSA * w4) * TWO_FIFTEENTHS;
  R8 r1j[5], r2j[5], r1 = 0.0, r2 = 0.0;
  for (int j = 0; j < 5; ++j) {
    const R8 l0 = lorentz(t, j, 0.0), l4 = lorentz(t, j, w4), l3 = lorentz(t, j, w3);
    // The sum and difference terms carry weights 0.5 and 3, so the sign of C4 counts: reversing it
    // exchanges lp and lm, while l4 and q are even in w4.
    const R8 lp = lorentz(t, j, w3 + w4), lm = lorentz(t, j, w3 - w4);
    r1j[j] = K1 * (1.5 * l4 + 0.5 * lp + 3.0 * lm) + (q / 2.0) * l4;
    r2j[j] = K2 * (2.0 * l0 + 1.5 * l4 + 3.0 * l3 + 0.5 * lp + 3.0 * lm) + (q / 6.0) * (2.0 * l0 + 1.5 * l4);
    r1 += amp[j] * r1j[j];
    r2 += amp[j] * r2j[j];
  }
  out.calc = r2 / r1;
  if (!gradient) return true;

  // d calc / d amplitude j, then through the amplitudes to cx, cy, cz.
  R8 dj[5];
  // Quotient rule with r1 and r2 linear in the amplitudes; the tensor holds no positions, so the
  // amplitudes carry the whole gradient.
  for (int j = 0; j < 5; ++j) dj[j] = (r2j[j] - out.calc * r1j[j]) / r1;
  const R8 dg[3] = {t.q[0] * cx + t.q[1] * cz + t.q[2] * cy, t.q[0] * cz + t.q[1] * cy + t.q[2] * cx,
                    t.q[0] * cy + t.q[1] * cx + t.q[2] * cz};
  const R8 dcx = dj[1] * 6.0 * cz + dj[2] * 6.0 * cy + (dj[3] + dj[4]) * 3.0 * cx + (dj[4] - dj[3]) * dg[0];
  const R8 dcy = dj[0] * 6.0 * cz + dj[2] * 6.0 * cx + (dj[3] + dj[4]) * 3.0 * cy + (dj[4] - dj[3]) * dg[1];
  const R8 dcz = dj[0] * 6.0 * cy + dj[1] * 6.0 * cx + (dj[3] + dj[4]) * 3.0 * cz + (dj[4] - dj[3]) * dg[2];

  // c_a = (a.v)^2 / (|a|^2 |v|^2) for each axis a.
  auto by_v = [&](const Vec3& a, R8 av, R8 aa, R8 ca) { return (2.0 * av / (aa * vv)) * a + (-2.0 * ca / vv) * v; };
  auto by_a = [&](const Vec3& a, R8 av, R8 aa, R8 ca) { return (2.0 * av / (aa * vv)) * v + (-2.0 * ca / aa) * a; };
  const Vec3 gv = dcx * by_v(x, xv, xx, cx) + dcy * by_v(y, yv, yy, cy) + dcz * by_v(z, zv, zz, cz);
  out.grad[ROLE_K] = dcx * by_a(x, xv, xx, cx);
  out.grad[ROLE_L] = dcy * by_a(y, yv, yy, cy);
  out.grad[ROLE_J] = dcz * by_a(z, zv, zz, cz);
  // The origin enters all three axes and takes the opposite of their sum, so the six gradients add
  // up to zero and a restraint exerts no net force.
  out.grad[ROLE_I] = -1.0 * (out.grad[ROLE_K] + out.grad[ROLE_L] + out.grad[ROLE_J]);
  out.grad[ROLE_N] = gv;
  out.grad[ROLE_M] = -1.0 * gv;
  return true;
}

void daniinit() { aniso_defaults(dani); }
void readdani() { aniso_reader(dani); }
void edani(R8& slot, std::string_view mode) { aniso_energy(dani, slot, mode); }
void printdani(R8 threshold) { aniso_print(dani, threshold); }
bool dani_allocated() { return ani_allocated(member); }
void scradani() { aniso_erase(dani); }
void danihp() { ani_free(member); }
void dani_reset() { renew(dani_records); }

}  // namespace qvx
