// The operation table, the property table and the STORE targets.
#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/reset.hpp"
#include "engine/selection/expr.hpp"
#include "engine/selection/selection.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Exptab exptab;

std::string_view vtcode(Vt t) {
  switch (t) {
    case Vt::DP: return "DP";
    case Vt::DC: return "DC";
    case Vt::ST: return "ST";
    case Vt::LO: return "LO";
    case Vt::VT: return "VT";
    case Vt::FX: return "FX";
    case Vt::None: break;
  }
  return "  ";
}

void setsv(int i, std::string_view s, Vt type) {
  const std::size_t n = std::min<std::size_t>(s.size(), SVMAX);
  std::memmove(exptab.SVREQ[i], s.data(), n);
  exptab.SVRLN[i] = static_cast<I8>(n);
  exptab.VRTYP[i] = type;
}

namespace {

struct Prow {
  std::string_view name;
  I8 min;
  I8 code;
  Vt type;
};

// The rows whose values are not per-atom arrays of the store, in row order:
// the SHOW target, the STORE arrays (RECALL names them again), the
// crystallographic scattering values and the NOE restraint values.
constexpr Prow OWN_ROWS[] = {
    {"SHOW", 4, PSHOW, Vt::VT},
    {"STORE1", 6, 30, Vt::DP},      {"STORE2", 6, 31, Vt::DP},      {"STORE3", 6, 32, Vt::DP},
    {"STORE4", 6, 33, Vt::DP},      {"STORE5", 6, 34, Vt::DP},      {"STORE6", 6, 35, Vt::DP},
    {"STORE7", 6, 36, Vt::DP},      {"STORE8", 6, 37, Vt::DP},      {"STORE9", 6, 38, Vt::DP},
    {"RECALL1", 6, 30, Vt::DP},     {"RECALL2", 6, 31, Vt::DP},     {"RECALL3", 6, 32, Vt::DP},
    {"RECALL4", 6, 33, Vt::DP},     {"RECALL5", 6, 34, Vt::DP},     {"RECALL6", 6, 35, Vt::DP},
    {"RECALL7", 6, 36, Vt::DP},     {"RECALL8", 6, 37, Vt::DP},     {"RECALL9", 6, 38, Vt::DP},
    {"SCATTER_A1", 10, 51, Vt::DP}, {"SCATTER_A2", 10, 52, Vt::DP}, {"SCATTER_A3", 10, 53, Vt::DP},
    {"SCATTER_A4", 10, 54, Vt::DP}, {"SCATTER_B1", 10, 55, Vt::DP}, {"SCATTER_B2", 10, 56, Vt::DP},
    {"SCATTER_B3", 10, 57, Vt::DP}, {"SCATTER_B4", 10, 58, Vt::DP}, {"SCATTER_FP", 10, 59, Vt::DP},
    {"SCATTER_FDP", 11, 60, Vt::DP}, {"SCATTER_C", 9, 61, Vt::DP},
    {"NOE_DISTANCE", 5, 62, Vt::DP}, {"NOE_LOWER-ERROR", 5, 63, Vt::DP}, {"NOE_HIGHER-ERROR", 5, 64, Vt::DP},
    {"NOE_VOLUME", 5, 65, Vt::DP},   {"NOE_WEIGHT", 5, 66, Vt::DP},      {"NOE_TEST", 5, 67, Vt::DP},
};

Prow atom_row(const AtomProperty& p) {
  const Vt type = p.array->type == AtomType::Real ? Vt::DP : Vt::ST;
  return {p.name, static_cast<I8>(p.letters), p.array->code, type};
}

// The property table, tried in order: the per-atom table's names by code,
// each row of OWN_ROWS before the first per-atom name of a higher code.
const std::vector<Prow>& property_rows() {
  static const std::vector<Prow> rows = [] {
    const std::span<const AtomProperty> atoms = atom_properties();
    std::vector<Prow> all;
    auto a = atoms.begin();
    for (const Prow& own : OWN_ROWS) {
      for (; a != atoms.end() && a->array->code < own.code; ++a) all.push_back(atom_row(*a));
      all.push_back(own);
    }
    for (; a != atoms.end(); ++a) all.push_back(atom_row(*a));
    if (all.size() > static_cast<std::size_t>(NVROWS)) throw std::logic_error("the property table has too many rows");
    return all;
  }();
  return rows;
}

// What reduction destroys: kept from the first item, put back before the next.
struct Saved {
  I8 nmops = 0;
  I8 vop[MXOPS + 1];
  char teo[MXOPS + 1];
  Vt vrtyp[MXOPS + 1];
  I8 svrln[MXOPS + 1];
  I8 vrnum[MXOPS + 1];
  R8 rvreq[MXOPS + 1];
  C8 cvreq[MXOPS + 1];
  char svreq[MXOPS + 1][SVMAX];
};
Saved saved;

// A STORE target exists, zero-filled, for the current atom count.
void prepare_store(I8 n) {
  const I8 natom = imtf.NATOM;
  if (scblck.ptr[n] != 0 && scblck.len[n] == natom) return;
  if (scblck.ptr[n] != 0) frehp(scblck.ptr[n], ireal8(scblck.len[n]));
  scblck.ptr[n] = allhp(ireal8(natom));
  scblck.len[n] = natom;
  fillr8(hp<R8>(scblck.ptr[n]), natom, 0.0);
}

void save_table() {
  Exptab& t = exptab;
  const std::size_t n = static_cast<std::size_t>(std::clamp<I8>(t.NMOPS, 0, MXOPS)) + 1;
  saved.nmops = t.NMOPS;
  std::memcpy(saved.vop, t.VOP, n * sizeof(I8));
  std::memcpy(saved.teo, t.TEO, n);
  std::memcpy(saved.vrtyp, t.VRTYP, n * sizeof(Vt));
  std::memcpy(saved.svrln, t.SVRLN, n * sizeof(I8));
  std::memcpy(saved.vrnum, t.VRNUM, n * sizeof(I8));
  std::memcpy(saved.rvreq, t.RVREQ, n * sizeof(R8));
  std::memcpy(saved.cvreq, t.CVREQ, n * sizeof(C8));
  std::memcpy(saved.svreq, t.SVREQ, n * SVMAX);
}

// Strings are put back over their whole length (at least the 4 characters of
// an atom field), so that a literal longer than 4 characters reads the same
// for every atom; an entry without a string has nothing to put back.
void restore_table() {
  Exptab& t = exptab;
  const I8 n1 = std::clamp<I8>(saved.nmops, 0, MXOPS);
  t.NMOPS = saved.nmops;
  // Per-entry copies: the table is short and this runs once per atom, where a
  // library copy per field costs more than the data it moves.
  for (I8 i = 1; i <= n1; ++i) {
    t.VOP[i] = saved.vop[i];
    t.TEO[i] = saved.teo[i];
    t.VRTYP[i] = saved.vrtyp[i];
    t.SVRLN[i] = saved.svrln[i];
    t.VRNUM[i] = saved.vrnum[i];
    t.RVREQ[i] = saved.rvreq[i];
    t.CVREQ[i] = saved.cvreq[i];
    if (saved.svrln[i] == 0) continue;
    const std::size_t len = static_cast<std::size_t>(std::clamp<I8>(saved.svrln[i], 4, SVMAX));
    std::memcpy(t.SVREQ[i], saved.svreq[i], len);
  }
}

}  // namespace

void vinit() {
  Exptab& t = exptab;
  for (int i = 1; i <= MXOPS; ++i) {
    t.TEO[i] = ' ';
    t.VRTYP[i] = Vt::None;
    t.VAREQ[i].clear();
    std::memset(t.SVREQ[i], ' ', SVMAX);
    t.RVREQ[i] = 0.0;
    t.CVREQ[i] = C8{};
    t.VRNUM[i] = 0;
    t.VOP[i] = 0;
    t.SVRLN[i] = 0;
  }
  const std::vector<Prow>& rows = property_rows();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Prow& p = rows[k];
    t.VARNAM[k + 1] = p.name;
    t.VARCOD[k + 1] = p.code;
    t.VARMIN[k + 1] = p.min;
    t.VARTYP[k + 1] = p.type;
  }
  t.NUMVAR = static_cast<I8>(rows.size());
}

void tabmgt(I8 count, I8& err) {
  (void)err;
  if (count != 1) {
    restore_table();
    return;
  }
  const I8 code = exptab.VRNUM[1];
  if (code >= PSTORE1 && code <= PSTORE9) prepare_store(code - PSTORE1 + 1);
  save_table();
}

void reset_expressions() {
  renew(exptab);
  renew(saved);
}

}  // namespace qvx
