#include "engine/structure/coor.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/cell.hpp"
#include "engine/structure/orient.hpp"
#include "engine/structure/pdb.hpp"
#include "engine/structure/rotations.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

struct CoorState {
  I8* flags = nullptr;
  I8 nsel = 0;
  Name4 mode{"READ"};
  Name4 disp{"MAIN"};
  bool disp_ok = true;
  Name4 refer{"MAIN"};
  R8 rot[9] = {};
  bool qrot = false;
  R8 center[3] = {0, 0, 0};
  R8 vector[3] = {0, 0, 0};
  R8 angle = 0.0;
  R8 dist = 0.0;
  bool qdist = false;
  R8 factor = 0.0;
  bool mass = false;
  bool lsq = true;
  bool convert = true;
  I8 missing = 0;
  bool refused = false;  // a value given was refused: nothing is done
  R8 sym[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // symmetry operator in orthogonal coordinates
  R8 sym_t[3] = {0, 0, 0};
};

bool reading(const CoorState& s) { return s.mode.view() == "READ"; }

std::string prompt(const CoorState& s) {
  return reading(s) ? std::string("COOR>") : "COOR-" + std::string(s.mode.view()) + ">";
}

bool selected(const CoorState& s, I8 i) { return s.flags[i - 1] == 1; }
bool known(I8 i) { return initia(i, coord.X, coord.Y, coord.Z); }
bool known_comp(I8 i) { return initia(i, coordc.XCOMP, coordc.YCOMP, coordc.ZCOMP); }

std::string f3(const R8* v, int w, int d) { return fF(v[0], w, d) + fF(v[1], w, d) + fF(v[2], w, d); }

// r' = M r + t on the main coordinates of atom i.
void transform(I8 i, const R8* m, const R8* t) {
  const R8 r[3] = {coord.X[i], coord.Y[i], coord.Z[i]};
  R8* out[3] = {&coord.X[i], &coord.Y[i], &coord.Z[i]};
  for (int k = 1; k <= 3; ++k) *out[k - 1] = m3(m, k, 1) * r[0] + m3(m, k, 2) * r[1] + m3(m, k, 3) * r[2] + t[k - 1];
}

// Applies M r + t to every selected atom with coordinates; counts the others.
void apply_selected(CoorState& s, const R8* m, const R8* t) {
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (known(i)) transform(i, m, t);
    else ++s.missing;
  }
}

// SWAP and COPY move positions only: B and Q stay with their set.
void positions(CoordSet& main, CoordSet& comp) {
  coordinate_set("MAIN", main);
  coordinate_set("COMP", comp);
}

void op_swap(CoorState& s) {
  CoordSet m, c;
  positions(m, c);
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i) || !known_comp(i)) ++s.missing;
    std::swap(m.x[i], c.x[i]);
    std::swap(m.y[i], c.y[i]);
    std::swap(m.z[i], c.z[i]);
  }
  if (wrn_above(4)) outln(" COOR: selected coordinates swaped (main<->comp)");
}

void op_init(CoorState& s) {
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (selected(s, i)) coord.X[i] = coord.Y[i] = coord.Z[i] = UNSET_COORD;
  if (wrn_above(4)) outln(" COOR: selected main coordinates initialized");
}

void op_copy(CoorState& s) {
  CoordSet m, c;
  positions(m, c);
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i)) ++s.missing;
    c.x[i] = m.x[i];
    c.y[i] = m.y[i];
    c.z[i] = m.z[i];
  }
  if (wrn_above(4)) outln(" COOR: selected main coordinates copied to comp");
}

void op_rotate(CoorState& s) {
  if (!s.qrot) {
    R8 t1 = 0, t2 = 0, t3 = s.angle, q[4] = {};
    rotmat(s.rot, t1, t2, t3, q, s.vector, "AXIS");
    if (wrn_above(4)) matpri(s.rot);
    matdcl(s.rot);
  }
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i)) {
      ++s.missing;
      continue;
    }
    const R8 r[3] = {coord.X[i] - s.center[0], coord.Y[i] - s.center[1], coord.Z[i] - s.center[2]};
    R8* out[3] = {&coord.X[i], &coord.Y[i], &coord.Z[i]};
    for (int k = 1; k <= 3; ++k)
      *out[k - 1] = m3(s.rot, k, 1) * r[0] + m3(s.rot, k, 2) * r[1] + m3(s.rot, k, 3) * r[2] + s.center[k - 1];
  }
  if (wrn_above(4)) {
    outln(" COOR: rotation center =" + f3(s.center, 12, 6));
    outln(" COOR: selected coordinates rotated");
  }
}

// The crystal operator (R, t/24), which acts on fractional coordinates, in
// orthogonal coordinates: O R F and O t/24. A text that gave no operator
// leaves the identity.
void symmetry_word(CoorState& s) {
  const auto parse = crystal_view().parse_operator;
  if (!parse) return not_available("SYMMetry");
  s.mode = Name4("SYMM");
  std::string text;
  lcomnd.qerror = false;
  nextex("SYMMetry=", text, VARMAX);
  I8 rot[3][3], t[3];
  if (lcomnd.qerror || !parse(text, rot, t)) return;
  const R8* o = xtal_xrintr();
  const R8* f = xtal_xrtr();
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      R8 v = 0.0;
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) v += m3(o, i, a) * static_cast<R8>(rot[a - 1][b - 1]) * m3(f, b, j);
      m3(s.sym, i, j) = v;
    }
    s.sym_t[i - 1] = 0.0;
    for (int a = 1; a <= 3; ++a) s.sym_t[i - 1] += m3(o, i, a) * static_cast<R8>(t[a - 1]) / 24.0;
  }
}

void op_symmetry(CoorState& s) {
  apply_selected(s, s.sym, s.sym_t);
  if (wrn_above(4)) outln(" COOR: applied symmetry operator to selected coordinates");
}

void op_translate(CoorState& s) {
  R8* v = s.vector;
  if (s.qdist) {
    // hypot: squaring the components could overflow or underflow.
    const R8 len = std::hypot(v[0], v[1], v[2]);
    const R8 f = len > 1e-5 ? s.dist / len : 0.0;
    for (int k = 0; k < 3; ++k) v[k] *= f;
  }
  const R8 ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  apply_selected(s, ident, v);
  if (wrn_above(4)) {
    outln(" COOR: translation vector =( " + f3(v, 12, 6) + " )");
    outln(" COOR: selected coordinates translated");
  }
}


// ORTH and FRAC: every atom without coordinates is counted, selected or not.
void op_cell(CoorState& s, const R8* m, std::string_view title) {
  const R8 zero[3] = {0, 0, 0};
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!known(i)) ++s.missing;
    else if (selected(s, i)) transform(i, m, zero);
  }
  if (wrn_above(4)) {
    outln(title);
    for (int k = 1; k <= 3; ++k) {
      const R8 row[3] = {m3(m, k, 1), m3(m, k, 2), m3(m, k, 3)};
      outln(" " + fF(row[0], 12, 6) + " " + fF(row[1], 12, 6) + " " + fF(row[2], 12, 6));
    }
  }
}

// ORIE and FIT run on the selected atoms that have the coordinates they need.
void op_superpose(CoorState& s, bool fit) {
  I8 remaining = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i) || (fit && !known_comp(i))) {
      ++s.missing;
      s.flags[i - 1] = 0;
    } else {
      ++remaining;
    }
  }
  if (remaining == 0) return;
  const I8 n = integ4(2 * imtf.NATOM);
  I8 p = allhp(n);
  orintc(imtf.NATOM, coord.X, coord.Y, coord.Z, coordc.XCOMP, coordc.YCOMP, coordc.ZCOMP, mtf.MASS, s.mass, fit,
         hp<I8>(p), s.flags, !s.lsq);
  frehp(p, n);
}

void op_rms(CoorState& s) {
  R8 sum = 0.0, wsum = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i) || !known_comp(i)) {
      ++s.missing;
      continue;
    }
    const R8 w = s.mass ? mtf.MASS[i] : 1.0;
    const R8 dx = coord.X[i] - coordc.XCOMP[i], dy = coord.Y[i] - coordc.YCOMP[i], dz = coord.Z[i] - coordc.ZCOMP[i];
    const R8 d2 = dx * dx + dy * dy + dz * dz;
    cnstd.RMSD[i] = std::sqrt(d2);
    sum += w * d2;
    wsum += w;
  }
  const R8 rms = wsum != 0.0 ? std::sqrt(sum / wsum) : 0.0;
  if (wrn_above(4)) {
    outln(" COOR: ATTENTION: atom rms differences copied to RMSD array. ");
    outln(" COOR: rms= " + fF(rms, 12, 6) + ", square sum= " + fF(sum, 12, 4) + ", denominator= " + fF(wsum, 12, 4));
  }
  declar_dp("RESULT", rms);
  declar_dp("RMS", rms);
}

void op_rgyr(CoorState& s) {
  R8 wsum = 0.0, c[3] = {0, 0, 0};
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i)) continue;
    if (!known(i)) {
      ++s.missing;
      continue;
    }
    const R8 w = (s.mass ? mtf.MASS[i] : 1.0) - s.factor;
    wsum += w;
    c[0] += w * coord.X[i];
    c[1] += w * coord.Y[i];
    c[2] += w * coord.Z[i];
  }
  // A mass that is not finite makes the net mass so; it is no mass either.
  if (!(std::isfinite(wsum) && wsum > 1e-10)) {
    outln(" %COOR-RGYR-ERR: Net \"mass\"=" + fF(wsum, 12, 5));
    return;
  }
  for (R8& v : c) v /= wsum;
  R8 q = 0.0;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (!selected(s, i) || !known(i)) continue;
    const R8 w = (s.mass ? mtf.MASS[i] : 1.0) - s.factor;
    const R8 dx = coord.X[i] - c[0], dy = coord.Y[i] - c[1], dz = coord.Z[i] - c[2];
    q += w * (dx * dx + dy * dy + dz * dz);
  }
  q /= wsum;
  // Negative weights (FACTor above a mass) can make q negative: keep its sign.
  const R8 rg = q > 0.0 ? std::sqrt(q) : q < 0.0 ? -std::sqrt(-q) : 0.0;
  outln(" COOR: Radius of gyration=" + fF(rg, 12, 5) + " Net \"mass\"=" + fF(wsum, 12, 5));
  outln(" COOR: center-of-\"mass\" = (" + fF(c[0], 12, 5) + " " + fF(c[1], 12, 5) + " " + fF(c[2], 12, 5) + " )");
  declar_dp("RG", rg);
  declar_dp("XCM", c[0]);
  declar_dp("YCM", c[1]);
  declar_dp("ZCM", c[2]);
}

void operate(CoorState& s) {
  const std::string_view m = s.mode.view();
  if (m == "READ" || s.nsel <= 0) return;
  if (s.refused) {
    outln(" %COOR-ERR: a value given was refused: nothing done");
    return;
  }
  if (m == "SWAP") op_swap(s);
  else if (m == "INIT") op_init(s);
  else if (m == "COPY") op_copy(s);
  else if (m == "ROTA") op_rotate(s);
  else if (m == "TRAN") op_translate(s);
  else if (m == "SYMM") op_symmetry(s);
  else if (m == "ORTH") op_cell(s, xtal_xrintr(), " ORTHO: transformation matrix =");
  else if (m == "FRAC") op_cell(s, xtal_xrtr(), " FRACT: transformation matrix =");
  else if (m == "ORIE") op_superpose(s, false);
  else if (m == "FIT ") op_superpose(s, true);
  else if (m == "RMS ") op_rms(s);
  else if (m == "RGYR") op_rgyr(s);
  if (s.missing > 0) outln(" %COOR-ERR: " + fI(s.missing, 5) + " missing coordinates encountered");
}

// The operation words, accepted while the mode is READ.
bool operation_word(CoorState& s) {
  static constexpr std::string_view four[] = {"SWAP", "INIT", "COPY", "ROTA", "TRAN",
                                              "ORIE", "ORTH", "FRAC", "RGYR"};
  Name4 mode;
  for (std::string_view w : four)
    if (wd4(w)) mode = Name4(w);
  if (curwd().starts_with("FIT")) mode = Name4("FIT");
  if (curwd().starts_with("RMS")) mode = Name4("RMS");
  if (mode.len() == 0 || !reading(s)) return false;
  s.mode = mode;
  return true;
}

void disposition_word(CoorState& s) {
  nexta4("DISPosition=", s.disp);
  CoordSet t;
  s.disp_ok = coordinate_set(s.disp.view(), t);
  if (!s.disp_ok) dsperr("COOR", "unknown value for disposition");
  else if (wrn_above(4)) outln(" COOR: coordinates read into " + std::string(s.disp.view()) + " set");
}

bool finite(const R8* v, int n) {
  return std::all_of(v, v + n, [](R8 x) { return std::isfinite(x); });
}

// A vector that is not finite (the centre of atoms whose masses are not)
// would spread to every coordinate it touches: it is reported like a
// malformed number, not taken, and the operation is refused.
void refuse_value(CoorState& s) {
  dsperr("COOR", "finite real number expected");
  lcomnd.qerror = true;
  s.refused = true;
}

// A number that failed to read (the reader reported it; Inf and NaN are
// refused there) is not replaced by 0: the operation is refused instead.
void real_word(CoorState& s, std::string_view prompt, R8& v) {
  if (!EntryNumbers().real(prompt, v)) s.refused = true;
}

void vector_word(CoorState& s, std::string_view prompt, R8* v, I8* work) {
  R8 x[3] = {v[0], v[1], v[2]};
  nextv2(x, prompt, work, VectorEnd::close);
  if (lcomnd.qerror) s.refused = true;
  else if (finite(x, 3)) std::copy(x, x + 3, v);
  else refuse_value(s);
}

// A rotation in one of the conventions; a refused or undefined one is not taken.
void rotation_word(CoorState& s) {
  R8 u[9];
  std::copy(s.rot, s.rot + 9, u);
  if (!matpar(curwd(), u)) {
    s.refused = true;
    return;
  }
  if (!finite(u, 9)) {
    refuse_value(s);
    return;
  }
  std::copy(u, u + 9, s.rot);
  if (wrn_above(4)) matpri(s.rot);
  matdcl(s.rot);
  s.qrot = true;
}

// One sub-statement word; false when it is none of the table's (END check).
bool option_word(CoorState& s, std::vector<I8>& work) {
  const bool r = reading(s);
  if (wd4("HELP")) qvxhelp("qvx-coordinate");
  else if (r && wd4("DISP")) disposition_word(s);
  else if (wd4("SELE")) {
    selcta(s.flags, s.nsel, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    if (s.nsel < imtf.NATOM && wrn_above(4)) outln(" COOR: using atom subset.");
  } else if (wd4("CONV")) nextlo("CONVert-chainid-to-segid=", s.convert);
  else if (wd4("READ")) s.mode = Name4("READ");
  else if (wd4("REFE")) nexta4("REFErence=", s.refer);
  else if (wd4("VECT")) vector_word(s, "VECTor=", s.vector, work.data());
  else if (wd4("CENT")) vector_word(s, "CENTer-of-rotation=", s.center, work.data());
  else if (wd4("MATR") || wd4("EULE") || wd4("LATT") || wd4("SPHE") || wd4("AXIS") || wd4("QUAT"))
    rotation_word(s);
  else if (wd4("ANGL")) real_word(s, "ANGLe=", s.angle);
  else if (wd4("DIST")) {
    real_word(s, "DISTance=", s.dist);
    s.qdist = true;
  } else if (wd4("FACT")) real_word(s, "FACTor=", s.factor);
  else if (wd4("MASS")) nextlo("MASS=", s.mass);
  else if (curwd().starts_with("LSQ")) nextlo("LSQ=", s.lsq);
  else if (operation_word(s)) {
  } else if (r && wd4("SYMM")) symmetry_word(s);
  else return false;
  return true;
}

}  // namespace

void corma2(I8* flags) {
  CoorState s;
  PdbNotes notes;
  s.flags = flags;
  s.nsel = imtf.NATOM;
  fill4(flags, imtf.NATOM, 1);
  std::vector<I8> work(static_cast<std::size_t>(std::max<I8>(imtf.NATOM, 1)));
  pusend("COOR>");
  while (!lcomnd.done) {
    nextwd(prompt(s));
    // Records go to the reader first, so that the REMARK lines of a file
    // are skipped rather than taken into the title; it returns with the
    // word that ended its records, to be handled here like any other.
    CoordSet t;
    if (reading(s) && s.disp_ok && pdb_kind(curwd()) != PdbKind::Other && coordinate_set(s.disp.view(), t) &&
        !cread(t.x, t.y, t.z, t.b, t.q, flags, s.convert, &notes))
      continue;
    bool used = false;
    miscom(prompt(s), used);
    if (used) continue;
    if (option_word(s, work)) continue;
    // A MODEL record ends a read and is reported here like any stray word;
    // it is also counted, so that a file of models is said to be one.
    if (reading(s) && s.disp_ok) pdb_note_word(notes, curwd());
    chkend(prompt(s), lcomnd.done);
  }
  lcomnd.done = false;
  pdb_notes_report(notes);
  operate(s);
}

void corman() {
  const I8 n = integ4(imtf.NATOM);
  I8 p = allhp(n);
  corma2(hp<I8>(p));
  frehp(p, n);
}

}  // namespace qvx
