// PARAmeter LEARn: INITialize, ACCUmulate and TERMinate over the bonded
// interactions of the structure store.
#include "engine/energy/learn.hpp"

#include <algorithm>
#include <cmath>
#include <string>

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
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Qlearn qlearn;
Ilearn ilearn;

namespace {

constexpr R8 PI = 3.1415926535898;
constexpr R8 TWOPI = 6.2831853071796;

// One kind of bonded interaction as the learning steps see it.
struct Kind {
  // Energy-term slot, tested with qterm in all three learning steps. The term switches should
  // therefore stay the same from INITialize to TERMinate, or an interaction would miss one of the
  // steps.
  I8 slot;
  I8 n;
  int natom;
  // Atom numbers counted from 1, one array per position in the interaction; natom tells how many
  // of the four pointers are set.
  const I8* at[4];
  R8* eq;
  R8* fc;
  I8* qeq;
  I8* qfc;
  I8* per;   // torsions only
  I8* qper;
};

// The record is built anew on each call, so its counts and array pointers are those the structure
// store holds at that moment.
Kind kind_of(int k) {
  switch (k) {
    case 0:
      return {BOND, imtf.NBOND, 2, {imtf.BOND1, imtf.BOND2, nullptr, nullptr}, mtf.BONDEQ, mtf.BONDFC,
              qmtf.QBONDEQ, qmtf.QBONDFC, nullptr, nullptr};
    case 1:
      return {ANGL, imtf.NTHETA, 3, {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3, nullptr}, mtf.ANGLEQ, mtf.ANGLFC,
              qmtf.QANGLEQ, qmtf.QANGLFC, nullptr, nullptr};
    case 2:
      return {DIHE, imtf.NPHI, 4, {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}, mtf.DIHEPH, mtf.DIHEFC,
              qmtf.QDIHEPH, qmtf.QDIHEFC, imtf.DIHEPER, qmtf.QDIHEPER};
    default:
      return {IMPR, imtf.NIMPHI, 4, {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}, mtf.IMPRPH, mtf.IMPRFC,
              qmtf.QIMPRPH, qmtf.QIMPRFC, imtf.IMPRPER, qmtf.QIMPRPER};
  }
}

// Atoms beyond the flag array (none unless the structure grew without a reset) are not selected.
bool selected(const Kind& k, I8 e, const I8* flags) {
  // One unselected atom is enough to leave the whole interaction out. The range test comes before
  // the flag is read, so with LRNNATOM = 0 no flag is looked at.
  for (int a = 0; a < k.natom; ++a) {
    const I8 i = k.at[a][e];
    if (i < 1 || i > ilearn.LRNNATOM || flags[i - 1] <= 0) return false;
  }
  return true;
}

void xyz(I8 i, R8* r) {
  r[0] = coord.X[i];
  r[1] = coord.Y[i];
  r[2] = coord.Z[i];
}

// The atom count picks the geometry, so impropers are measured by the same four-atom formula as
// dihedrals.
R8 measure(const Kind& k, I8 e) {
  R8 r[4][3];
  for (int a = 0; a < k.natom; ++a) xyz(k.at[a][e], r[a]);
  if (k.natom == 2) return lrnbond(r[0], r[1]);
  if (k.natom == 3) return lrnangle(r[0], r[1], r[2]);
  return lrndihe(r[0], r[1], r[2], r[3]);
}

// Turns the value slots of the selected interactions into empty sums. Without qstat the force
// constants and their flags keep what they held.
void init_values(bool qstat, const I8* flags) {
  for (int kk = 0; kk < 4; ++kk) {
    const Kind k = kind_of(kk);
    if (!qterm(k.slot)) continue;
    for (I8 e = 1; e <= k.n; ++e) {
      if (!selected(k, e, flags)) continue;
      k.eq[e] = 0.0;
      k.qeq[e] = 0;
      // A learned angle has no Urey-Bradley term.
      if (k.slot == ANGL) {
        mtf.UBEQ[e] = mtf.UBFC[e] = 0.0;
        qmtf.QUBEQ[e] = qmtf.QUBFC[e] = 0;
      }
      if (qstat) {
        k.fc[e] = 0.0;
        k.qfc[e] = 0;
      }
    }
  }
}

// False (after the report) when a selected atom has no coordinates.
bool coordinates_known(const I8* flags) {
  bool ok = true;
  // The flag array has LRNNATOM entries, so the smaller count bounds the loop. It runs to the end
  // before the error is raised, so that each affected atom is reported.
  for (I8 i = 1; i <= std::min(imtf.NATOM, ilearn.LRNNATOM); ++i) {
    if (flags[i - 1] <= 0 || initia(i, coord.X, coord.Y, coord.Z)) continue;
    ok = false;
    outln(std::string(" %PARLEA2-ERR: unknown coordinates for atom \"") + std::string(cmtf.SEGID[i].view()) + "-" +
          std::string(cmtf.RESID[i].view()) + "-" + std::string(cmtf.RESNAME[i].view()) + "-" +
          std::string(cmtf.NAME[i].view()) + "\"");
  }
  if (!ok) wrndie(-5, "PARLEA2", "Unknown coordinates.");
  return ok;
}

void accumulate(bool qstat, I8 nstruc, const I8* flags) {
  for (int kk = 0; kk < 4; ++kk) {
    const Kind k = kind_of(kk);
    if (!qterm(k.slot)) continue;
    for (I8 e = 1; e <= k.n; ++e) {
      if (!selected(k, e, flags)) continue;
      R8 v = measure(k, e);
      // A torsion is taken next to the running mean, so that values either side of +-pi average to pi.
      if (k.per && nstruc > 1) {
        const R8 m = k.eq[e] / static_cast<R8>(nstruc - 1);
        if (std::abs(m - v) > PI) v += std::copysign(TWOPI, m - v);
      }
      k.eq[e] += v;
      // The square is taken of the shifted torsion, so that it matches the sum that gives the
      // mean.
      if (qstat) k.fc[e] += v * v;
    }
  }
}

void terminate(bool qstat, I8 nstruc, const I8* flags) {
  const R8 n = static_cast<R8>(nstruc);
  for (int kk = 0; kk < 4; ++kk) {
    const Kind k = kind_of(kk);
    if (!qterm(k.slot)) continue;
    for (I8 e = 1; e <= k.n; ++e) {
      if (!selected(k, e, flags)) continue;
      const R8 mean = k.eq[e] / n;
      k.eq[e] = mean;
      if (qstat) k.fc[e] = lrnforce(k.fc[e] / n - mean * mean);
      // Periodicity 0 gives a learned torsion the harmonic form.
      if (k.per) {
        k.per[e] = 0;
        k.qper[e] = 0;
      }
    }
  }
}

// Ends the run whatever its state. The size passed to frehp comes from LRNNATOM, which must still
// be the atom count of the allocation. With the pointer set to 0, a second call frees nothing.
void release() {
  if (ilearn.LRNFLAGS != 0) frehp(ilearn.LRNFLAGS, integ4(ilearn.LRNNATOM));
  ilearn.LRNFLAGS = 0;
  qlearn.LRNIDLE = true;
}

// Without an array the caller still gets a valid pointer, to a single zero flag.
I8* flag_array() {
  static I8 none = 0;
  return ilearn.LRNFLAGS != 0 ? hp<I8>(ilearn.LRNFLAGS) : &none;
}

// Reads a block with no sub-statements of its own.
void plain_block(std::string_view prompt) {
  run_block(prompt, [] { return false; });
}

void init_selection() {
  if (ilearn.LRNFLAGS == 0) {
    // No atoms: the selection is read and has nothing to select.
    I8 none = 0;
    I8 count = 0;
    selcta(&none, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    return;
  }
  I8 count = 0;
  // The coordinate arrays are indexed from 1, so + 1 passes the address of the first atom, while
  // the flags start at index 0.
  selcta(hp<I8>(ilearn.LRNFLAGS), count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (count >= 0) ilearn.LRNNSEL = count;
}

// Opens a run with all atoms selected and force constants wanted. If execution goes on after the
// error for a run already open, the flags and mode of that run are kept, the block is read, and
// the sums start again from zero.
void learn_init() {
  if (!qlearn.LRNIDLE) {
    wrndie(-5, "PARLEAR", "INITialization already performed");
  } else {
    qlearn.LRNIDLE = false;
    ilearn.LRNNATOM = ilearn.LRNNSEL = 0;
    if (imtf.NATOM > 0) {
      ilearn.LRNFLAGS = allhp(integ4(imtf.NATOM));
      std::fill_n(hp<I8>(ilearn.LRNFLAGS), imtf.NATOM, I8{1});
      ilearn.LRNNATOM = ilearn.LRNNSEL = imtf.NATOM;
    }
    qlearn.LRNSTAT = true;
  }
  constexpr std::string_view P = "LEARn-INITialize>";
  run_block(P, [&] {
    if (wd4("SELE")) {
      init_selection();
    } else if (wd4("MODE")) {
      Name4 w;
      // The current mode is the preset answer; any answer other than STAT turns the force
      // constants off.
      w.set(qlearn.LRNSTAT ? "STAT" : "NOST");
      nexta4("MODE=", w);
      qlearn.LRNSTAT = w.view() == "STAT";
    } else if (wdis("?")) {
      outln(" Number of selected atoms=" + fI(ilearn.LRNNSEL, 6) + "    MODE=" + (qlearn.LRNSTAT ? "STAT" : "NOST"));
    } else {
      return false;
    }
    return true;
  });
  // The store is touched after the whole block is read, so SELE and MODE may come in either order.
  parlea2(ilearn.LRNNSEL, flag_array(), qlearn.LRNSTAT, ilearn.LRNNSTRUC, "INIT");
}

void learn_accu() {
  // The block is read before the state is tested, so its words are consumed even when the
  // statement is refused.
  plain_block("LEARn-ACCUmulate>");
  if (qlearn.LRNIDLE) {
    wrndie(-5, "PARLEAR", "INITialization missing");
    return;
  }
  parlea2(ilearn.LRNNSEL, flag_array(), qlearn.LRNSTAT, ilearn.LRNNSTRUC, "ACCU");
}

void learn_term() {
  plain_block("LEARn-TERMinate>");
  if (qlearn.LRNIDLE) {
    // An empty selection passes this test, since terminate is then not entered and nothing is
    // divided by the count.
    wrndie(-5, "PARLEAR", "INITialization missing");
  } else if (ilearn.LRNNSTRUC < 1 && ilearn.LRNNSEL >= 1) {
    // Means of nothing: refused, and the run ends as after any TERMinate.
    wrndie(-5, "PARLEAR", "no structure ACCUmulated");
  } else {
    parlea2(ilearn.LRNNSEL, flag_array(), qlearn.LRNSTAT, ilearn.LRNNSTRUC, "TERM");
  }
  release();
}

}  // namespace

// The absolute value also catches a variance that rounding has left slightly below zero.
R8 lrnforce(R8 var) { return std::abs(var) < 1e-10 ? 999999.0 : LRN_KBT2 / var; }

R8 lrnbond(const R8* ri, const R8* rj) {
  const R8 dx = ri[0] - rj[0], dy = ri[1] - rj[1], dz = ri[2] - rj[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The cosine is limited to [-1, 1] only, as in the energy kernel, so that a
// linear angle is learned as pi.
R8 lrnangle(const R8* ri, const R8* rj, const R8* rk) {
  R8 u[3], w[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = ri[c] - rj[c];
    w[c] = rk[c] - rj[c];
  }
  // The floor on the squared lengths prevents a division by zero. If an outer atom coincides with
  // the middle one, the cosine is 0 and the angle comes out as pi/2.
  const R8 uu = std::max(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 0.0001);
  const R8 ww = std::max(w[0] * w[0] + w[1] * w[1] + w[2] * w[2], 0.0001);
  const R8 c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / std::sqrt(uu * ww);
  return std::acos(std::clamp(c, -1.0, 1.0));
}

// The angle between the normals a and b gives the size, and the side of b along cc gives the sign.
// For i = (1,0,0), j = (0,0,0), k = (0,0,1), l = (0,1,1), a is (0,1,0), b is (-1,0,0) and cc is
// (1,0,0), so p is -pi/2 and the result +pi/2.
R8 lrndihe(const R8* ri, const R8* rj, const R8* rk, const R8* rl) {
  auto cross = [](const R8* a, const R8* b, R8* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto dot = [](const R8* a, const R8* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  R8 f[3], g[3], h[3], a[3], b[3], cc[3];
  for (int c = 0; c < 3; ++c) {
    f[c] = ri[c] - rj[c];
    g[c] = rj[c] - rk[c];
    h[c] = rk[c] - rl[c];
  }
  cross(f, g, a);
  cross(g, h, b);
  cross(g, a, cc);
  // Three atoms in a line give a zero normal; the floor keeps the quotient finite.
  const R8 aa = std::max(dot(a, a), 0.0001);
  const R8 bb = std::max(dot(b, b), 0.0001);
  const R8 c = std::clamp(dot(a, b) / std::sqrt(aa * bb), -1.0, 1.0);
  const R8 p = std::copysign(std::acos(c), dot(cc, b));
  return -p;
}

// nstruc belongs to the caller and carries the count from one action to the next. An action other
// than these three changes nothing.
void parlea2(I8 nsel, const I8* flags, bool qstat, I8& nstruc, std::string_view action) {
  if (action == "INIT") {
    nstruc = 0;
    if (nsel >= 1) init_values(qstat, flags);
  } else if (action == "ACCU") {
    ++nstruc;  // counted even when the coordinates turn out incomplete
    if (nsel >= 1 && coordinates_known(flags)) accumulate(qstat, nstruc, flags);
  } else if (action == "TERM") {
    if (nsel >= 1 && nstruc >= 1) terminate(qstat, nstruc, flags);
  }
}

// Drops the pointer without freeing, so it must not be called while a flag array is allocated.
void prtini() {
  qlearn.LRNIDLE = true;
  ilearn.LRNFLAGS = 0;
}

// After this call LRNIDLE is set, so ACCUmulate and TERMinate are refused until the next
// INITialize.
void prtfre() { release(); }

bool learn_has_storage() { return ilearn.LRNFLAGS != 0; }

// The steps are separate statements: INITialize, one ACCUmulate per coordinate set, then
// TERMinate. The records qlearn and ilearn carry the run between them.
void parlear() {
  nextwd("LEARn>");
  if (wd4("HELP")) qvxhelp("qvx-parameter-learn");
  else if (wd4("INIT")) learn_init();
  else if (wd4("ACCU")) learn_accu();
  else if (wd4("TERM")) learn_term();
  else dsperr("PARAmeter LEARn", "unknown qualifier");
}

}  // namespace qvx
