// The energy term table and the energy driver.
#include <cmath>
#include <string>

#include "engine/core/arrays.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/symbols.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

Caenr caenr;
Enaccm enaccm;
Dener& dener = zeroed_record<Dener>();
R8 fenerg = 0.0;

namespace {

// The routines of the slots whose terms other modules provide; a slot with
// none contributes 0.
TermEntry provided[NTERM + 1];

// Below this absolute value a pair weight switches its term off for that pair.
constexpr R8 WEIGHT_EPS = 1e-10;

bool weighted(I8 pair, I8 slot) {
  return std::fabs(pweight(pair, slot)) >= WEIGHT_EPS || std::fabs(pweight2(pair, slot)) >= WEIGHT_EPS;
}

void cpuline(std::string_view label) {
  if (timer.timer > 1) dspcpu(label);
}

using Bonded = void (*)(R8&, R8&, const I8*, std::string_view, R8, R8);

void bonded(I8 slot, I8 count, Bonded term, const I8* codes, I8 pair, std::string_view label) {
  if (!qterm(slot) || count <= 0 || !weighted(pair, slot)) return;
  term(dener.EPAIR[slot], dener.EPAIR2[slot], codes, "NOAN", pweight(pair, slot), pweight2(pair, slot));
  cpuline(label);
}

// The highest pair whose VDW or ELEC weights make the nonbonded term run; the
// nonbonded term saves the coordinates of its list search at that pair.
I8 last_nonbonded_pair() {
  for (I8 k = cnsti.PIGCNT; k >= 1; --k)
    if (weighted(k, VDW) || weighted(k, ELEC)) return k;
  return 0;
}

void nonbonded(I8 pair, I8 last) {
  if (!qterm(VDW) && !qterm(ELEC) && !qterm(PVDW) && !qterm(PELE)) return;
  if (!weighted(pair, VDW) && !weighted(pair, ELEC)) return;
  if (provided[VDW].evaluate_pair) provided[VDW].evaluate_pair(pair, last);
  cpuline(" ENERGY: after NONBonded term ");
}

void dihedral_restraints() {
  R8 unused = 0.0;
  const bool work = cnsti.CDITEST > 0;
  etor(dener.ETERM[CDIH], unused, hp<I8>(work ? cnsti.CDIWIP : cnsti.CDIIP),
       hp<I8>(work ? cnsti.CDIWJP : cnsti.CDIJP), hp<I8>(work ? cnsti.CDIWKP : cnsti.CDIKP),
       hp<I8>(work ? cnsti.CDIWLP : cnsti.CDILP), hp<I8>(cnsti.CDICODE), work ? cnsti.CDIWNUM : cnsti.CDINUM,
       hp<R8>(work ? cnsti.CDIWFORCE : cnsti.CDIFORCE), hp<I8>(work ? cnsti.CDIWPER : cnsti.CDIPER),
       hp<R8>(work ? cnsti.CDIWEQ : cnsti.CDIEQ), "GENERAL", hp<R8>(work ? cnsti.CDIWRANGE : cnsti.CDIRANGE),
       hp<I8>(work ? cnsti.CDIWEXP : cnsti.CDIEXP), "NOAN", cnstp.CDISCALE, 0.0);
}

// A slot whose term another module provides.
void provided_term(I8 slot, const char* label) {
  if (!qterm(slot)) return;
  if (provided[slot].evaluate) provided[slot].evaluate(dener.ETERM[slot]);
  else dener.ETERM[slot] = 0.0;
  cpuline(label);
}

// The NMR and paramagnetic terms, in the order the driver runs them.
struct Labelled {
  I8 slot;
  const char* label;
};
const Labelled nmr_terms[] = {
    {COUP, " ENERGY: after J coupling term"},      {CARB, " ENERGY: after carbon shift term"},
    {PROT, " ENERGY: after proton shift term"},    {ONEB, " ENERGY: after one bond coup term"},
    {VEAN, " ENERGY: after VEAN-Anisotropy term"}, {SANI, " ENERGY: after Susc-Anisotropy term"},
    {DANI, " ENERGY: after Diff-Anisotropy term"}, {XPCS, " ENERGY: after PCS term"},
    {XRDC, " ENERGY: after RDC term"},             {XCCR, " ENERGY: after CCR term"},
    {XANG, " ENERGY: after ANG term"},             {RAMA, " ENERGY: after torsion DB term"},
    {ANDB, " ENERGY: after angle DB term"},
};

void restraint_terms() {
  R8* e = dener.ETERM;
  const I8 n = imtf.NATOM;
  if (qterm(HARM)) {
    ecnstr(e[HARM], cnstd.REFX + 1, cnstd.REFY + 1, cnstd.REFZ + 1, cnstd.HARMONIC + 1, n, cnsti.HEXPO,
           cnstl.HPLANAR != 0, cnstp.HNORMAL);
    cpuline(" ENERGY: after harm. CONStr. term ");
  }
  if (qterm(ZHAR)) {
    ezharm(e[ZHAR], cnstd.ZHARMONIC + 1, n, cnsti.ZHEXPO, cnstp.ZMAX, cnstp.ZMIN);
    cpuline(" ENERGY: after z-harm. CONStr. term");
  }
  provided_term(NOE, " ENERGY: after NOE constr. term");
  provided_term(DG, " ENERGY: after DG term");
  if (qterm(CDIH)) {
    dihedral_restraints();
    cpuline(" ENERGY: after Cons-DIHEdral term ");
  }
  provided_term(XREF, " ENERGY: after XREFIne term");
  if (qterm(NCS)) {
    enencs(e[NCS]);
    cpuline(" ENERGY: after non-crystallog. restraint term");
  }
  if (qterm(PLAN)) {
    enepln(e[PLAN]);
    cpuline(" ENERGY: after planarity restraint term");
  }
  for (const Labelled& t : nmr_terms) provided_term(t.slot, t.label);
  provided_term(COLL, " ENERGY: after Rg term");
}

R8 rms_gradient() {
  const I8 n = imtf.NATOM;
  if (n < 1) return 0.0;
  R8 s = 0.0;
  for (I8 i = 1; i <= n; ++i)
    s += deriv.DX[i] * deriv.DX[i] + deriv.DY[i] * deriv.DY[i] + deriv.DZ[i] * deriv.DZ[i];
  return std::sqrt(s / (3.0 * static_cast<R8>(n)));
}

const char* const slot_names[NTERM + 1] = {
    "",     "TOTE", "TOTK", "ENER", "TEMP", "GRAD", "BOND", "ANGL", "DIHE", "IMPR", "VDW ", "ELEC",
    "PVDW", "PELE", "HARM", "CDIH", "NCS ", "NOE ", "XREF", "PLAN", "DG  ", "",     "",     "",
    "",     "",     "",     "",     "",     "",     "ANDB", "COUP", "CARB", "PROT", "ONEB", "RAMA",
    "SANI", "DANI", "VEAN", "COLL", "ZHAR", "XPCS", "XRDC", "XCCR", "XANG", ""};

}  // namespace

void install_term(const TermEntry& t) {
  if (t.slot < 1 || t.slot > NTERM) return;
  provided[t.slot] = t;
}

void eneini() {
  for (I8 k = 1; k <= NTERM; ++k) {
    caenr.ANER[k].set(slot_names[k]);
    enaccm.QETERM[k] = 0;
    dener.ETERM[k] = 0.0;
  }
  for (I8 k = BOND; k <= ELEC; ++k) enaccm.QETERM[k] = 1;
  for (R8& v : cnstp.HNORMAL) v = 0.0;
  cnstl.HPLANAR = 0;
  eflagsymbols();
}

void eflagsymbols() {
  for (I8 k = 1; k <= NTERM; ++k) {
    if (caenr.ANER[k].len() == 0) continue;
    declar_lo(std::string("EFLAG.") + std::string(caenr.ANER[k].trimmed()), qterm(k));
  }
}

void atmchk(const I8* codes, bool& err) {
  err = false;
  for (I8 i = 1; i <= imtf.NATOM; ++i) {
    if (codes[i - 1] > 9998 || initia(i, coord.X, coord.Y, coord.Z)) continue;
    err = true;
    std::string line = " %ATMCHK-ERR: unknown coordinates for atom \"";
    line.append(cmtf.SEGID[i].view()).append("-").append(cmtf.RESID[i].view()).append("-");
    line.append(cmtf.RESNAME[i].view()).append("-").append(cmtf.NAME[i].view()).append("\"");
    outln(line);
  }
  if (err) wrndie(-5, "ATMCHK", "Unknown coordinates");
}

namespace {

// The pair's terms; last is the last pair that runs the nonbonded term,
// found once per evaluation by the driver.
void pair_terms(const I8* codes, I8 pair, I8 last) {
  for (I8 k = 1; k <= NTERM; ++k) dener.EPAIR[k] = dener.EPAIR2[k] = 0.0;
  bool missing = false;
  atmchk(codes, missing);
  if (missing) return;
  bonded(BOND, imtf.NBOND, ebond, codes, pair, " ENERGY: after BOND term ");
  bonded(ANGL, imtf.NTHETA, eangle, codes, pair, " ENERGY: after ANGLE term ");
  bonded(DIHE, imtf.NPHI, edihe, codes, pair, " ENERGY: after DIHEdral term ");
  bonded(IMPR, imtf.NIMPHI, eimpr, codes, pair, " ENERGY: after IMPRoper term ");
  nonbonded(pair, last);
}

}  // namespace

void energ2(const I8* codes, I8 pair) { pair_terms(codes, pair, last_nonbonded_pair()); }

void energy() {
  if (timer.timer > 0) dspcpu(" ENERGY: at entry ");
  for (I8 k = 1; k <= NTERM; ++k) dener.ETERM[k] = 0.0;
  const I8 n = imtf.NATOM;
  for (I8 i = 1; i <= n; ++i) deriv.DX[i] = deriv.DY[i] = deriv.DZ[i] = 0.0;

  const I8 pairs = cnsti.PIGCNT < 1 ? 1 : cnsti.PIGCNT;
  const I8 last = last_nonbonded_pair();
  for (I8 j = 1; j <= pairs; ++j) {
    pair_terms(pigcodes(j), j, last);
    for (I8 k = 1; k <= NTERM; ++k) dener.ETERM[k] += dener.EPAIR[k];
  }
  restraint_terms();
  if (timer.timer == 1) dspcpu(" ENERGY: after ALL terms ");

  for (I8 k = 1; k <= NTERM; ++k)
    if (qterm(k) && caenr.ANER[k].len() > 0) declar_dp(caenr.ANER[k].trimmed(), dener.ETERM[k]);
  fenerg = 0.0;

  R8 total = 0.0;
  for (I8 k = 1; k <= NTERM; ++k)
    if (qterm(k)) total += dener.ETERM[k];
  dener.ETERM[ENER] = total;
  declar_dp("ENER", total);
  dener.ETERM[GRAD] = rms_gradient();
  declar_dp("GRAD", dener.ETERM[GRAD]);
}

}  // namespace qvx
