// Scale model, overall scales, statistics, derivatives and B-tensor restrictions.
#include <cmath>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/xray/core/xutils.hpp"
#include "engine/xray/refinement/scaling.hpp"

namespace qvx {

void xschpin(const I8* a, I8 i, C8& z) { z = C8(static_cast<R8>(a[i - 1]), 0.0); }
void xschpdp(const R8* a, I8 i, C8& z) { z = C8(a[i - 1], 0.0); }
void xschpdc(const C8* a, I8 i, C8& z) { z = a[i - 1]; }

void xscdraw(I8 q, const ScaleSets& s) {
  for (I8 j = 0; j < s.nsets; ++j) {
    C8& z = s.vals[j];
    switch (s.type[j]) {
      case 1: xschpdc(hp<C8>(s.ptr[j]), q, z); break;
      case 2: xschpdp(hp<R8>(s.ptr[j]), q, z); break;
      case 3: xschpin(hp<I8>(s.ptr[j]), q, z); break;
      default: z = C8(0.0, 0.0);
    }
  }
}

void xscstack(I8 q, const ScaleSets& s) {
  const I8 ld = s.ld < 0 ? 0 : s.ld;
  const I8 row = s.map[q - 1];
  for (I8 j = 1; j <= s.nsets; ++j) {
    const I8 col = s.top - s.nsets + j;
    s.vals[j - 1] = s.stk[(row - 1) + (col - 1) * ld];
  }
}

namespace {

// Reciprocal-vector components along a*, b*, c*.
void hkl_star(I8 q, const ScaleSets& s, R8& x, R8& y, R8& z) {
  x = static_cast<R8>(s.h[q - 1]) * s.rlen[0];
  y = static_cast<R8>(s.k[q - 1]) * s.rlen[1];
  z = static_cast<R8>(s.l[q - 1]) * s.rlen[2];
}

// exp(-0.25 ...) of the B value or tensor of block b. A zero exponent (the
// target's B of 0) gives exactly 1 without the exponential.
R8 bterm(const R8* b, bool aniso, R8 ssq, R8 x, R8 y, R8 z) {
  const R8 arg = aniso ? -0.25 * (b[0] * x * x + b[1] * y * y + b[2] * z * z +
                                  2.0 * (b[3] * x * y + b[4] * x * z + b[5] * y * z))
                       : -0.25 * ssq * b[0];
  return arg == 0.0 ? 1.0 : std::exp(arg);
}

// Overall scale that applies at s^2.
R8 scale_at(const ScaleFactors& f, R8 ssq) {
  if (f.resk > 1e-10) return f.resk > ssq ? f.ffk1 : f.ffk2;
  return f.ffk;
}

// The model at reflection q; with e given, e[j * stride] also receives the B
// term of set j, which the derivatives need again.
void model_at(I8 q, const ScaleSets& s, const R8* p, R8& ssq, C8& fo, C8& fc, R8* e, I8 stride) {
  xrssq(s.h[q - 1], s.k[q - 1], s.l[q - 1], ssq, s.metric);
  if (s.stack) xscstack(q, s);
  else xscdraw(q, s);
  R8 x = 0, y = 0, z = 0;
  if (s.aniso) hkl_star(q, s, x, y, z);
  fc = C8(0.0, 0.0);
  for (I8 j = 0; j < s.nsets; ++j) {
    const R8* blk = p + j * s.nps;
    const R8 bt = bterm(blk + 1, s.aniso, ssq, x, y, z);
    if (e != nullptr) e[j * stride] = bt;
    const C8 c = blk[0] * bt * s.vals[j];
    if (j + 1 == s.target) fo = -c;
    else fc += c;
  }
}

ScaleAmplitudes amplitudes_at(I8 q, const ScaleSets& s, const R8* p) {
  R8 ssq = 0;
  C8 fo, fc;
  model_at(q, s, p, ssq, fo, fc, nullptr, 0);
  return {std::abs(fo), std::abs(fc), ssq};
}

// The overall scales from the amplitudes of the n selected reflections,
// amp(i) giving those of the i-th.
template <class Amp>
void ffko(I8 n, Amp amp, ScaleFactors& f, ScaleSums& sums, I8& err) {
  const bool split = f.resk > 1e-10;
  ScaleFit fit;
  for (I8 i = 0; i < n; ++i) fit.add(amp(i), split, f.resk);
  xscffko_end(fit, f, sums, err);
}

template <class Amp>
ScaleStats targ(I8 n, Amp amp, const ScaleFactors& f, const ScaleSums& sums) {
  ScaleStats st;
  const bool split = f.resk > 1e-10;
  for (I8 i = 0; i < n; ++i) {
    const ScaleAmplitudes m = amp(i);
    const R8 a = m.a, c = m.c;
    const R8 e = a - f.ffk * c;
    st.r += std::abs(e);
    st.t += e * e;
    if (!split) continue;
    if (f.resk > m.ssq) {
      const R8 el = a - f.ffk1 * c;
      st.rlow += std::abs(el);
      st.tlow += el * el;
    } else {
      const R8 eh = a - f.ffk2 * c;
      st.rhigh += std::abs(eh);
      st.thigh += eh * eh;
    }
  }
  st.r /= sums.so;
  st.t /= sums.soo;
  if (split) {
    // An all-zero observed range has no R-factor of its own; 0 keeps inf and
    // NaN out of the accept/reject decision of the cycles.
    st.rlow = sums.lo < 1e-10 ? 0.0 : st.rlow / sums.lo;
    st.rhigh = sums.ho < 1e-10 ? 0.0 : st.rhigh / sums.ho;
    st.tlow /= sums.soo;
    st.thigh /= sums.soo;
  }
  return st;
}

}  // namespace

void xscfcal(I8 q, const ScaleSets& s, const R8* p, R8& ssq, C8& fo, C8& fc) {
  model_at(q, s, p, ssq, fo, fc, nullptr, 0);
}

void xscamps(const ScaleSets& s, const R8* p, I8 n, const I8* sel, ScaleAmplitudes* amps) {
  for (I8 i = 0; i < n; ++i) amps[i] = amplitudes_at(sel[i], s, p);
}

void xscffko(const ScaleSets& s, const R8* p, I8 n, const I8* sel, ScaleFactors& f, ScaleSums& sums,
             I8& err) {
  ffko(n, [&](I8 i) { return amplitudes_at(sel[i], s, p); }, f, sums, err);
}

void xscffko(const ScaleAmplitudes* amps, I8 n, ScaleFactors& f, ScaleSums& sums, I8& err) {
  ffko(n, [amps](I8 i) { return amps[i]; }, f, sums, err);
}

void xscffko_end(const ScaleFit& fit, ScaleFactors& f, ScaleSums& sums, I8& err) {
  sums = fit.sums;
  if (sums.soo < 1e-10) {
    outln(" %XSCALE-error: sum over \"observed\" data is zero");
    err = 1;
  } else if (fit.scc < 1e-10) {
    outln(" %XSCALE-error: sum over \"calculated\" data is zero");
    err = 1;
  } else {
    err = 0;
    if (f.ffk_free) f.ffk = fit.soc / fit.scc;
  }
  if (!(f.resk > 1e-10)) return;
  // An empty range flags an error without clearing one set before.
  auto range_scale = [&err](R8 cc, R8 oc, R8& scale, bool free, const char* which) {
    if (cc < 1e-10) {
      err = 1;
      scale = 0;
      outln(std::string(" %XSCALE-warning: sum over the ") + which + " resolution range is zero");
    } else if (free) {
      scale = oc / cc;
    }
  };
  range_scale(fit.lcc, fit.loc, f.ffk1, f.ffk1_free, "low");
  range_scale(fit.hcc, fit.hoc, f.ffk2, f.ffk2_free, "high");
}

ScaleStats xsctarg(const ScaleSets& s, const R8* p, I8 n, const I8* sel, const ScaleFactors& f,
                   const ScaleSums& sums) {
  return targ(n, [&](I8 i) { return amplitudes_at(sel[i], s, p); }, f, sums);
}

ScaleStats xsctarg(const ScaleAmplitudes* amps, I8 n, const ScaleFactors& f, const ScaleSums& sums) {
  return targ(n, [amps](I8 i) { return amps[i]; }, f, sums);
}

void xscderi(I8 q, const ScaleSets& s, const R8* p, R8* d, const I8* fixed, I8 fixm, const ScaleFactors& f) {
  const I8 np = s.nps * s.nsets;
  for (I8 i = 0; i <= np; ++i) d[i] = 0.0;
  R8 ssq = 0;
  C8 fo, fc;
  // Each set's B term waits in its K slot until its derivative replaces it.
  model_at(q, s, p, ssq, fo, fc, d, s.nps);
  const R8 x = scale_at(f, ssq);
  const R8 afc = std::abs(fc);
  d[np] = std::abs(fo) - x * afc;
  const R8 g = std::norm(fc) < 1e-20 ? 0.0 : x / afc;
  R8 hx = 0, ky = 0, lz = 0;
  if (s.aniso) hkl_star(q, s, hx, ky, lz);
  for (I8 j = 0; j < s.nsets; ++j) {
    const R8* blk = p + j * s.nps;
    R8* dj = d + j * s.nps;
    const C8 fj = s.vals[j];
    const R8 pj = g * (fc.real() * fj.real() + fc.imag() * fj.imag());
    const R8 e = dj[0];
    dj[0] = e * pj;
    const R8 qj = blk[0] * e * pj;
    if (!s.aniso) {
      dj[1] = -0.25 * ssq * qj;
      continue;
    }
    dj[1] = -0.25 * hx * hx * qj;
    dj[2] = -0.25 * ky * ky * qj;
    dj[3] = -0.25 * lz * lz * qj;
    dj[4] = -0.5 * hx * ky * qj;
    dj[5] = -0.5 * hx * lz * qj;
    dj[6] = -0.5 * ky * lz * qj;
  }
  if (s.aniso) xscrstrc(s.restriction, s.nsets, s.target, s.nps, d, s.rlen, s.rcos, s.iso_part);
  for (I8 i = 0; i < np; ++i)
    if (fixed[i] != 0) d[i] = 0.0;
  if (fixm != 3 && fixm != 4) return;
  // Uniform K (or B): every free entry of the kind carries the summed derivative.
  auto of_kind = [&](I8 i) { return fixed[i] == 0 && ((i % s.nps == 0) == (fixm == 3)); };
  R8 sum = 0;
  for (I8 i = 0; i < np; ++i)
    if (of_kind(i)) sum += d[i];
  for (I8 i = 0; i < np; ++i)
    if (of_kind(i)) d[i] = sum;
}

namespace {

void mean2(R8& a, R8& b) { a = b = 0.5 * (a + b); }
void mean3(R8& a, R8& b, R8& c) { a = b = c = (a + b + c) * 0.3333333333333333; }

}  // namespace

void xscrstrc(std::string_view restriction, I8 nsets, I8 target, I8 nps, R8* v, const R8* rlen,
              const R8* rcos, bool iso_part) {
  const bool all = restriction == "ALL ", offd = restriction == "OFFD";
  const R8 as = rlen[0], bs = rlen[1], cs = rlen[2];
  for (I8 j = 0; j < nsets; ++j) {
    if (j + 1 == target) continue;
    R8* b = v + j * nps + 1;  // B11, B22, B33, B12, B13, B23
    if (all) {
      if (as == bs && bs == cs) mean3(b[0], b[1], b[2]);
      else if (as == bs) mean2(b[0], b[1]);
      else if (bs == cs) mean2(b[1], b[2]);
      else if (as == cs) mean2(b[0], b[2]);
    }
    if (all || offd) {
      if (std::abs(rcos[0]) < 0.001) b[5] = 0.0;
      if (std::abs(rcos[1]) < 0.001) b[4] = 0.0;
      if (std::abs(rcos[2]) < 0.001) b[3] = 0.0;
      if (as == bs && bs == cs && rcos[0] == rcos[1] && rcos[1] == rcos[2] && std::abs(rcos[0]) > 0.001)
        mean3(b[3], b[4], b[5]);
    }
    if (!iso_part) {
      const R8 mean = (b[0] + b[1] + b[2]) * 0.3333333333333333;
      for (int i = 0; i < 3; ++i) b[i] -= mean;
    }
  }
}

void xrabcs(R8* rlen, R8* rcos, const R8* cell, R8& volume) {
  const R8 f = 0.017453292519943334;
  const R8 ca = std::cos(cell[3] * f), cb = std::cos(cell[4] * f), cg = std::cos(cell[5] * f);
  const R8 sa = std::sin(cell[3] * f), sb = std::sin(cell[4] * f), sg = std::sin(cell[5] * f);
  rcos[0] = (cb * cg - ca) / (sb * sg);
  rcos[1] = (ca * cg - cb) / (sa * sg);
  rcos[2] = (ca * cb - cg) / (sa * sb);
  volume = cell[0] * cell[1] * cell[2] * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  // The restrictions compare reciprocal lengths for exact equality: the same
  // operations in the same order make equal lengths and angles give equal bits.
  const R8 rv = 1.0 / volume;
  rlen[0] = sa * rv * (cell[1] * cell[2]);
  rlen[1] = sb * rv * (cell[0] * cell[2]);
  rlen[2] = sg * rv * (cell[0] * cell[1]);
}

}  // namespace qvx
