// Bond-stretch and angle-bend kernels and their driver entry points. Both
// kernels gather up to 64 taken entries, compute them from contiguous arrays
// and scatter the gradient, so the inner loop has no indirection or branch.
#include <algorithm>
#include <cmath>

#include "engine/energy/bonded.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/core/numeric.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Computes harmonic bond and angle energies and adds their gradient to the deriv arrays. ebond and
// eangle first complete any pending look-up, then pass the structure's lists to ebond2 and
// eangle2, which alternate between filling a batch, running its kernel and scattering the result.
// Both energies come from one unweighted sum, but only w1 scales the gradient. eangle may call
// ebond2 again for the 1-3 distances of the angles. ANAL mode bypasses the group filter and
// records results in pickc.
constexpr int BATCH = 64;

bool analysis(std::string_view mode) { return mode == "ANAL"; }

// Sum of the codes of an entry's atoms within [-lim, lim]: the entry belongs
// to the interaction-group pair.
inline bool taken2(const I8* codes, I8 i, I8 j) {
  // With the codes set by pigint (0 in both sets, 1 or -1 in one, 9999 in neither), 1 and -1 sum
  // to 0 and are taken, while 1 and 1 give 2 and are not. One 9999 puts the sum far out of range.
  const I8 s = codes[i - 1] + codes[j - 1];
  return s >= -1 && s <= 1;
}
// Three atoms of one set sum to 3 or -3 and are rejected; 1, 1, 0 gives 2 and is taken.
inline bool taken3(const I8* codes, I8 i, I8 j, I8 k) {
  const I8 s = codes[i - 1] + codes[j - 1] + codes[k - 1];
  return s >= -2 && s <= 2;
}

// idx leads from a batch position back to the entry in the caller's lists. Only the first cnt
// positions hold data.
struct BondBatch {
  I8 idx[BATCH];
  R8 dx[BATCH], dy[BATCH], dz[BATCH], k[BATCH], b0[BATCH];
  R8 f[BATCH];
};

// Energy sum of a gathered batch; f[m] becomes the gradient factor per unit of d.
R8 bond_batch(BondBatch& b, int cnt, R8 w, R8& lastr, R8& lastdev) {
  R8 e = 0.0;
  for (int m = 0; m < cnt; ++m) {
    // The floor on the squared length keeps r at 1e-5 or more, so the division by r below stays
    // finite for coincident atoms.
    const R8 r = std::sqrt(std::max(b.dx[m] * b.dx[m] + b.dy[m] * b.dy[m] + b.dz[m] * b.dz[m], 1e-10));
    const R8 dev = r - b.b0[m];
    e += b.k[m] * dev * dev;
    // Dividing by r here lets the scatter multiply by the plain difference vector. For k = 100, b0
    // = 1.5, r = 1.6 and w = 1, the energy is 1.0, f is 12.5, and the gradient length is 12.5 *
    // 1.6 = 20.
    b.f[m] = 2.0 * w * b.k[m] * dev / r;
    lastr = r;
    lastdev = dev;
  }
  return e;
}

// a points from the central atom to i and b to k. The central atom's gradient is not stored,
// because it is minus the sum of gi and gk.
struct AngleBatch {
  I8 idx[BATCH];
  R8 ax[BATCH], ay[BATCH], az[BATCH], bx[BATCH], by[BATCH], bz[BATCH], k[BATCH], t0[BATCH];
  R8 gi[3][BATCH], gk[3][BATCH];
};

R8 angle_batch(AngleBatch& b, int cnt, R8 w, R8& lastt, R8& lastdev) {
  R8 e = 0.0;
  for (int m = 0; m < cnt; ++m) {
    const R8 ra = std::sqrt(std::max(b.ax[m] * b.ax[m] + b.ay[m] * b.ay[m] + b.az[m] * b.az[m], 0.0001));
    const R8 rb = std::sqrt(std::max(b.bx[m] * b.bx[m] + b.by[m] * b.by[m] + b.bz[m] * b.bz[m], 0.0001));
    const R8 eax = b.ax[m] / ra, eay = b.ay[m] / ra, eaz = b.az[m] / ra;
    const R8 ebx = b.bx[m] / rb, eby = b.by[m] / rb, ebz = b.bz[m] / rb;
    // Rounding can push the product slightly past 1, where acos would give NaN.
    const R8 c = std::clamp(eax * ebx + eay * eby + eaz * ebz, -1.0, 1.0);
    const R8 s = std::sqrt(std::max(1.0 - c * c, 0.0));
    const R8 theta = std::acos(c);
    const R8 dev = theta - b.t0[m];
    e += b.k[m] * dev * dev;
    // The derivative of acos brings in 1 / s, which grows without bound near 0 and 180 degrees;
    // the floor on s keeps f finite there.
    const R8 f = 2.0 * w * b.k[m] * dev / std::max(s, 0.0001);
    b.gi[0][m] = f * (c * eax - ebx) / ra;
    b.gi[1][m] = f * (c * eay - eby) / ra;
    b.gi[2][m] = f * (c * eaz - ebz) / ra;
    b.gk[0][m] = f * (c * ebx - eax) / rb;
    b.gk[1][m] = f * (c * eby - eay) / rb;
    b.gk[2][m] = f * (c * ebz - eaz) / rb;
    lastt = theta;
    lastdev = dev;
  }
  return e;
}

}  // namespace

void ebond2(R8& e1, R8& e2, const I8* ib, const I8* jb, const I8* codes, I8 n, const R8* force,
            const R8* len, std::string_view mode, R8 w1, R8 w2) {
  const bool anal = analysis(mode);
  const R8* X = coord.X;
  const R8* Y = coord.Y;
  const R8* Z = coord.Z;
  R8* DX = deriv.DX;
  R8* DY = deriv.DY;
  R8* DZ = deriv.DZ;
  BondBatch b;
  R8 sum = 0.0, lastr = 0.0, lastdev = 0.0;
  I8 next = 0;
  while (next < n) {
    int cnt = 0;
    // Skipped entries take no room, so 150 taken bonds run as batches of 64, 64 and 22. A last
    // batch may be empty and then adds nothing.
    for (; next < n && cnt < BATCH; ++next) {
      const I8 i = ib[next], j = jb[next];
      if (!anal && !taken2(codes, i, j)) continue;
      b.idx[cnt] = next;
      b.dx[cnt] = X[i] - X[j];
      b.dy[cnt] = Y[i] - Y[j];
      b.dz[cnt] = Z[i] - Z[j];
      b.k[cnt] = force[next];
      b.b0[cnt] = len[next];
      ++cnt;
    }
    sum += bond_batch(b, cnt, w1, lastr, lastdev);
    for (int m = 0; m < cnt; ++m) {
      // Bonds in a batch can share atoms, so the gradient is added entry by entry.
      const I8 i = ib[b.idx[m]], j = jb[b.idx[m]];
      const R8 gx = b.f[m] * b.dx[m], gy = b.f[m] * b.dy[m], gz = b.f[m] * b.dz[m];
      DX[i] += gx;
      DY[i] += gy;
      DZ[i] += gz;
      DX[j] -= gx;
      DY[j] -= gy;
      DZ[j] -= gz;
    }
  }
  e1 = w1 * sum;
  e2 = w2 * sum;
  // GEOM and DELT come from the last entry computed, EQUI and CONS from entry 0; they describe the
  // same bond when n is 1.
  if (anal && n > 0) {
    pickc.GEOM = lastr;
    pickc.ENER = e1;
    pickc.EQUI = len[0];
    pickc.CONS = force[0];
    pickc.DELT = lastdev;
  }
}

void eangle2(R8& e1, R8& e2, const I8* it, const I8* jt, const I8* kt, const I8* codes, I8 n,
             const R8* force, const R8* theta, std::string_view mode, R8 w1, R8 w2) {
  const bool anal = analysis(mode);
  const R8* X = coord.X;
  const R8* Y = coord.Y;
  const R8* Z = coord.Z;
  R8* DX = deriv.DX;
  R8* DY = deriv.DY;
  R8* DZ = deriv.DZ;
  AngleBatch b;
  R8 sum = 0.0, lastt = 0.0, lastdev = 0.0;
  I8 next = 0;
  while (next < n) {
    int cnt = 0;
    for (; next < n && cnt < BATCH; ++next) {
      const I8 i = it[next], j = jt[next], k = kt[next];
      if (!anal && !taken3(codes, i, j, k)) continue;
      b.idx[cnt] = next;
      b.ax[cnt] = X[i] - X[j];
      b.ay[cnt] = Y[i] - Y[j];
      b.az[cnt] = Z[i] - Z[j];
      b.bx[cnt] = X[k] - X[j];
      b.by[cnt] = Y[k] - Y[j];
      b.bz[cnt] = Z[k] - Z[j];
      b.k[cnt] = force[next];
      b.t0[cnt] = theta[next];
      ++cnt;
    }
    sum += angle_batch(b, cnt, w1, lastt, lastdev);
    for (int m = 0; m < cnt; ++m) {
      const I8 e = b.idx[m];
      const I8 i = it[e], j = jt[e], k = kt[e];
      DX[i] += b.gi[0][m];
      DY[i] += b.gi[1][m];
      DZ[i] += b.gi[2][m];
      DX[k] += b.gk[0][m];
      DY[k] += b.gk[1][m];
      DZ[k] += b.gk[2][m];
      DX[j] -= b.gi[0][m] + b.gk[0][m];
      DY[j] -= b.gi[1][m] + b.gk[1][m];
      DZ[j] -= b.gi[2][m] + b.gk[2][m];
    }
  }
  e1 = w1 * sum;
  e2 = w2 * sum;
  if (anal && n > 0) {
    // The kernel works in radians; the angles are recorded in degrees, while CONS stays as stored.
    pickc.GEOM = lastt * RD2DEG;
    pickc.ENER = e1;
    pickc.EQUI = theta[0] * RD2DEG;
    pickc.CONS = force[0];
    pickc.DELT = lastdev * RD2DEG;
  }
}

void ebond(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2) {
  bonded_lookup_bond();
  ebond2(e1, e2, imtf.BOND1 + 1, imtf.BOND2 + 1, codes, imtf.NBOND, mtf.BONDFC + 1, mtf.BONDEQ + 1, mode,
         w1, w2);
}

void eangle(R8& e1, R8& e2, const I8* codes, std::string_view mode, R8 w1, R8 w2) {
  bonded_lookup_angle();
  const I8 n = imtf.NTHETA;
  eangle2(e1, e2, imtf.ANGL1 + 1, imtf.ANGL2 + 1, imtf.ANGL3 + 1, codes, n, mtf.ANGLFC + 1, mtf.ANGLEQ + 1,
          mode, w1, w2);
  bool ub = false;
  // One angle with both values nonzero is enough to run the 1-3 pass over the full list; entries
  // with a zero force constant add nothing.
  for (I8 t = 1; t <= n && !ub; ++t) ub = std::abs(mtf.UBFC[t]) > 1e-10 && std::abs(mtf.UBEQ[t]) > 1e-10;
  if (!ub) return;
  // The 1-3 pass must not replace what the angle analysis recorded.
  const Pickc kept = pickc;
  // ebond2 assigns its results, so passing e1 and e2 would overwrite the bend energy. Its filter
  // sees just the two outer atoms.
  R8 u1 = 0.0, u2 = 0.0;
  ebond2(u1, u2, imtf.ANGL1 + 1, imtf.ANGL3 + 1, codes, n, mtf.UBFC + 1, mtf.UBEQ + 1, mode, w1, w2);
  pickc = kept;
  e1 += u1;
  e2 += u2;
}

}  // namespace qvx
