/*
 * Predicts the density histogram of a map from its resolution and measures the mean and spread
 * that a histogram describes. xmhtheo refuses a resolution outside the tables, lets parameters
 * interpolate the model and solve its cubic, samples curve once per slot and scales the samples to
 * a sum of 100. xmhiste stands apart from that path and takes a finished histogram.
 */
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/xray/maps/hist.hpp"

namespace qvx {

namespace {

// The model parameters at their node resolutions: the columns RE, RM, S2,
// RA, R1, R2, R0. Table 1 holds for 4.5 to 2.2 A, table 2 below 2.2 A.
constexpr I8 ntab1 = 4;
constexpr R8 t1re[ntab1] = {4.5, 3.5, 2.8, 2.2};
constexpr R8 t1rm[ntab1] = {0.119, 0.036, -0.028, -0.042};
constexpr R8 t1s2[ntab1] = {0.065, 0.071, 0.084, 0.114};
constexpr R8 t1ra[ntab1] = {0.396, 0.378, 0.322, 0.225};
constexpr R8 t1r1[ntab1] = {0.167, 0.098, 0.059, 0.122};
constexpr R8 t1r2[ntab1] = {0.845, 1.2, 1.243, 1.283};
constexpr R8 t1r0[ntab1] = {1.25, 1.52, 1.93, 2.73};

constexpr I8 ntab2 = 5;
constexpr R8 t2re[ntab2] = {2.2, 1.8, 1.4, 1.1, 0.9};
constexpr R8 t2rm[ntab2] = {-0.035, -0.022, 0.01, 0.011, 0.029};
constexpr R8 t2s2[ntab2] = {0.121, 0.134, 0.142, 0.211, 0.176};
constexpr R8 t2ra[ntab2] = {0.23, 0.139, 0.074, 0.039, 0.02};
constexpr R8 t2r1[ntab2] = {0.275, 0.395, 0.535, 0.375, 0.356};
constexpr R8 t2r2[ntab2] = {1.382, 1.54, 1.843, 1.382, 1.463};
constexpr R8 t2r0[ntab2] = {2.73, 3.64, 5.5, 8.09, 11.45};

struct Model {
  R8 rm, s2, ra, r1, r2, r0;
  R8 n, a2, a1, a0;  // the cubic between R1 and R2
};

Model parameters(R8 d) {
  // 2.2 A itself belongs to table 1, so rm is -0.042 there and not the -0.035 of table 2.
  const bool first = d >= 2.2;
  const I8 n = first ? ntab1 : ntab2;
  const R8* re = first ? t1re : t2re;
  auto at = [&](const R8* col1, const R8* col2) { return intrpolat(n, re, first ? col1 : col2, d); };
  Model m{};
  m.rm = at(t1rm, t2rm);
  m.s2 = at(t1s2, t2s2);
  m.ra = at(t1ra, t2ra);
  m.r1 = at(t1r1, t2r1);
  m.r2 = at(t1r2, t2r2);
  m.r0 = at(t1r0, t2r0);
  // The cubic meets the Gaussian at R1 and the tail's value and slope at R2;
  // with table 1 it also takes the Gaussian's slope at R1.
  const R8 e1 = std::exp(-(m.r1 - m.rm) * (m.r1 - m.rm) / m.s2);
  const R8 k = std::sqrt(std::log(m.r0 / m.r2));
  const R8 j = m.ra / m.r2, i = m.ra / (m.r2 * m.r2);
  const R8 w = 0.5 * (m.r1 - m.rm) / m.s2;
  const R8 l = (e1 - j * k) / (m.r1 - m.r2);
  const R8 mm = (k + 0.5 / k) * i;
  const R8 t = (m.r1 - m.r2) * (m.r1 - m.r2);
  // Table 2 picks n so that the derivative of the cubic has a double root: the curve levels off at
  // one point but never turns back. The square root needs 4l + mm at or below zero.
  m.n = first ? -(2.0 * l + e1 * w + mm) / t : (2.0 * l - mm - std::sqrt(-3.0 * mm * (4.0 * l + mm))) / (2.0 * t);
  // Whatever n is, these three keep the cubic's value at R1 and its value and slope at R2, so n
  // must be set first. mm is the tail's slope at R2 with the sign reversed.
  m.a2 = (mm + l) / (m.r1 - m.r2) - (m.r1 + 2.0 * m.r2) * m.n;
  m.a1 = -mm - 3.0 * m.r2 * m.r2 * m.n - 2.0 * m.r2 * m.a2;
  m.a0 = j * k - ((m.n * m.r2 + m.a2) * m.r2 + m.a1) * m.r2;
  return m;
}

R8 curve(const Model& m, R8 x) {
  const R8 g = std::exp(-(x - m.rm) * (x - m.rm) / m.s2);
  if (x < m.r1) return g;
  if (x < m.r2) return 0.5 * (g + ((m.n * x + m.a2) * x + m.a1) * x + m.a0);
  if (x < m.r0) return 0.5 * (g + (m.ra / x) * std::sqrt(std::log(m.r0 / x)));
  return 0.0;
}

void resolution_error(R8 d) {
  const std::string head = " %XMHTHEO-ERR:";
  outln(head + " expected histogram avaliable only from resolution" + fF(4.5, 8, 4) + " to" + fF(0.9, 8, 4));
  outln(head + " check the resolution (HRESO) " + fF(d, 8, 4));
  wrndie(-5, "XMHTHEO", " no expected histogram at such resolution");
}

}  // namespace

// Each term equals its value at its own node and 0 at the others, so d = 2.8 gives back 0.322 from
// t1ra. Two equal nodes would divide by zero.
R8 intrpolat(I8 n, const R8* nodes, const R8* values, R8 x) {
  R8 result = 0.0;
  for (I8 i = 0; i < n; ++i) {
    R8 term = values[i];
    for (I8 j = 0; j < n; ++j)
      if (j != i) term *= (x - nodes[j]) / (nodes[i] - nodes[j]);
    result += term;
  }
  return result;
}

bool xmhtheo(I8 mbins, std::span<R8> hist, R8 d, R8 slot, R8 rhomin) {
  // The negated test also refuses a NaN, which d > 4.5 alone lets through.
  if (d > 4.5 || !(d >= 0.9)) return resolution_error(d), false;
  const Model m = parameters(d);
  R8 total = 0.0;
  for (I8 i = 1; i <= mbins; ++i) {
    const R8 x = (static_cast<R8>(i) - 0.5) * slot + rhomin;
    hist[static_cast<std::size_t>(i - 1)] = curve(m, x);
    total += hist[static_cast<std::size_t>(i - 1)];
  }
  // With every sample beyond R0 the sum is 0, and scaling would turn the slots into NaN.
  if (total == 0.0) return true;
  for (I8 i = 0; i < mbins; ++i) hist[static_cast<std::size_t>(i)] *= 100.0 / total;
  return true;
}

bool xmhiste(I8 mbins, std::span<const R8> hist, R8 slot, R8 rhomin, R8& mean, R8& rms) {
  R8 t = 0.0, s = 0.0, q = 0.0;
  for (I8 i = 1; i <= mbins; ++i) {
    const R8 h = hist[static_cast<std::size_t>(i - 1)];
    const R8 x = static_cast<R8>(i) * slot + rhomin;
    t += h;
    s += h * x;
    q += h * x * x;
  }
  if (t > 1e-7) {
    // Dividing by t makes the scale of the histogram drop out: weights 25 and 75 at densities 1
    // and 2 give mean 1.75 and r.m.s. sqrt(3.25 - 3.0625) = 0.433.
    mean = s / t;
    rms = std::sqrt(q / t - mean * mean);
    return true;
  }
  mean = s;
  rms = q;
  outln(" %XMHISTE-ERR: the expected hsitogram is zero");
  wrndie(-5, "XMHISTE", " histogram is zero.");
  return false;
}

}  // namespace qvx
