// Nonbonded entries of the PARAmeter statement: Lennard-Jones slots by
// chemical type or for selected atoms (NONBonded), with their pair values from
// the combination rule, and pair-specific values (NBFIx).
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

struct LjValues {
  R8 eps = 0.0, sigma = 0.0, eps14 = 0.0, sigma14 = 0.0;
};

LjValues read_lj() {
  LjValues v;
  nextf("epsilon=", v.eps);
  nextf("sigma=", v.sigma);
  nextf("1:4-epsilon=", v.eps14);
  nextf("1:4-sigma=", v.sigma14);
  return v;
}

struct PairValues {
  R8 a = 0.0, b = 0.0, a14 = 0.0, b14 = 0.0;
};

PairValues read_pair() {
  PairValues v;
  nextf("A=", v.a);
  nextf("B=", v.b);
  nextf("A14=", v.a14);
  nextf("B14=", v.b14);
  return v;
}

bool is_atom_slot(I8 s) { return s > MAXCN - ipara.NNBATOM && s <= MAXCN; }

bool room_for_slot() {
  if (ipara.NNBTYPE + ipara.NNBATOM < MAXCN) return true;
  wrndie(-5, "PARRDR", "exceeded MAXCN (PARAM) parameter --> recompile program");
  return false;
}

// A slot's own eps and sigma computed back from its diagonal, remembered
// with the diagonal they came from: setting a slot pairs it with up to MAXCN
// partners, and the conversion (three powers) would otherwise dominate.
struct Back {
  R8 a = 0.0, b = 0.0;
  R8 eps = 0.0, sigma = 0.0;
  bool usable = false;
  bool known = false;
};
Back back_normal[MAXCN + 1], back_14[MAXCN + 1];

const Back& back(Back* memo, I8 t, R8 a, R8 b) {
  Back& m = memo[t];
  if (!m.known || m.a != a || m.b != b) {
    m = Back{a, b, 0.0, 0.0, ljusable(a, b), true};
    if (m.usable) ljesab(m.eps, m.sigma, a, b);
  }
  return m;
}

// Pair (s, t) of one kind of table (normal or 1-4) by the combination rule,
// the partner's own values computed back from its diagonal.
void combine(R8* ta, R8* tb, R8* trmin, Back* memo, I8 s, I8 t, R8 eps, R8 sigma) {
  const Back& p = back(memo, t, ta[ljx(t, t)], tb[ljx(t, t)]);
  R8 a = 0.0, b = 0.0, rmin = LJ_RMIN_HALF * sigma;
  if (p.usable) {
    ljabes(a, b, std::sqrt(eps * p.eps), 0.5 * (sigma + p.sigma));
    rmin = LJ_RMIN_HALF * (sigma + p.sigma);
  }
  ta[ljx(s, t)] = ta[ljx(t, s)] = a;
  tb[ljx(s, t)] = tb[ljx(t, s)] = b;
  trmin[ljx(s, t)] = trmin[ljx(t, s)] = rmin;
}

void combine_both(I8 s, I8 t, const LjValues& v) {
  combine(para.LJA, para.LJB, para.LJRMIN, back_normal, s, t, v.eps, v.sigma);
  combine(para.LJA14, para.LJB14, para.LJRMIN14, back_14, s, t, v.eps14, v.sigma14);
}

// Pair values (i, j) and (j, i) as given, Rmin from them.
void set_pair(I8 i, I8 j, const PairValues& v) {
  auto rmin = [](R8 a, R8 b) {
    return std::fabs(std::pow(a, 1.0 / 12.0)) > 0.01 && std::fabs(std::pow(b, 1.0 / 6.0)) > 0.01
               ? LJ_RMIN * std::pow(a / b, 1.0 / 6.0)
               : 0.0;
  };
  for (const auto& [x, y] : {std::pair{i, j}, std::pair{j, i}}) {
    para.LJA[ljx(x, y)] = v.a;
    para.LJB[ljx(x, y)] = v.b;
    para.LJA14[ljx(x, y)] = v.a14;
    para.LJB14[ljx(x, y)] = v.b14;
    para.LJRMIN[ljx(x, y)] = rmin(v.a, v.b);
    para.LJRMIN14[ljx(x, y)] = rmin(v.a14, v.b14);
  }
}

// The atom-based slot that a selection names: the slot of its last atom, when
// that is an atom-based slot and the selection is exactly the atoms holding it.
I8 named_slot(const I8* flags) {
  I8 last = 0;
  for (I8 a = imtf.NATOM; a >= 1 && last == 0; --a)
    if (flags[a - 1] == 1) last = a;
  if (last == 0) return 0;
  const I8 s = imtf.CHEMIDX[last];
  if (!is_atom_slot(s)) return 0;
  for (I8 a = 1; a <= imtf.NATOM; ++a)
    if ((flags[a - 1] == 1) != (imtf.CHEMIDX[a] == s)) return 0;
  return s;
}

void nonbonded_types() {
  const bool ok = room_for_slot();
  Name4 type;
  nexta4("Lennard-Jones-chemical-type=", type);
  const LjValues v = read_lj();
  if (!ok) return;  // refused: no slot of either kind is taken
  const I8 s = ++ipara.NNBTYPE;
  cpara.NBPARTYPE[s] = type;
  ljslot(s, v.eps, v.sigma, v.eps14, v.sigma14);
}

void nonbonded_atoms(I8* sel) {
  const I8 count = parsel(sel, nullptr);
  const LjValues v = read_lj();
  if (count == 0) return;
  I8 s = named_slot(sel);
  if (s != 0) {
    if (wrn_above(5)) outln(" PARRD2-INFO: replacing previous nonbonded slot.");
  } else {
    if (wrn_above(5)) outln(" PARRD2-INFO: setting up new nonbonded slot.");
    if (!room_for_slot()) return;
    s = MAXCN + 1 - ++ipara.NNBATOM;
  }
  for (I8 a = 1; a <= imtf.NATOM; ++a) {
    if (sel[a - 1] != 1) continue;
    imtf.CHEMIDX[a] = s;
    qmtf.QCHEM[a] = 0;
  }
  ljslot(s, v.eps, v.sigma, v.eps14, v.sigma14);
}

void nbfix_types() {
  Name4 t1, t2;
  nexta4("NBFIX-first-atom=", t1);
  nexta4("NBFIX-second-atom=", t2);
  const I8 i = srchc4(t1, cpara.NBPARTYPE + 1, 1, ipara.NNBTYPE, 0);
  const I8 j = srchc4(t2, cpara.NBPARTYPE + 1, 1, ipara.NNBTYPE, 0);
  if (i == 0 || j == 0)
    outln(" %NBFIX-ERR: nonbonded entries for atom types " + std::string(t1.view()) + " " +
          std::string(t2.view()) + " not found");
  const PairValues v = read_pair();
  if (i != 0 && j != 0) set_pair(i, j, v);
}

void nbfix_atoms(I8* sel1, I8* sel2) {
  parsel(sel1, nullptr);
  parsel(sel2, sel1);
  const I8 i = named_slot(sel1), j = named_slot(sel2);
  if (i == 0) outln(" %NBFIX-ERR: atom-based nonbonded entry for first selection not found.");
  if (j == 0) outln(" %NBFIX-ERR: atom-based nonbonded entry for second selection not found.");
  const PairValues v = read_pair();
  if (i != 0 && j != 0) set_pair(i, j, v);
}

}  // namespace

void ljslot(I8 s, R8 eps, R8 sigma, R8 eps14, R8 sigma14) {
  const I8 d = ljx(s, s);
  ljabes(para.LJA[d], para.LJB[d], eps, sigma);
  ljabes(para.LJA14[d], para.LJB14[d], eps14, sigma14);
  para.LJRMIN[d] = LJ_RMIN * sigma;
  para.LJRMIN14[d] = LJ_RMIN * sigma14;
  const LjValues v{eps, sigma, eps14, sigma14};
  // A new type-based slot pairs with the type-based slots before it; an
  // atom-based slot with every type-based slot. Both then pair with every
  // atom-based slot, an atom-based slot with itself too.
  const I8 ntype = s <= ipara.NNBTYPE ? s - 1 : ipara.NNBTYPE;
  for (I8 t = 1; t <= ntype; ++t) combine_both(s, t, v);
  for (I8 t = MAXCN + 1 - ipara.NNBATOM; t <= MAXCN; ++t) combine_both(s, t, v);
}

void parnonb(I8* sel1) {
  if (paratom("NONB>")) nonbonded_atoms(sel1);
  else nonbonded_types();
}

void parnbfix(I8* sel1, I8* sel2) {
  if (paratom("NBFIx=")) nbfix_atoms(sel1, sel2);
  else nbfix_types();
}

}  // namespace qvx
