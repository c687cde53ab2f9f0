// The MINDistance statement: does any atom of SET1 or SET2 come closer than a
// limit to a copy of an atom of SET2 under the crystal operators, the lattice
// translations and the strict NCS operators? The answer goes to $RESULT.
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

// True when no tested pair comes closer than the limit; stops at the first that does.
bool checkdistances(const I8* flags, I8 nncs, I8 nsym, const std::vector<std::vector<R8>>& copies,
                    const R8* xrintr, R8 maxd2, const MindOptions& o, R8 spec2) {
  const I8 natom = imtf.NATOM;
  const I8* s1 = flags;
  const I8* s2 = flags + natom;
  for (I8 i = 1; i <= natom; ++i) {
    if (s1[i - 1] != 1 && s2[i - 1] != 1) continue;
    for (I8 j = i; j <= natom; ++j) {
      if (!(s2[j - 1] == 1 || (s2[i - 1] == 1 && s1[j - 1] == 1))) continue;
      const R8 d2 = getshortdist2(i, copies[i].data(), j, copies[j].data(), nncs, nsym, xrintr, maxd2, spec2,
                                  o.special);
      if (wrn_above(9))
        outln(" MinDistance " + fI(i, 8) + " " + fI(j, 8) + " " + fF(std::sqrt(d2), 8, 2));
      if (d2 < o.limit2) return false;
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
  declar_lo("RESULT", checkdistances(flags, nncs, nsym, copies, xrintr, maxd2, o, spec2));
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
