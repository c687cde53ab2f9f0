// Reduction of the operation table, and the fetch and store of atom properties.
#include <algorithm>
#include <cstring>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/selection/expr.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Velocities are held in internal units and shown in A/ps.
constexpr R8 VEL_OUT = 20.45482949774598;
constexpr R8 VEL_IN = 0.04888821;

constexpr const char* SCANAMES[] = {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "FP", "FDP", "C"};
bool is_scatter(I8 code) { return code >= 51 && code <= 61; }
std::string_view scatter_name(I8 code) { return SCANAMES[code - 51]; }
bool is_store(I8 code) { return code >= PSTORE1 && code <= PSTORE9; }

void fetch_atom(const AtomArray& a, int k, I8 atom) {
  Exptab& t = exptab;
  switch (a.type) {
    case AtomType::Real: {
      const R8 v = a.as<R8>()[atom];
      t.RVREQ[k] = a.velocity ? v * VEL_OUT : v;
      break;
    }
    case AtomType::Name: {
      const Name4& n = a.as<Name4>()[atom];
      std::memcpy(t.SVREQ[k], n.c, 4);
      t.SVRLN[k] = n.len();
      break;
    }
    case AtomType::Char: {
      const char c = a.as<char>()[atom];
      t.SVREQ[k][0] = c == '\0' ? ' ' : c;
      t.SVRLN[k] = t.SVREQ[k][0] == ' ' ? 0 : 1;
      break;
    }
    case AtomType::Word: break;  // no word array is an expression property
  }
}

void store_atom(const AtomArray& a, I8 atom) {
  const Exptab& t = exptab;
  switch (a.type) {
    case AtomType::Real: a.as<R8>()[atom] = a.velocity ? t.RVREQ[1] * VEL_IN : t.RVREQ[1]; break;
    case AtomType::Name:
      a.as<Name4>()[atom].set(svreq(1));  // blank-padded: a shorter value leaves nothing of an earlier one
      // A new chemical type changes the parameters that apply; the nonbonded
      // type lookup has no flag of its own yet and is rebuilt with the lists.
      if (a.data == cmtf.CHEMICAL) atom_types_changed();
      break;
    case AtomType::Char: a.as<char>()[atom] = t.SVRLN[1] > 0 ? t.SVREQ[1][0] : ' '; break;
    case AtomType::Word: break;
  }
}

bool fetch(int k, I8 atom, I8& err) {
  Exptab& t = exptab;
  const I8 code = t.VRNUM[k];
  if (code == 0) return true;
  if (const AtomArray* a = atom_array_of_code(code)) {
    fetch_atom(*a, k, atom);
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
  if (const AtomArray* a = atom_array_of_code(code)) {
    store_atom(*a, atom);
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
  const ScatterClasses s = scatter_classes();
  if (s.entries <= 0 || s.atoms == nullptr) {
    dsperr("PUTSCA", "SCATTer database undefined.");
    err = 1;
    return;
  }
  I8 cls = 0;  // the last entry naming the atom gives its class
  for (I8 e = 0; e < s.entries; ++e)
    if (s.atoms[e] == atom) cls = s.classes[e];
  R8* slot = nullptr;
  if (cls >= 1 && cls <= s.count) {
    const I8 j = cls - 1;
    if (name.size() == 2 && (name[0] == 'A' || name[0] == 'B') && name[1] >= '1' && name[1] <= '4')
      slot = &(name[0] == 'A' ? s.a : s.b)[j][name[1] - '1'];
    else if (name == "C") slot = &s.c[j];
    else if (name == "FP") slot = &s.fp[j];
    else if (name == "FDP") slot = &s.fdp[j];
  }
  if (direction == "GET") {
    value = slot ? *slot : 0.0;
  } else if (slot) {
    *slot = value;
  } else {
    dsperr("PUTSCA", "Selection is incompatible with SCATter definition.");
    err = 1;
  }
}

}  // namespace qvx
