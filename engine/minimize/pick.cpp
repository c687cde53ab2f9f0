// The PICK statement: one property of one bond, angle, dihedral or improper
// (of single atoms or of centres of mass), or the pucker of a ring.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/pickc.hpp"
#include "engine/energy/records.hpp"
#include "engine/energy/terms.hpp"
#include "engine/minimize/analysis.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// The kernels read no interaction-group codes in analysis mode.
const I8 NOCODES[1] = {0};
const R8 ZERO = 0.0;
const I8 IZERO = 0;

enum class Kind { none, bond, angle, dihedral, improper, ring };

Kind kind_of(const Name4& w) {
  const std::string_view v = w.view();
  if (v == "BOND") return Kind::bond;
  if (v == "ANGL") return Kind::angle;
  if (v == "DIHE") return Kind::dihedral;
  if (v == "IMPR") return Kind::improper;
  if (v == "RING") return Kind::ring;
  return Kind::none;
}

int atoms_of(Kind k) { return k == Kind::bond ? 2 : k == Kind::angle ? 3 : 4; }

// Parameters of the picked object; defined only when it is an entry of the structure.
struct Object {
  I8 at[4] = {0, 0, 0, 0};
  bool defined = false;
  I8 entry = 0;  // its position in the structure's list
  R8 eq = 1.0, fc = 1.0, ubfc = 0.0, ubeq = 0.0;
  I8 period = 1;
};

// The structure's lists of a kind (atoms 1..4) and their length; a kind of
// fewer atoms repeats its first list in the unused places, which no search reads.
struct Lists {
  const I8* l[4];
  I8 n;
};

Lists lists_of(Kind k) {
  switch (k) {
    case Kind::bond: return {{imtf.BOND1 + 1, imtf.BOND2 + 1, imtf.BOND1 + 1, imtf.BOND1 + 1}, imtf.NBOND};
    case Kind::angle: return {{imtf.ANGL1 + 1, imtf.ANGL2 + 1, imtf.ANGL3 + 1, imtf.ANGL1 + 1}, imtf.NTHETA};
    case Kind::dihedral: return {{imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1}, imtf.NPHI};
    default: return {{imtf.IMPR1 + 1, imtf.IMPR2 + 1, imtf.IMPR3 + 1, imtf.IMPR4 + 1}, imtf.NIMPHI};
  }
}

// Entry e (1-based) of the lists joins the atoms at, in this order or reversed.
bool joins(const Lists& L, I8 e, const I8* at, int k) {
  bool fwd = true, rev = true;
  for (int m = 0; m < k; ++m) {
    fwd = fwd && L.l[m][e - 1] == at[m];
    rev = rev && L.l[m][e - 1] == at[k - 1 - m];
  }
  return fwd || rev;
}

// The first entry with the atoms in the order given, else reversed; 0 for none.
I8 find_entry(const Lists& L, const I8* at, int k) {
  const I8 a[4] = {at[0], at[1], k > 2 ? at[2] : 0, k > 3 ? at[3] : 0};
  I8 e = find52(L.l[0], L.l[1], L.l[2], L.l[3], L.l[0], a[0], a[1], a[2], a[3], 0, L.n, k, 0);
  if (e != 0) return e;
  I8 r[4] = {0, 0, 0, 0};
  for (int m = 0; m < k; ++m) r[m] = at[k - 1 - m];
  return find52(L.l[0], L.l[1], L.l[2], L.l[3], L.l[0], r[0], r[1], r[2], r[3], 0, L.n, k, 0);
}

void take_parameters(Kind k, Object& o) {
  const I8 e = o.entry;
  switch (k) {
    case Kind::bond: o.eq = mtf.BONDEQ[e], o.fc = mtf.BONDFC[e]; break;
    case Kind::angle:
      o.eq = mtf.ANGLEQ[e], o.fc = mtf.ANGLFC[e], o.ubfc = mtf.UBFC[e], o.ubeq = mtf.UBEQ[e];
      break;
    case Kind::dihedral: o.eq = mtf.DIHEPH[e], o.fc = mtf.DIHEFC[e], o.period = imtf.DIHEPER[e]; break;
    default: o.eq = mtf.IMPRPH[e], o.fc = mtf.IMPRFC[e], o.period = imtf.IMPRPER[e]; break;
  }
}

void lookup(Kind k) {
  switch (k) {
    case Kind::bond: bonded_lookup_bond(); break;
    case Kind::angle: bonded_lookup_angle(); break;
    case Kind::dihedral: bonded_lookup_dihe(); break;
    default: bonded_lookup_impr(); break;
  }
}

void torsion(const Object& o, R8 phase, R8 fc, I8 period) {
  R8 e1 = 0.0, e2 = 0.0;
  etor(e1, e2, &o.at[0], &o.at[1], &o.at[2], &o.at[3], NOCODES, 1, &fc, &period, &phase, "NORMAL", &ZERO, &IZERO,
       "ANAL", 1.0, 1.0);
}

// One kernel call per term, values left in the analysis record.
void evaluate(Kind k, const Object& o) {
  R8 e1 = 0.0, e2 = 0.0;
  if (k == Kind::bond) {
    ebond2(e1, e2, &o.at[0], &o.at[1], NOCODES, 1, &o.fc, &o.eq, "ANAL", 1.0, 1.0);
  } else if (k == Kind::angle) {
    R8 eub = 0.0;
    if (std::fabs(o.ubfc) > 1e-10 && std::fabs(o.ubeq) > 1e-10) {
      ebond2(e1, e2, &o.at[0], &o.at[2], NOCODES, 1, &o.ubfc, &o.ubeq, "ANAL", 1.0, 1.0);
      eub = pickc.ENER;
    }
    eangle2(e1, e2, &o.at[0], &o.at[1], &o.at[2], NOCODES, 1, &o.fc, &o.eq, "ANAL", 1.0, 1.0);
    pickc.ENER += eub;
  } else {
    torsion(o, o.eq, o.fc, o.period);
    if (!o.defined) return;
    // The terms of a multiple-term torsion follow each other in the list.
    const bool dihe = k == Kind::dihedral;
    const Lists L = lists_of(k);
    R8 sum = pickc.ENER;
    for (I8 e = o.entry + 1; e <= L.n && joins(L, e, o.at, 4); ++e) {
      torsion(o, dihe ? mtf.DIHEPH[e] : mtf.IMPRPH[e], dihe ? mtf.DIHEFC[e] : mtf.IMPRFC[e],
              dihe ? imtf.DIHEPER[e] : imtf.IMPRPER[e]);
      sum += pickc.ENER;
    }
    pickc.ENER = sum;
  }
}

// The value of a property word; needs: whether it asks for parameters.
bool field(const Name4& p, Kind k, R8& v, bool& needs) {
  const std::string_view w = p.view();
  needs = w != "GEOM";
  if (w == "GEOM") v = pickc.GEOM;
  else if (w == "ENER") v = pickc.ENER;
  else if (w == "EQUI") v = pickc.EQUI;
  else if (w == "CONS") v = pickc.CONS;
  else if (w == "DELT") v = pickc.DELT;
  // Bond and angle kernels leave the period field to the last torsion analysed.
  else if (w == "PERI" && (k == Kind::dihedral || k == Kind::improper)) v = pickc.PERI;
  else return false;
  return true;
}

void report(const Name4& prop, Kind k, bool defined) {
  R8 v = 0.0;
  bool needs = true;
  if (!field(prop, k, v, needs) || (needs && !defined)) {
    outln(" %PICK-ERR: undefined parameters for picked object");
    v = 0.0;
  }
  declar_dp("RESULT", v);
  if (wrn_above(4)) outln(" " + std::string(prop.view()) + "=" + fF(v, 14, 6));
}

void zero_selection() { outln(" %PICK-ERR: zero selection specified"); }

// Room for one ring atom more than a ring may have: enough to tell that it has too many.
constexpr I8 RING_ROOM = MAXPUCKER + 4;

// The ring atoms into ring[0..min(size, RING_ROOM)), one selection each
// (work: NATOM integers); last: the count of the last selection read.
void read_ring(I8* ring, I8* work, I8& size, I8& last) {
  const I8 natom = imtf.NATOM;
  size = 0;
  for (;;) {
    I8 count = 0;
    selcta(work, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    makind(work, natom, count);
    last = count;
    if (count == 1) {
      if (size < RING_ROOM) ring[size] = work[0];
      ++size;
    } else {
      outln(" %PICK-ERR: selection has to refer to one atom");
    }
    nextwd("PICK-object=");
    savewd();
    if (curwd().empty() || curwd()[0] != '(') break;
  }
}

void pick_ring(I8* sel[4]) {
  I8 ring[RING_ROOM];
  I8 size = 0, last = 0;
  read_ring(ring, sel[1], size, last);
  Name4 prop;
  nexta4("property=", prop);
  if (size < 4) {
    outln(" %PICK-ERR: \"RING\" requires at least 4 atoms");
    size = 0;
  } else if (size > MAXPUCKER + 3) {
    outln(" %PICK-ERR: max. number of atoms in ring exceeded");
    size = 0;
  }
  if (wrn_above(4)) outln(" PICK: a " + fI(size, 4) + " membered ring has been selected");
  if (size <= 0 || last <= 0) return zero_selection();
  R8 total = 0.0, amp[MAXPUCKER], phase[MAXPUCKER];
  I8 namp = 0, nphase = 0;
  pucker(size, ring, total, namp, amp, nphase, phase);
  std::string line = " PUCKer=";
  for (I8 k = 1; k <= namp; ++k) {
    declar_dp("AMPLITUDE" + std::to_string(k), amp[k - 1]);
    line += " " + fF(amp[k - 1], 14, 6);
  }
  declar_dp("N_AMPLITUDE", static_cast<R8>(namp));
  for (I8 k = 1; k <= nphase; ++k) {
    declar_dp("PHASE" + std::to_string(k), phase[k - 1]);
    line += " " + fF(phase[k - 1], 14, 6);
  }
  declar_dp("N_PHASE", static_cast<R8>(nphase));
  outln(line);
}

void pick_object(Kind k, I8* sel[4]) {
  const I8 natom = imtf.NATOM;
  const int na = atoms_of(k);
  I8 count[4] = {1, 1, 1, 1};
  for (int s = 0; s < na; ++s) selcta(sel[s], count[s], coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  Name4 prop;
  nexta4("property=", prop);
  if (prop.view() != "GEOM") lookup(k);
  for (int s = 0; s < na; ++s) makind(sel[s], natom, count[s]);
  if (std::any_of(count, count + 4, [](I8 c) { return c <= 0; })) return zero_selection();

  Object o;
  if (std::all_of(count, count + na, [](I8 c) { return c == 1; })) {
    for (int s = 0; s < na; ++s) o.at[s] = sel[s][0];
    o.entry = find_entry(lists_of(k), o.at, na);
    o.defined = o.entry != 0;
    if (o.defined) take_parameters(k, o);
  } else {
    static const char* const what[] = {"bond", "angle", "dihedral", "improper"};
    if (wrn_above(4)) outln(std::string(" PICK: ") + what[atoms_of(k) - 2 + (k == Kind::improper)] +
                            " between CM of selected atoms");
    for (int s = 0; s < na; ++s) {
      const I8 slot = natom + 1 + s;
      o.at[s] = slot;
      cmsind(sel[s], count[s], coord.X[slot], coord.Y[slot], coord.Z[slot]);
    }
  }
  evaluate(k, o);
  report(prop, k, o.defined);
}

}  // namespace

void cmsind(const I8* list, I8 count, R8& x, R8& y, R8& z) {
  R8 m = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
  for (I8 c = 0; c < count; ++c) {
    const I8 i = list[c];
    const R8 w = mtf.MASS[i];
    m += w;
    sx += w * coord.X[i];
    sy += w * coord.Y[i];
    sz += w * coord.Z[i];
  }
  x = sx, y = sy, z = sz;
  if (m < 1e-10) {
    outln(" %CMSIND-ERR: total mass of selected atoms zero");
    return;
  }
  x /= m, y /= m, z /= m;
}

void pick2(I8* sel[4]) {
  Name4 w;
  nexta4("PICK-object=", w);
  if (w.view() == "HELP") return qvxhelp("qvx-pick");
  const Kind k = kind_of(w);
  if (k == Kind::none) return dsperr("PICK", "unknown value");
  if (k == Kind::ring) return pick_ring(sel);
  pick_object(k, sel);
}

void pick() {
  const I8 natom = imtf.NATOM;
  if (natom > MAXA - 4) return wrndie(-5, "PICK", "exceeded MAXA --> recompile program");
  atmini(natom + 1, natom + 4);
  const I8 n = std::max<I8>(natom, 1);
  I8 p[4];
  I8* sel[4];
  for (int s = 0; s < 4; ++s) {
    p[s] = allhp(integ4(n));
    sel[s] = hp<I8>(p[s]);
  }
  pick2(sel);
  for (int s = 3; s >= 0; --s) frehp(p[s], integ4(n));
}

}  // namespace qvx
