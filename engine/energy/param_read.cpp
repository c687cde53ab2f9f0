// The PARAmeter statement: bonded entries by chemical type (appended to the
// parameter store) or by atom selection (written into the interactions of the
// structure store), RESEt, the listings, and the dispatch of the nonbonded,
// learning and reduction sub-statements.
#include <algorithm>
#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/module.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

void (*nbonds_block)() = nullptr;
NonbondedNotices nonbonded_notices;

namespace {

constexpr I8 PARWORK = 100000;  // entries of each REDUce work array
constexpr I8 MAXMULT = 10;      // terms of an atom-based multiple torsion held at once

// ---- reading -------------------------------------------------------------------------------

// A value of an atom-based entry; TOKEn leaves the interactions' value as it is.
struct Real {
  R8 v = 0.0;
  bool given = false;
};
struct Int {
  I8 v = 0;
  bool given = false;
};

Real token_real(std::string_view prompt) {
  nextass(prompt);
  if (wd4("TOKE")) return {};
  savewd();
  Real r{0.0, true};
  nextf(prompt, r.v);
  return r;
}

Int token_int(std::string_view prompt) {
  nextass(prompt);
  if (wd4("TOKE")) return {};
  savewd();
  Int r{0, true};
  nexti(prompt, r.v);
  return r;
}

Real token_angle(std::string_view prompt) {
  Real r = token_real(prompt);
  r.v *= DG2RAD;
  return r;
}

void put(const Real& r, R8& value, I8& flag) {
  if (!r.given) return;
  value = r.v;
  flag = 0;
}

void put(const Int& r, I8& value, I8& flag) {
  if (!r.given) return;
  value = r.v;
  flag = 0;
}

// MULTiple n after the types or selections; 1 without it.
I8 multiplicity(std::string_view prompt) {
  nextwd(prompt);
  if (!wd4("MULT")) {
    savewd();
    return 1;
  }
  I8 n = 1;
  nexti("multiplicity=", n);
  return n;
}

// True when there is room; otherwise the capacity is reported (fatal in batch).
bool room(I8 used, I8 adding, I8 cap, const char* name) {
  if (used + adding <= cap) return true;
  wrndie(-5, "PARRDR", std::string("exceeded ") + name + " (PARAM) parameter --> recompile program");
  return false;
}

// ---- type-based entries --------------------------------------------------------------------

void bond_types() {
  const bool ok = room(ipara.NBONDPAR, 1, MAXCB, "MAXCB");
  Name4 i, j;
  R8 force = 0.0, length = 0.0;
  nexta4("BOND-I=", i);
  nexta4("BOND-J=", j);
  nextf("energy-constant=", force);
  nextf("minimum-distance=", length);
  if (!ok) return;  // the entry is read and dropped: the table keeps what it had
  orient_bond(i, j);
  const I8 e = ++ipara.NBONDPAR;
  cpara.BONDPARI[e] = i;
  cpara.BONDPARJ[e] = j;
  para.BONDPARFORCE[e] = force;
  para.BONDPARLEN[e] = length;
}

// UB and its two values when the word after theta begins with UB.
bool urey_bradley() {
  nextwd("ANGLE>");
  if (curwd().substr(0, 2) == "UB") return true;
  savewd();
  return false;
}

void angle_types() {
  const bool ok = room(ipara.NANGLPAR, 1, MAXCT, "MAXCT");
  Name4 i, j, k;
  R8 force = 0.0, theta = 0.0, ubforce = 0.0, ubdist = 0.0;
  nexta4("ANGLE-I=", i);
  nexta4("ANGLE-J=", j);
  nexta4("ANGLE-K=", k);
  nextf("energy-constant=", force);
  nextf("minimum-angle=", theta);
  if (urey_bradley()) {
    nextf("ub-energy-constant=", ubforce);
    nextf("ub-minimum-distance=", ubdist);
  }
  if (!ok) return;
  orient_angle(i, k);
  const I8 e = ++ipara.NANGLPAR;
  cpara.ANGLPARI[e] = i;
  cpara.ANGLPARJ[e] = j;
  cpara.ANGLPARK[e] = k;
  para.ANGLPARFORCE[e] = force;
  para.ANGLPARTHETA[e] = theta * DG2RAD;
  para.ANGLPARUBFORCE[e] = ubforce;
  para.ANGLPARUBDIST[e] = ubdist;
}

// The dihedral or improper table as one set of columns.
struct TorsionTable {
  bool improper;
  I8& count;
  I8 cap;
  const char* capname;
  Name4 *ti, *tj, *tk, *tl;
  R8 *force, *phase;
  I8* period;
};

TorsionTable torsion_table(bool improper) {
  if (improper)
    return {true, ipara.NIMPRPAR, MAXCI, "MAXCI", cpara.IMPRPARI, cpara.IMPRPARJ, cpara.IMPRPARK,
            cpara.IMPRPARL, para.IMPRPARFORCE, para.IMPRPARPHASE, ipara.IMPRPARPERIOD};
  return {false, ipara.NDIHEPAR, MAXCP, "MAXCP", cpara.DIHEPARI, cpara.DIHEPARJ, cpara.DIHEPARK,
          cpara.DIHEPARL, para.DIHEPARFORCE, para.DIHEPARPHASE, ipara.DIHEPARPERIOD};
}

// The terms of one entry occupy consecutive entries with equal keys. A run
// that does not fit is read and dropped whole, so no partial run is stored.
void torsion_types(bool improper) {
  TorsionTable t = torsion_table(improper);
  const char* p = improper ? "IMPROPER-" : "DIHEDRAL-";
  bool ok = room(t.count, 1, t.cap, t.capname);
  Name4 i, j, k, l;
  nexta4(std::string(p) + "I=", i);
  nexta4(std::string(p) + "J=", j);
  nexta4(std::string(p) + "K=", k);
  nexta4(std::string(p) + "L=", l);
  if (improper) orient_impr(i, j, k, l);
  else orient_dihe(i, j, k, l);
  const I8 n = multiplicity(improper ? "IMPR>" : "DIHE>");
  if (!improper && n > MAXMULT) wrndie(-5, "DIHE>", "multiplicity too large");
  const I8 terms = std::max<I8>(n, 1);
  if (ok) ok = room(t.count, terms, t.cap, t.capname);
  for (I8 m = 1; m <= terms; ++m) {
    R8 force = 0.0, phase = 0.0;
    I8 period = 0;
    nextf("energy-constant=", force);
    nexti("periodicity=", period);
    nextf("minimum-angle=", phase);
    if (!ok) continue;
    const I8 e = ++t.count;
    t.ti[e] = i;
    t.tj[e] = j;
    t.tk[e] = k;
    t.tl[e] = l;
    t.force[e] = force;
    t.period[e] = period;
    t.phase[e] = phase * DG2RAD;
  }
}

// ---- atom-based entries --------------------------------------------------------------------

// Atom a is in the selection (flags[a-1] is atom a).
bool in(const I8* flags, I8 a) { return flags[a - 1] == 1; }

// The four selections of a torsion entry.
struct Sel {
  const I8 *s1, *s2, *s3, *s4;
};

void bond_atoms(I8* s1, I8* s2) {
  parsel(s1, nullptr);
  parsel(s2, s1);
  const Real force = token_real("energy-constant=");
  const Real length = token_real("minimum-distance=");
  for (I8 n = 1; n <= imtf.NBOND; ++n) {
    const I8 a = imtf.BOND1[n], b = imtf.BOND2[n];
    if (!((in(s1, a) && in(s2, b)) || (in(s1, b) && in(s2, a)))) continue;
    put(force, mtf.BONDFC[n], qmtf.QBONDFC[n]);
    put(length, mtf.BONDEQ[n], qmtf.QBONDEQ[n]);
  }
}

void angle_atoms(I8* s1, I8* s2, I8* s3) {
  parsel(s1, nullptr);
  parsel(s2, s1);
  parsel(s3, s2);
  const Real force = token_real("energy-constant=");
  const Real theta = token_angle("minimum-angle=");
  // Without UB the matching angles get no Urey-Bradley term, atom-based.
  Real ubforce{0.0, true}, ubdist{0.0, true};
  if (urey_bradley()) {
    ubforce = token_real("ub-energy-constant=");
    ubdist = token_real("ub-minimum-distance=");
  }
  for (I8 n = 1; n <= imtf.NTHETA; ++n) {
    const I8 a = imtf.ANGL1[n], b = imtf.ANGL2[n], c = imtf.ANGL3[n];
    if (!in(s2, b) || !((in(s1, a) && in(s3, c)) || (in(s1, c) && in(s3, a)))) continue;
    put(force, mtf.ANGLFC[n], qmtf.QANGLFC[n]);
    put(theta, mtf.ANGLEQ[n], qmtf.QANGLEQ[n]);
    put(ubforce, mtf.UBFC[n], qmtf.QUBFC[n]);
    put(ubdist, mtf.UBEQ[n], qmtf.QUBEQ[n]);
  }
}

struct Term {
  Real force;
  Int period;
  Real phase;
};

Term read_term() {
  Term t;
  t.force = token_real("energy-constant=");
  t.period = token_int("periodicity=");
  t.phase = token_angle("minimum-angle=");
  return t;
}

// The torsion lists of the structure store (dihedrals or impropers).
struct Torsions {
  I8 count;
  I8 *a1, *a2, *a3, *a4, *period;
  R8 *force, *phase;
  I8 *qforce, *qperiod, *qphase;
  bool same_atoms(I8 e, I8 d) const { return a1[e] == a1[d] && a2[e] == a2[d] && a3[e] == a3[d] && a4[e] == a4[d]; }
};

Torsions torsions(bool improper) {
  if (improper)
    return {imtf.NIMPHI, imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4, imtf.IMPRPER,
            mtf.IMPRFC, mtf.IMPRPH, qmtf.QIMPRFC, qmtf.QIMPRPER, qmtf.QIMPRPH};
  return {imtf.NPHI, imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4, imtf.DIHEPER,
          mtf.DIHEFC, mtf.DIHEPH, qmtf.QDIHEFC, qmtf.QDIHEPER, qmtf.QDIHEPH};
}

std::string atom_text(I8 a) {
  return "(ATOM " + std::string(cmtf.SEGID[a].view()) + " " + std::string(cmtf.RESID[a].view()) + " " +
         std::string(cmtf.NAME[a].view()) + ") ";
}

// A matching torsion with fewer consecutive copies than the entry has terms
// keeps the terms that have a copy; the others are not written anywhere.
void report_missing(const Torsions& t, I8 d, I8 found, I8 n, bool improper) {
  outln(std::string(" %PARRDR-ERR: ") + (improper ? "improper " : "dihedral ") + atom_text(t.a1[d]) +
        atom_text(t.a2[d]) + atom_text(t.a3[d]) + atom_text(t.a4[d]) + "has " + std::to_string(found) + " of " +
        std::to_string(n) + " terms; the other terms were not written.");
}

void apply(const Torsions& t, I8 e, const Term& term) {
  put(term.force, t.force[e], t.qforce[e]);
  put(term.period, t.period[e], t.qperiod[e]);
  put(term.phase, t.phase[e], t.qphase[e]);
}

// Term m of the entry goes into copy m of each matching torsion: the m-th of
// the consecutive entries with the same four atoms.
void write_torsions(const Sel& s, const Term* terms, I8 n, bool improper) {
  const Torsions t = torsions(improper);
  I8 d = 1;
  while (d <= t.count) {
    const I8 a = t.a1[d], b = t.a2[d], c = t.a3[d], e = t.a4[d];
    const bool match = (in(s.s1, a) && in(s.s2, b) && in(s.s3, c) && in(s.s4, e)) ||
                       (in(s.s1, e) && in(s.s2, c) && in(s.s3, b) && in(s.s4, a));
    if (!match) {
      ++d;
      continue;
    }
    I8 found = 0;
    while (found < n && d + found <= t.count && t.same_atoms(d + found, d)) {
      apply(t, d + found, terms[found]);
      ++found;
    }
    if (found < n) report_missing(t, d, found, n, improper);
    d += found;
  }
}

void torsion_atoms(bool improper, I8* s1, I8* s2, I8* s3, I8* s4) {
  parsel(s1, nullptr);
  parsel(s2, s1);
  parsel(s3, s2);
  parsel(s4, s3);
  const I8 n = multiplicity(improper ? "IMPR>" : "DIHE>");
  if (n > MAXMULT) {
    wrndie(-5, improper ? "IMPR>" : "DIHE>", "multiplicity too large");
    for (I8 m = 1; m <= n; ++m) read_term();  // consumed so that the input stays in step
    return;
  }
  if (n < 1) return;
  Term terms[MAXMULT];
  for (I8 m = 0; m < n; ++m) terms[m] = read_term();
  write_torsions(Sel{s1, s2, s3, s4}, terms, n, improper);
}

// ---- RESEt ---------------------------------------------------------------------------------

void reset_entry() {
  nextwd("PARRDR>");
  bool type = true, atom = true;
  if (wd4("TYPE")) atom = false;
  else if (wd4("ATOM")) type = false;
  else if (!wd4("ALL")) savewd();
  parreset(type, atom);
}

}  // namespace

bool paratom(std::string_view prompt) {
  nextwd(prompt);
  const bool sel = !curwd().empty() && curwd()[0] == '(';
  savewd();
  return sel;
}

I8 parsel(I8* flags, const I8* previous) {
  const I8 n = imtf.NATOM;
  if (previous) std::copy_n(previous, n, flags);
  else std::fill_n(flags, n, I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  return count;
}

void parreset(bool type, bool atom) {
  if (type) {
    ipara.NBONDPAR = ipara.NANGLPAR = ipara.NDIHEPAR = ipara.NIMPRPAR = 0;
    ipara.NNBTYPE = 0;
  }
  if (!atom) return;
  auto raise = [](I8* q, I8 n) { std::fill_n(q + 1, n, I8{1}); };
  raise(qmtf.QBONDEQ, imtf.NBOND);
  raise(qmtf.QBONDFC, imtf.NBOND);
  for (I8* q : {qmtf.QANGLEQ, qmtf.QANGLFC, qmtf.QUBEQ, qmtf.QUBFC}) raise(q, imtf.NTHETA);
  for (I8* q : {qmtf.QDIHEPH, qmtf.QDIHEFC, qmtf.QDIHEPER}) raise(q, imtf.NPHI);
  for (I8* q : {qmtf.QIMPRPH, qmtf.QIMPRFC, qmtf.QIMPRPER}) raise(q, imtf.NIMPHI);
  std::fill_n(imtf.CHEMIDX + 1, imtf.NATOM, I8{0});
  raise(qmtf.QCHEM, imtf.NATOM);
  ipara.NNBATOM = 0;
}

void parrd2(I8* sel1, I8* sel2, I8* sel3, I8* sel4, I8* work1, I8* work2) {
  nb_types_changed();
  upcod.UPBOND = upcod.UPANGL = upcod.UPDIHE = upcod.UPIMPR = 1;
  run_block("PARRDR>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-parameter");
    } else if (wd4("RESE")) {
      reset_entry();
    } else if (curwd() == "?") {
      parsort();
      parwtr("OUTPUT", "NORMAL");
    } else if (wd4("VERB")) {
      parsort();
      parwtr("OUTPUT", "VERBOSE");
    } else if (wd4("REDU")) {
      parredu(sel1, work1, work2);
    } else if (wd4("LEAR")) {
      parlear();
    } else if (wd4("BOND")) {
      if (paratom("BOND>")) bond_atoms(sel1, sel2);
      else bond_types();
    } else if (wd4("ANGL")) {
      if (paratom("ANGLE>")) angle_atoms(sel1, sel2, sel3);
      else angle_types();
    } else if (wd4("DIHE") || wd4("IMPR")) {
      const bool improper = wd4("IMPR");
      if (paratom(improper ? "IMPR>" : "DIHE>")) torsion_atoms(improper, sel1, sel2, sel3, sel4);
      else torsion_types(improper);
    } else if (wd4("NBON")) {
      if (nbonds_block) nbonds_block();
      else not_available("NBONds");
    } else if (wd4("NONB")) {
      parnonb(sel1);
    } else if (wd4("NBFI")) {
      parnbfix(sel1, sel2);
    } else {
      return false;
    }
    return true;
  });
  parsort();
}

void parrdr() {
  AtomWork s1, s2, s3, s4;
  I8 w1 = allhp(integ4(PARWORK));
  I8 w2 = allhp(integ4(PARWORK));
  parrd2(s1.data(), s2.data(), s3.data(), s4.data(), hp<I8>(w1), hp<I8>(w2));
  frehp(w2, integ4(PARWORK));
  frehp(w1, integ4(PARWORK));
}

}  // namespace qvx
