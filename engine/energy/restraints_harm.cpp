// The RESTraints statement, the harmonic and z-harmonic positional restraints
// and the FIX statement.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Below this squared distance an atom sits on its target and adds nothing.
constexpr R8 ON_TARGET = 1e-10;

void harmonic_query() {
  outln(" HARM: exponent=" + fI(cnsti.HEXPO, 3));
  if (cnstl.HPLANAR == 0) return;
  outln(" HARM: planar restraints defined for atoms with neg. harmonic");
  outln("       energy constant,");
  std::string line = "       plane defined by the normal vector";
  for (R8 v : cnstp.HNORMAL) apF(line, v, 8, 3);
  outln(line);
}

void normal_vector() {
  // Works on a copy that starts from the present normal.
  R8 v[3] = {cnstp.HNORMAL[0], cnstp.HNORMAL[1], cnstp.HNORMAL[2]};
  nextvf("NORMal-vector=", v);
  const R8 len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // A vector of practically zero length switches planar restraints off, and the scale of 1 below
  // avoids dividing by it. Otherwise the normal is stored with unit length, which ecnstr needs for
  // its projection: (0, 0, 2) has squared length 4, scale 0.5, and becomes (0, 0, 1).
  cnstl.HPLANAR = len2 > 1e-20 ? 1 : 0;
  const R8 scale = cnstl.HPLANAR != 0 ? 1.0 / std::sqrt(len2) : 1.0;
  for (int k = 0; k < 3; ++k) cnstp.HNORMAL[k] = v[k] * scale;
}

void harmonic_block() {
  constexpr std::string_view P = "HARMonic>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-restraints-harmonic");
    else if (wdis("?")) harmonic_query();
    else if (wd4("NORM")) normal_vector();
    else if (wd4("EXPO")) nexti("EXPOnent=", cnsti.HEXPO);
    else return false;
    return true;
  });
}

void zharmonic_block() {
  constexpr std::string_view P = "ZHARmonic>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-restraints-zharmonic");
    else if (wdis("?")) outln(" ZHAR: exponent=" + fI(cnsti.ZHEXPO, 3));
    else if (wd4("ZMAX")) nextf("ZMAX value=", cnstp.ZMAX);
    else if (wd4("ZMIN")) nextf("ZMIN value=", cnstp.ZMIN);
    else if (wd4("EXPO")) nexti("EXPOnent=", cnsti.ZHEXPO);
    else return false;
    return true;
  });
}

void dihedral_statement() {
  AtomWork work;
  rstdih(work.data());
}

// z-harmonic contribution of one atom measured from the plane z = face.
void zpush(R8& e, I8 i, R8 k, R8 d, I8 n) {
  // Also keeps the division by d * d below away from zero.
  if (d * d <= ON_TARGET) return;
  // The absolute value makes odd exponents act alike on both sides of the face.
  const R8 w = ipow(std::fabs(d), n);
  e += k * w;
  // The slope n k |d|^(n-1) with the sign of d. For n = 2, k = 5, d = -3 the energy is 45 and the
  // gradient 2 * 5 * 9 / 9 * -3 = -30.
  deriv.DZ[i] += static_cast<R8>(n) * k * w / (d * d) * d;
}

void fix_query() {
  I8 count = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) count += imtf.FIXED[i] == 1 ? 1 : 0;
  outln("");
  outln(" FIX : " + fI(count, 5) + " atoms fixed");
}

void fix_selection(I8* work) {
  const I8 natom = imtf.NATOM;
  // The work flags start from the atoms fixed so far, with negative marks raised to 0.
  for (I8 i = 1; i <= natom; ++i) work[i - 1] = std::max<I8>(imtf.FIXED[i], 0);
  I8 count = 0;
  selcta(work, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  // A negative count leaves the fixed atoms as they were.
  if (count < 0) return;
  // The new selection replaces the old one: atoms outside it become free again.
  for (I8 i = 1; i <= natom; ++i) imtf.FIXED[i] = work[i - 1] == 1 ? 1 : 0;
}

}  // namespace

R8 ipow(R8 x, I8 n) {
  const bool inverse = n < 0;
  // Negating as unsigned stays defined even for the most negative n.
  unsigned long long m = inverse ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  R8 r = 1.0;
  // Repeated squaring over the bits of m. For 3 to the 5th, bits 101, r takes 3, b grows to 9 and
  // 81, and r ends at 243. An exponent of 0 gives 1 for any x.
  for (R8 b = x; m != 0; m >>= 1, b *= b)
    if (m & 1ULL) r *= b;
  return inverse ? 1.0 / r : r;
}

void rstran() {
  nextwd("RESTraints>");
  if (wd4("HELP")) {
    qvxhelp("qvx-restraints");
  } else if (wd4("PLAN")) {
    plnpar();
  } else if (wd4("DIHE")) {
    dihedral_statement();
  } else if (wd4("HARM")) {
    // Naming the harmonic block is enough to switch its term on, and the same holds for ZHAR; the
    // dihedral term waits for an ASSIgn entry.
    enaccm.QETERM[HARM] = 1;
    harmonic_block();
  } else if (wd4("ZHAR")) {
    enaccm.QETERM[ZHAR] = 1;
    zharmonic_block();
  } else {
    dsperr("RSTRAN", "Unkown Restraints Option.");
  }
  eflagsymbols();
}

// The per-atom arrays passed in start at element 0, while coord and deriv count from 1. The
// gradient is added to deriv, but e is overwritten with the sum.
void ecnstr(R8& e, const R8* refx, const R8* refy, const R8* refz, const R8* harmonic, I8 natom, I8 hexpo,
            bool hplanar, const R8* hnormal) {
  R8 sum = 0.0;
  const R8 n = static_cast<R8>(hexpo);
  for (I8 i = 1; i <= natom; ++i) {
    const R8 k = harmonic[i - 1];
    if (!(k > 0.0 || k < 0.0)) continue;  // zero or not a number
    const R8 dx = coord.X[i] - refx[i - 1], dy = coord.Y[i] - refy[i - 1], dz = coord.Z[i] - refz[i - 1];
    // With a plane defined, a negative constant restrains only the displacement along the normal;
    // movement within the plane is free.
    if (k < 0.0 && hplanar) {
      const R8 s = dx * hnormal[0] + dy * hnormal[1] + dz * hnormal[2];
      if (s * s <= ON_TARGET) continue;
      const R8 w = -k * ipow(s, hexpo);
      sum += w;
      // Equals n w / s. With k = -10, s = 0.5 and exponent 2, w is 2.5 and g is 10, directed along
      // the normal.
      const R8 g = n * w / (s * s) * s;
      deriv.DX[i] += g * hnormal[0];
      deriv.DY[i] += g * hnormal[1];
      deriv.DZ[i] += g * hnormal[2];
      continue;
    }
    const R8 r2 = dx * dx + dy * dy + dz * dz;
    if (r2 <= ON_TARGET) continue;
    const R8 w = k * ipow(std::sqrt(r2), hexpo);
    sum += w;
    // Times dx, dy, dz this gives the gradient of k r^n. With k = 10, exponent 2 and displacement
    // (0, 3, 4), w = 250, g = 20 and the gradient is (0, 60, 80).
    const R8 g = n * w / r2;
    deriv.DX[i] += g * dx;
    deriv.DY[i] += g * dy;
    deriv.DZ[i] += g * dz;
  }
  e = sum;
}

// Only the z gradient is added: the x and y gradient of the terms before this
// one stays, so the gradient matches the energy.
void ezharm(R8& e, const R8* zharmonic, I8 natom, I8 zhexpo, R8 zmax, R8 zmin) {
  R8 sum = 0.0, zsum = 0.0;
  I8 pushed = 0;
  for (I8 i = 1; i <= natom; ++i) {
    const R8 k = zharmonic[i - 1], z = coord.Z[i];
    if (k > 0.0) {
      // A positive constant is free between zmin and zmax and pulls back from outside: with zmax
      // 5, an atom at 7 has d = 2.
      if (z > zmax) zpush(sum, i, k, z - zmax, zhexpo);
      else if (z < zmin) zpush(sum, i, k, z - zmin, zhexpo);
    } else if (k < 0.0) {
      // Atoms with a negative constant share one face picked from their mean z, so this pass must
      // finish before any of them is pushed.
      ++pushed;
      zsum += z;
    }
  }
  if (pushed > 0) {
    // The face is chosen against half the slab's width, as established set-ups expect.
    const R8 mean = zsum / static_cast<R8>(pushed);
    // With zmin 0 and zmax 40 the limit is 20, so a mean of 12 picks zmin.
    const R8 face = mean < (zmax - zmin) * 0.5 ? zmin : zmax;
    for (I8 i = 1; i <= natom; ++i) {
      const R8 k = zharmonic[i - 1], z = coord.Z[i];
      // Acts only strictly inside the slab. The constant's sign is turned, so the energy falls as
      // the atom nears the face.
      if (k < 0.0 && z > zmin && z < zmax) zpush(sum, i, -k, z - face, zhexpo);
    }
  }
  e = sum;
}

void harmonic_term(R8& e) {
  // The store's arrays count from 1 and ecnstr reads from element 0, hence the + 1.
  ecnstr(e, cnstd.REFX + 1, cnstd.REFY + 1, cnstd.REFZ + 1, cnstd.HARMONIC + 1, imtf.NATOM, cnsti.HEXPO,
         cnstl.HPLANAR != 0, cnstp.HNORMAL);
}

void zharmonic_term(R8& e) {
  ezharm(e, cnstd.ZHARMONIC + 1, imtf.NATOM, cnsti.ZHEXPO, cnstp.ZMAX, cnstp.ZMIN);
}

void fix() {
  AtomWork p;
  constexpr std::string_view P = "FIX>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-fix");
    else if (wdis("?")) fix_query();
    else if (wd4("SELE")) fix_selection(p.data());
    else return false;
    return true;
  });
}

}  // namespace qvx
