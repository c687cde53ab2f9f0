// The MINDistance statement: does any atom of SET1 or SET2 come closer than a
// limit to a copy of an atom of SET2 under the crystal operators, the lattice
// translations and the strict NCS operators? The answer goes to $RESULT.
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
#include "engine/core/lanes.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/minimize/distance.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view PROMPT = "MinDistance>";

struct MindOptions {
  I8 n1 = 0, n2 = 0;
  R8 limit2 = 1.0;
  bool special = false;
};

// Column-major 3x3 times a vector; inline, as the pair test calls it for every copy.
inline void mul(const R8* m, const R8 v[3], R8 out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[3 + r] * v[1] + m[6 + r] * v[2];
}

void table(const MindOptions& o) {
  outln(" ----------------------------mindistance-" "parameters----------------------------");
  outln(" Number of atoms in set 1: " + fI(o.n1, 6));
  outln(" Number of atoms in set 2: " + fI(o.n2, 6));
  outln(" MinDistance = " + fF(std::sqrt(o.limit2), 8, 2));
  outln(std::string(" SpecialPositions") + (o.special ? "=true" : "=false"));
  if (o.special) outln(" Special position tolerance = " + fF(nbnd.SPECIAL, 8, 2));
  outln(" ----------------------------------------" "--------------------------------------");
}

void mindistpa(I8* flags, MindOptions& o) {
  const I8 natom = imtf.NATOM;
  o = MindOptions{};
  std::fill(flags, flags + 2 * natom, I8{0});
  run_block(PROMPT, [&] {
    if (wd4("HELP")) qvxhelp("qvx-mindist");
    else if (wd4("SET1")) selcta(flags, o.n1, coord.X, coord.Y, coord.Z, true);
    else if (wd4("SET2")) selcta(flags + natom, o.n2, coord.X, coord.Y, coord.Z, true);
    else if (wd4("MIND")) {
      R8 d = 1.0;
      nextf("MinDistance=", d);
      o.limit2 = d * d;
    } else if (wd4("SPEC")) nextlo("SpecialPositions=", o.special);
    else if (wdis("?")) table(o);
    else return false;
    return true;
  });
}

// The entries of the pair test handed to the lanes at a time: enough to keep
// the work of a pair after the one that ends the test small, and the results
// in the first-level cache.
constexpr I8 CHUNK = 256;

// True when no tested pair comes closer than the limit; stops at the first
// that does. The partners j of atom i are the atoms of SET2 from i on, or of
// either set when i is in SET2; their distances are computed a chunk at a
// time and then tested in order, each with its message.
bool checkdistances(const I8* flags, I8 nsym, const std::vector<std::vector<R8>>& copies, I8 ncopies,
                    const R8* xrintr, R8 maxd2, const MindOptions& o, R8 spec2) {
  const I8 natom = imtf.NATOM;
  const I8* s1 = flags;
  const I8* s2 = flags + natom;
  std::vector<I8> second, either;
  for (I8 a = 1; a <= natom; ++a) {
    if (s2[a - 1] == 1) second.push_back(a);
    if (s1[a - 1] == 1 || s2[a - 1] == 1) either.push_back(a);
  }
  const CopyColumns columns[2] = {copy_columns(second, copies, ncopies), copy_columns(either, copies, ncopies)};
  I8 first[2] = {0, 0};  // per list, its first entry not below i
  std::vector<R8> d2(static_cast<std::size_t>(CHUNK));
  const bool listed = wrn_above(9);  // the message level stays through the test
  for (const I8 i : either) {
    const int which = s2[i - 1] == 1 ? 1 : 0;
    const CopyColumns& c = columns[which];
    I8& p = first[which];
    while (p < c.count && c.atom[p] < i) ++p;
    for (I8 from = p - p % CopyColumns::LANES; from < c.count; from += CHUNK) {
      const I8 to = std::min(from + CHUNK, c.stride);
      shortdist2_columns(i, copies[i].data(), c, from, to, nsym, xrintr, maxd2, spec2, o.special, d2.data());
      const R8* d = d2.data() - from;
      const I8 lo = std::max(from, p), hi = std::min(to, c.count);
      if (!listed) {
        if (std::any_of(d + lo, d + hi, [&](R8 v) { return v < o.limit2; })) return false;
        continue;
      }
      for (I8 e = lo; e < hi; ++e) {
        outln(" MinDistance " + fI(i, 8) + " " + fI(c.atom[e], 8) + " " + fF(std::sqrt(d[e]), 8, 2));
        if (d[e] < o.limit2) return false;
      }
    }
  }
  return true;
}

void mindist(I8* flags, R8 spec2) {
  MindOptions o;
  mindistpa(flags, o);
  for (const auto& [n, set] : {std::pair{o.n1, 1}, std::pair{o.n2, 2}}) {
    if (n > 0) continue;
    wrndie(0, "MinDistance", "No atoms selected for set " + std::to_string(set) + ".");
    return;
  }
  const I8 natom = imtf.NATOM;
  const I8 nncs = ncs3.NCSSTRICT ? ncs2.NCSNREL : 1;
  const I8 nsym = xtal_nsym();
  std::vector<std::vector<R8>> copies(natom + 1);
  I8 unknown = 0;
  for (I8 i = 1; i <= natom; ++i) {
    if (flags[i - 1] != 1 && flags[natom + i - 1] != 1) continue;
    if (!initia(i, coord.X, coord.Y, coord.Z)) {
      ++unknown;
      continue;
    }
    copies[i].resize(3 * nncs * nsym);
    setequiv(coord.X[i], coord.Y[i], coord.Z[i], nncs, nsym, copies[i].data());
  }
  if (unknown > 0) {
    wrndie(0, "MinDistance", fI(unknown, 8) + " selected atoms have unknown coordinates.");
    return;
  }
  const R8* xrintr = xtal_xrintr();
  const R8 maxd2 = getmaxdist2(xrintr);
  declar_lo("RESULT", checkdistances(flags, nsym, copies, nncs * nsym, xrintr, maxd2, o, spec2));
}

}  // namespace

void smxmulcfrac(I8 k, const R8 f[3], R8 out[3]) {
  for (int r = 1; r <= 3; ++r) {
    R8 v = static_cast<R8>(crystal_view().op[k - 1][r - 1][3]) / 24.0;
    for (int c = 1; c <= 3; ++c) v += static_cast<R8>(xtal_rot(k, r, c)) * f[c - 1];
    out[r - 1] = v;
  }
}

void setequiv(R8 x, R8 y, R8 z, I8 nncs, I8 nsym, R8* copies) {
  const R8 xs[2] = {0.0, x}, ys[2] = {0.0, y}, zs[2] = {0.0, z};
  for (I8 n = 1; n <= nncs; ++n) {
    R8 xn[2] = {0.0, x}, yn[2] = {0.0, y}, zn[2] = {0.0, z};
    if (ncs3.NCSSTRICT) ncsxyz(1, xs, ys, zs, n, xn, yn, zn);
    const R8 r[3] = {xn[1], yn[1], zn[1]};
    R8 f[3];
    mul(xtal_xrtr(), r, f);
    for (I8 k = 1; k <= nsym; ++k) {
      R8* c = copies + 3 * ((n - 1) * nsym + (k - 1));
      smxmulcfrac(k, f, c);
      for (int m = 0; m < 3; ++m) c[m] = unit_cell(c[m]);
    }
  }
}

R8 getmaxdist2(const R8* xrintr) {
  R8 best = -1.0;
  for (int u = 0; u <= 1; ++u)
    for (int v = -1; v <= 1; ++v)
      for (int w = -1; w <= 1; ++w) {
        if (u == 0 && v == 0 && w == 0) continue;
        const R8 f[3] = {static_cast<R8>(u), static_cast<R8>(v), static_cast<R8>(w)};
        R8 c[3];
        mul(xrintr, f, c);
        const R8 h = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        if (best < 0.0 || h < best) best = h;
      }
  return best;
}

R8 getshortdist2(I8 i, const R8* ci, I8 j, const R8* cj, I8 nncs, I8 nsym, const R8* xrintr, R8 maxd2, R8 spec2,
                 bool special) {
  R8 d2 = maxd2;
  const I8 ncopies = nncs * nsym;
  for (I8 q = i == j ? 2 : 1; q <= ncopies; ++q) {
    const R8* c = cj + 3 * (q - 1);
    R8 u[3];
    for (int m = 0; m < 3; ++m) {
      // t - 0 is t: subtracting the comparison keeps the bits and no branch
      // is left to mispredict on random positions.
      const R8 t = unit_cell(ci[m] - c[m]);
      u[m] = t - static_cast<R8>(t > 0.5);
    }
    R8 v[3];
    mul(xrintr, u, v);
    const R8 h = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (special && q <= nsym && h <= spec2) continue;
    if (h < d2) d2 = h;
  }
  return d2;
}

CopyColumns copy_columns(const std::vector<I8>& atoms, const std::vector<std::vector<R8>>& copies, I8 ncopies) {
  CopyColumns c;
  c.count = static_cast<I8>(atoms.size());
  c.stride = (c.count + CopyColumns::LANES - 1) / CopyColumns::LANES * CopyColumns::LANES;
  c.ncopies = ncopies;
  c.atom.assign(static_cast<std::size_t>(c.stride), 0);
  c.values.assign(static_cast<std::size_t>(3 * ncopies * c.stride), 0.0);
  for (I8 e = 0; e < c.count; ++e) {
    c.atom[e] = atoms[e];
    for (I8 q = 0; q < ncopies; ++q)
      for (int m = 0; m < 3; ++m) c.values[(3 * q + m) * c.stride + e] = copies[atoms[e]][3 * q + m];
  }
  return c;
}

// The wrap of a difference d of two copies, d in (-1, 1), with getshortdist2's
// bits: unit_cell(d) is the remainder f of t = d + 2 in [1, 3] (the first
// remainder leaves d as it is), and the wrap is f, or f - 1 above one half;
// both are t less an integer k, exactly. Adding and taking away 2^52 rounds t
// to the nearest integer r, ties to even: k is r except where t lies half
// way and r above it, where k = r - 1 and the wrap is +0.5.
LANE_CLONES void shortdist2_columns(I8 i, const R8* ci, const CopyColumns& c, I8 from, I8 to, I8 nsym,
                                const R8* xrintr, R8 maxd2, R8 spec2, bool special, R8* d2) {
  constexpr I8 L = CopyColumns::LANES;
  const Lanes two = {2, 2, 2, 2}, shift = {0x1p52, 0x1p52, 0x1p52, 0x1p52};
  const Lanes half = {0.5, 0.5, 0.5, 0.5}, down = {-0.5, -0.5, -0.5, -0.5};
  auto wrap = [&](Lanes& d) {
    const Lanes t = d + two;
    d = t - ((t + shift) - shift);
    d = d == down ? half : d;
  };
  Lanes o[3], m[9], start, limit;
  for (int k = 0; k < 3; ++k) o[k] = Lanes{ci[k], ci[k], ci[k], ci[k]};
  for (int k = 0; k < 9; ++k) m[k] = Lanes{xrintr[k], xrintr[k], xrintr[k], xrintr[k]};
  start = Lanes{maxd2, maxd2, maxd2, maxd2}, limit = Lanes{spec2, spec2, spec2, spec2};
  const LaneMask self = {i, i, i, i};
  for (I8 e = from; e < to; e += L) lanes(d2 + (e - from)) = start;
  for (I8 q = 0; q < c.ncopies; ++q) {
    const R8 *cx = c.column(q, 0), *cy = c.column(q, 1), *cz = c.column(q, 2);
    const bool exempt = special && q < nsym;
    for (I8 e = from; e < to; e += L) {
      Lanes ux = o[0] - lanes(cx + e), uy = o[1] - lanes(cy + e), uz = o[2] - lanes(cz + e);
      wrap(ux), wrap(uy), wrap(uz);
      const Lanes vx = m[0] * ux + m[3] * uy + m[6] * uz, vy = m[1] * ux + m[4] * uy + m[7] * uz,
                  vz = m[2] * ux + m[5] * uy + m[8] * uz;
      const Lanes h = vx * vx + vy * vy + vz * vz;
      Lanes& d = lanes(d2 + (e - from));
      LaneMask take = h < d;
      if (q == 0) take &= lanes(c.atom.data() + e) != self;  // not the atom itself
      if (exempt) take &= ~(h <= limit);
      d = take ? h : d;
    }
  }
}

void mindwr() {
  if (ncs3.NCSRDEF) {
    wrndie(0, "MinDistance", "only strict NCS is allowed");
    return;
  }
  if (ncs2.NCSNREL > 1 && !ncs3.NCSSTRICT) {
    wrndie(-5, "MinDistance", "Fatal Coding Error");
    die();
  }
  const I8 natom = imtf.NATOM;
  const I8 n = std::max<I8>(2 * natom, 1);
  I8 p = allhp(integ4(n));
  mindist(hp<I8>(p), nbnd.SPECIAL * nbnd.SPECIAL);
  frehp(p, integ4(n));
}

}  // namespace qvx
