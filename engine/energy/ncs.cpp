// The NCS statement and the strict NCS operators.
#include "engine/energy/ncs.hpp"

#include <algorithm>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/minvv.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/strings.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Ncs1 ncs1;
Ncs2 ncs2;
Ncs3 ncs3;

namespace {

// Row or column order makes no difference for this matrix, as it is its own transpose.
const R8 kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Operators are stored with indices from 1 and the translation in column 4, while t counts from 0;
// get_operator is the exact reverse.
void put_operator(I8 n, const R8* m, const R8* t) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) ncs1.NCSOP[n][i][j] = m3(m, i, j);
    ncs1.NCSOP[n][i][4] = t[i - 1];
  }
}

void get_operator(I8 n, R8* m, R8* t) {
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) m3(m, i, j) = ncs1.NCSOP[n][i][j];
    t[i - 1] = ncs1.NCSOP[n][i][4];
  }
}

// Operator 1 is the identity, so both counts start at 1 and not at 0. The symbol NCS is set along
// with them and has to follow NCSNX.
void reset_strict() {
  ncs3.NCSSTRICT = false;
  ncs2.NCSNX = 1;
  ncs2.NCSNREL = 1;
  const R8 zero[3] = {0, 0, 0};
  put_operator(1, kIdentity, zero);
  declar_dp("NCS", 1.0);
}

std::string v10(const R8* v) { return fF(v[0], 10, 4) + fF(v[1], 10, 4) + fF(v[2], 10, 4); }
std::string v12(const R8* v) { return std::string(10, ' ') + fF(v[0], 12, 6) + fF(v[1], 12, 6) + fF(v[2], 12, 6); }

void print_translation(const R8* t) {
  outln(" Translation vector = (" + v10(t) + ")");
  outln("");
}

void print_rows(const R8* m) {
  for (int i = 1; i <= 3; ++i) {
    const R8 row[3] = {m3(m, i, 1), m3(m, i, 2), m3(m, i, 3)};
    outln(v12(row));
  }
}

bool rotation_word() {
  return wd4("MATR") || wd4("EULE") || wd4("LATT") || wd4("SPHE") || wd4("AXIS");
}

// A rotation and a translation read in a sub-block (SKEW or XNCS).
void read_operator(std::string_view prompt, std::string_view help, R8* m, R8* t) {
  // A part that is not entered keeps the value the caller put in m or t, so callers preset the
  // identity and a zero vector.
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp(help);
    else if (wd4("TRAN")) nextvf("TRANslation= ", t);
    else if (rotation_word()) matpar(curwd(), m);
    else if (wdis("?")) {
      matpri(m);
      print_translation(t);
    } else return false;
    return true;
  });
}

// Lives for one NCS STRIct statement and applies to the relations that follow it there; the
// presets make a missing skew an identity.
struct Skew {
  R8 s[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  R8 sinv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  R8 v[3] = {0, 0, 0};
  bool given = false;
};

void skew_block(Skew& k) {
  read_operator("SKEW>", "qvx-ncs-strict-skew", k.s, k.v);
  print_rows(k.s);
  // minvv works in place, so it gets a copy: store_relation needs both the matrix and its inverse.
  std::copy(k.s, k.s + 9, k.sinv);
  R8 det = 0.0;
  I8 lw[3], mw[3];
  const bool inverted = minvv(k.sinv, 3, det, lw, mw);
  outln(" Determinant of skew matrix = " + fF(det, 12, 6));
  outln("");
  if (inverted) {
    outln(" INVERSE OF SKEW MATRIX:");
    print_rows(k.sinv);
  } else {
    wrndie(-1, "NCS-strict", " Skew matrix is singular!!");
  }
  outln(" SKEW VECTOR:");
  outln(v12(k.v));
  k.given = true;
}

// The relation (r, t) of the skew frame carried into the input frame:
// M = S R S^-1, T = S t + s - M s.
void store_relation(const Skew& k, const R8* r, const R8* t, bool xncs) {
  // The comparison is exact. An identity is already present as operator 1, so it adds no second
  // copy.
  bool identity = std::equal(r, r + 9, kIdentity) && t[0] == 0.0 && t[1] == 0.0 && t[2] == 0.0;
  if (identity) return;
  // Operators occupy 1 to MNCSYM, so a count of MNCSYM means that the last place is taken.
  if (ncs2.NCSNREL >= MNCSYM) {
    wrndie(-5, "NCS", "exceeded MNCSYM parameter --> recompile program");
    return;  // the table is full: the new relation is refused, none is overwritten
  }
  R8 sr[9], m[9];
  mul3(k.s, r, sr);
  mul3(sr, k.sinv, m);
  R8 tn[3];
  // With S the identity, s = (1,0,0), t = 0 and R a half turn about z, M s is (-1,0,0) and T
  // becomes (2,0,0). The point (1,0,0) then maps to -1 + 2 = 1 and stays in place, as the origin
  // of the skew frame should.
  for (int i = 1; i <= 3; ++i) {
    R8 v = k.v[i - 1];
    for (int j = 1; j <= 3; ++j) v += m3(k.s, i, j) * t[j - 1] - m3(m, i, j) * k.v[j - 1];
    tn[i - 1] = v;
  }
  ++ncs2.NCSNREL;
  // Readers of NCSNX take the first NCSNX operators, so XNCS relations have to be entered before
  // NCSR ones.
  if (xncs) ++ncs2.NCSNX;
  put_operator(ncs2.NCSNREL, m, tn);
  declar_dp("NCS", static_cast<R8>(ncs2.NCSNX));
}

void relation_block(const Skew& k, bool xncs) {
  ncs3.NCSSTRICT = true;
  if (!k.given) outln(" SKEW TRANSFORMATION HAS NOT BEEN GIVEN, ASSUMING IDENTITY");
  R8 r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0};
  read_operator("XNCS>", "qvx-ncs-strict-ncsrelation", r, t);
  store_relation(k, r, t, xncs);
}

void list_strict() {
  // A count of 1 means that the identity stands alone.
  if (ncs2.NCSNREL == 1) {
    outln(" No NCS strict symmetry operators are defined.");
    return;
  }
  outln("");
  outln(" THERE ARE " + fI(ncs2.NCSNREL, 2) + " NCS RELATIONS DEFINED, INCLUDING IDENTITY");
  outln(" The first " + fI(ncs2.NCSNX, 2) + " will be used for structure factor calculations;");
  outln("     all will be used for non-bonded interactions.");
  outln(" The operators give the NCS related atoms in the");
  outln(" same frame as the input coordinates:");
  for (I8 n = 1; n <= ncs2.NCSNREL; ++n) {
    R8 m[9], t[3];
    get_operator(n, m, t);
    outln("");
    outln("");
    outln(" RELATION NO. " + fI(n, 2) + ":");
    matpri(m);
    print_translation(t);
  }
}

}  // namespace

void ncsins() { reset_strict(); }

void ncsxyz(I8 natom, const R8* x, const R8* y, const R8* z, I8 n, R8* xn, R8* yn, R8* zn) {
  R8 m[9], t[3];
  get_operator(n, m, t);
  for (I8 i = 1; i <= natom; ++i) {
    // An atom without coordinates stays unknown in the image; applying the operator would turn the
    // marker value into an ordinary-looking position.
    if (!initia(i, x, y, z)) {
      xn[i] = yn[i] = zn[i] = UNSET_COORD;
      continue;
    }
    // The three inputs are copied before any output is written, so an image may be written over
    // its own source arrays.
    const R8 r[3] = {x[i], y[i], z[i]};
    xn[i] = m3(m, 1, 1) * r[0] + m3(m, 1, 2) * r[1] + m3(m, 1, 3) * r[2] + t[0];
    yn[i] = m3(m, 2, 1) * r[0] + m3(m, 2, 2) * r[1] + m3(m, 2, 3) * r[2] + t[1];
    zn[i] = m3(m, 3, 1) * r[0] + m3(m, 3, 2) * r[1] + m3(m, 3, 3) * r[2] + t[2];
  }
}

namespace {

// INITialize, SKEW and the relations: the image lists of every slot are out of date.
void strict_word(Skew& skew) {
  // Called for the words that change operators or the skew; help and listing do not pass through
  // here and leave the image lists valid.
  nb_images_changed();
  if (wd4("INIT")) reset_strict();
  else if (wd4("SKEW")) skew_block(skew);
  else relation_block(skew, wd4("XNCS"));
}

}  // namespace

void strncs() {
  Skew skew;
  const std::string_view prompt = "NCS-strict>";
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-ncs-strict");
    else if (wd4("INIT") || wd4("SKEW") || wd4("XNCS") || wd4("NCSR")) strict_word(skew);
    else if (wdis("?")) list_strict();
    else return false;
    return true;
  });
  // All operators now in the table are published, the identity and those of earlier statements
  // included, each under its own number n.
  for (I8 n = 1; n <= ncs2.NCSNREL; ++n) {
    R8 m[9], t[3];
    get_operator(n, m, t);
    opsdcl("NCSOP", m, t[0], t[1], t[2], 0.0, n);
  }
}

void ncspar() {
  nextwd("NCS-qualifier=");
  if (wd4("HELP")) {
    qvxhelp("qvx-ncs");
  } else if (wd4("STRI")) {
    strncs();
  } else if (wd4("REST")) {
    // The work arrays have one entry per atom, and at least one, so an empty structure asks for no
    // zero-length block. The first takes a selection, the second collects the sets of a group;
    // check_set refuses a set that would carry the collection past the atom count.
    const I8 n = std::max<I8>(imtf.NATOM, 1);
    I8 p1 = allhp(integ4(n)), p2 = allhp(integ4(n));
    resncs(hp<I8>(p1), hp<I8>(p2));
    // The blocks are released in the reverse of the order in which they were allocated.
    frehp(p2, integ4(n));
    frehp(p1, integ4(n));
  } else {
    dsperr("NCS", "unknown qualifier");
  }
}

}  // namespace qvx
