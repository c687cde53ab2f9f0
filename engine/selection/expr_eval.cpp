// Reduction of the operation table, and the fetch and store of atom properties.
#include <algorithm>
#include <cstring>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/energy/records.hpp"
#include "engine/selection/expr.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Velocities are held in internal units and shown in A/ps.
constexpr R8 VEL_OUT = 20.45482949774598;
constexpr R8 VEL_IN = 0.04888821;

// The real field behind a property code, or nullptr.
R8* real_field(I8 code, I8 atom) {
  switch (code) {
    case 1: return &coord.B[atom];
    case 2: return &coord.Q[atom];
    case 3: return &coordc.BCOMP[atom];
    case 4: return &coordc.QCOMP[atom];
    case 5: return &cnstd.HARMONIC[atom];
    case 6: return &mtf.MASS[atom];
    case 7: return &mtf.CHARGE[atom];
    case 8: return &cnstd.FBETA[atom];
    case 9: return &coord.X[atom];
    case 10: return &coord.Y[atom];
    case 11: return &coord.Z[atom];
    case 12: return &coordc.XCOMP[atom];
    case 13: return &coordc.YCOMP[atom];
    case 14: return &coordc.ZCOMP[atom];
    case 15: return &deriv.DX[atom];
    case 16: return &deriv.DY[atom];
    case 17: return &deriv.DZ[atom];
    case 18: return &cnstd.REFX[atom];
    case 19: return &cnstd.REFY[atom];
    case 20: return &cnstd.REFZ[atom];
    case 21: return &deriv.VX[atom];
    case 22: return &deriv.VY[atom];
    case 23: return &deriv.VZ[atom];
    case 50: return &cnstd.RMSD[atom];
    case 69: return &cnstd.ZHARMONIC[atom];
    default: return nullptr;
  }
}

Name4* name_field(I8 code, I8 atom) {
  switch (code) {
    case 24: return &cmtf.SEGID[atom];
    case 25: return &cmtf.RESID[atom];
    case 26: return &cmtf.RESNAME[atom];
    case 27: return &cmtf.NAME[atom];
    case 28: return &cmtf.CHEMICAL[atom];
    default: return nullptr;
  }
}

constexpr const char* SCANAMES[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "FP", "FDP", "C"};
bool is_scatter(I8 code) { return code >= 51 && code <= 61; }
std::string_view scatter_name(I8 code) { return SCANAMES[code - 51]; }
bool is_store(I8 code) { return code >= PSTORE1 && code <= PSTORE9; }

bool fetch(int k, I8 atom, I8& err) {
  Exptab& t = exptab;
  const I8 code = t.VRNUM[k];
  if (code == 0) return true;
  if (R8* f = real_field(code, atom)) {
    t.RVREQ[k] = (code >= 21 && code <= 23) ? *f * VEL_OUT : *f;
  } else if (Name4* n = name_field(code, atom)) {
    std::memcpy(t.SVREQ[k], n->c, 4);
    t.SVRLN[k] = n->len();
  } else if (code == 68) {
    t.SVREQ[k][0] = cmtf.ALTID[atom] == '\0' ? ' ' : cmtf.ALTID[atom];
    t.SVRLN[k] = t.SVREQ[k][0] == ' ' ? 0 : 1;
  } else if (code == PSHOW) {
    dsperr("SCTBVL>", "Illegal use of SHOW");
    err = 1;
    return false;
  } else if (is_store(code)) {
    getsto(t.RVREQ[k], atom, code - PSTORE1 + 1, err);
  } else if (is_scatter(code)) {
    putsca(scatter_name(code), "GET", t.RVREQ[k], atom, err);
  }
  return err == 0;
}

void show_value() {
  const Exptab& t = exptab;
  switch (t.VRTYP[1]) {
    case Vt::DP: outln(" SHOW = " + fG(t.RVREQ[1], 14, 4)); break;
    case Vt::ST: outln(" SHOW = " + std::string(svreq(1))); break;
    // Free format: each part as a list-directed double, 17 significant digits.
    case Vt::DC: outln(" SHOW = " + fG(t.CVREQ[1].real(), 25, 17) + fG(t.CVREQ[1].imag(), 25, 17)); break;
    default: break;
  }
}

int next_arg_free(int k) {
  const Exptab& t = exptab;
  ++k;
  while (k <= t.NMOPS && t.TEO[k] == '_') ++k;
  return k;
}

int prev_arg_free(int k) {
  const Exptab& t = exptab;
  --k;
  while (k >= 1 && t.TEO[k] == '_') --k;
  return k;
}

}  // namespace

// VAREQ stays where the parser put it: after parsing only entry 1's text is
// read, and entry 1 never moves.
void tbpack(int k) {
  Exptab& t = exptab;
  const int old = static_cast<int>(t.NMOPS);
  t.NMOPS -= 1;
  if (k == 1 || k > t.NMOPS) return;
  // Tables are short: a plain loop beats one library call per field.
  for (int m = k; m < old; ++m) {
    t.VOP[m] = t.VOP[m + 1];
    t.RVREQ[m] = t.RVREQ[m + 1];
    t.CVREQ[m] = t.CVREQ[m + 1];
    t.VRTYP[m] = t.VRTYP[m + 1];
    t.TEO[m] = t.TEO[m + 1];
    // Only the used part of a string moves: nothing reads past its length.
    if (t.SVRLN[m + 1] > 0) std::memcpy(t.SVREQ[m], t.SVREQ[m + 1], static_cast<std::size_t>(t.SVRLN[m + 1]));
    t.SVRLN[m] = t.SVRLN[m + 1];
  }
}

void evaltb(std::string_view mode, I8 atom, I8& err) {
  Exptab& t = exptab;
  err = 0;
  int i = 1;
  int j = next_arg_free(1);
  while (true) {
    if (j > t.NMOPS) return;  // a table without its end marker: nothing left to do
    if (t.VOP[j] > t.VOP[i]) {
      i = j;
      j = next_arg_free(i);
      continue;
    }
    const char teo = t.TEO[i];
    xrop(teo, i, j, mode, atom, err);
    if (err != 0) return;
    if (t.TEO[i] != '_') tbpack(i);
    i = prev_arg_free(i);
    j = next_arg_free(i);
    if (i <= 1) return;
  }
}

void sctbvl(I8 atom, I8& err) {
  err = 0;
  for (int k = 2; k <= exptab.NMOPS; ++k) {
    if (!fetch(k, atom, err)) return;
  }
}

void scassn(I8 atom, I8& err) {
  Exptab& t = exptab;
  err = 0;
  const I8 code = t.VRNUM[1];
  if (code == 0 || (code >= 62 && code <= 67)) return;
  if (R8* f = real_field(code, atom)) {
    *f = (code >= 21 && code <= 23) ? t.RVREQ[1] * VEL_IN : t.RVREQ[1];
  } else if (Name4* n = name_field(code, atom)) {
    n->set(svreq(1));  // blank-padded: a shorter value leaves nothing of an earlier one
    // A new chemical type changes the parameters that apply; the nonbonded
    // type lookup has no flag of its own yet and is rebuilt with the lists.
    if (code == 28) upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1;
  } else if (code == 68) {
    cmtf.ALTID[atom] = t.SVRLN[1] > 0 ? t.SVREQ[1][0] : ' ';
  } else if (code == PSHOW) {
    show_value();
  } else if (is_store(code)) {
    putsto(t.RVREQ[1], atom, code - PSTORE1 + 1, err);
  } else if (is_scatter(code)) {
    R8 v = t.RVREQ[1];
    putsca(scatter_name(code), "PUT", v, atom, err);
  }
}

void getsto(R8& value, I8 atom, I8 n, I8& err) {
  if (n < 1 || n > 9) {
    dsperr("PUTSTO", "STORE non-existent");
    err = 1;
  } else if (scblck.ptr[n] == 0 || atom < 1 || atom > scblck.len[n]) {
    dsperr("PUTSTO", "STORE pointer Corruption");
    err = 1;
  } else {
    value = hp<R8>(scblck.ptr[n])[atom - 1];
  }
}

void putsto(R8 value, I8 atom, I8 n, I8& err) {
  if (n < 1 || n > 9) {
    dsperr("PUTSTO", "STORE non-existent");
    err = 1;
  } else if (scblck.ptr[n] == 0 || atom < 1 || atom > scblck.len[n]) {
    dsperr("PUTSTO", "STORE pointer Corruption");
    err = 1;
  } else {
    hp<R8>(scblck.ptr[n])[atom - 1] = value;
  }
}

void putsca(std::string_view name, std::string_view direction, R8& value, I8 atom, I8& err) {
  (void)name;
  (void)direction;
  (void)value;
  (void)atom;
  // The crystallographic module keeps no scattering classes yet, so the
  // tables are always undefined.
  dsperr("PUTSCA", "SCATTer database undefined.");
  err = 1;
}

}  // namespace qvx
