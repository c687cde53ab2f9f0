// The parameter writer: the type-based store as PARAmeter sub-statements that
// read back into the same tables (NORMAL), or a listing of every interaction of
// the structure with the value it uses (VERBOSE).
#include <cmath>
#include <functional>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/title.hpp"
#include "engine/core/units.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

using Out = std::function<void(const std::string&)>;

// Standard deviation that LEARn would have derived the force constant from.
R8 sd_of(R8 k, bool angular) {
  // Inverts k = 0.296091459 / sd^2: k = 29.6091459 gives a spread of 0.1, or about 5.73 degrees
  // when the value is an angle. A constant of zero, or a negative one, has no finite spread and
  // takes the fixed large value, which also keeps the division and the root defined.
  const R8 sd = k > 1e-10 ? std::sqrt(0.296091459 / k) : 999999.0;
  return angular ? sd * RD2DEG : sd;
}

std::string_view t4(const Name4& n) { return n.view(); }

void write_bonds(const Out& out) {
  if (ipara.NBONDPAR == 0) return;
  out("");
  for (I8 e = 1; e <= ipara.NBONDPAR; ++e) {
    const R8 k = para.BONDPARFORCE[e];
    // The spread in braces is worked out from k while writing; only k and the length are columns
    // of the table.
    out(ffmt("(5A,F10.3,A,F10.3,A,F10.3)", {" BOND  ", t4(cpara.BONDPARI[e]), " ", t4(cpara.BONDPARJ[e]), "  ", k,
                                            " {sd=", sd_of(k, false), "} ", para.BONDPARLEN[e]}));
  }
}

void write_angles(const Out& out) {
  if (ipara.NANGLPAR == 0) return;
  out("");
  for (I8 e = 1; e <= ipara.NANGLPAR; ++e) {
    const R8 k = para.ANGLPARFORCE[e], ubk = para.ANGLPARUBFORCE[e], ubd = para.ANGLPARUBDIST[e];
    const std::string_view ti = t4(cpara.ANGLPARI[e]), tj = t4(cpara.ANGLPARJ[e]), tk = t4(cpara.ANGLPARK[e]);
    const R8 theta = para.ANGLPARTHETA[e] * RD2DEG;
    // The Urey-Bradley part appears only when both its constant and its distance reach 1e-10 in
    // size; if either is zero the entry takes the short form. Theta is stored in radians and
    // written in degrees.
    if (std::abs(ubk) < 1e-10 || std::abs(ubd) < 1e-10)
      out(ffmt("(7A,F9.2,A,F10.3,A,F11.4)",
               {" ANGLe  ", ti, " ", tj, " ", tk, "  ", k, " {sd=", sd_of(k, true), "} ", theta}));
    else
      out(ffmt("(7A,F9.2,A,F10.3,A,F11.4,A,F10.3,A,F10.3)", {" ANGLe  ", ti, " ", tj, " ", tk, "  ", k, " {sd=",
                                                              sd_of(k, true), "} ", theta, "    UB ", ubk, "  ", ubd}));
  }
}

// A read-only view of the dihedral or the improper table, which lets write_torsions serve both.
// The columns point into the parameter store and are indexed from 1 to count.
struct TorsionTable {
  const char* word;
  I8 count;
  const Name4 *ti, *tj, *tk, *tl;
  const R8* force;
  const I8* period;
  const R8* phase;
};

// Compares the names column by column without trying the reverse, so i-j-k-l and l-k-j-i count as
// different keys unless they were oriented alike beforehand.
bool same_key(const TorsionTable& t, I8 a, I8 b) {
  return t.ti[a] == t.ti[b] && t.tj[a] == t.tj[b] && t.tk[a] == t.tk[b] && t.tl[a] == t.tl[b];
}

// Runs of equal keys become one MULTiple line and its continuation lines.
void write_torsions(const TorsionTable& t, const Out& out) {
  if (t.count == 0) return;
  out("");
  // The step is taken at the end of the body, past the whole run. If entries 4, 5 and 6 share a
  // key, last becomes 6, the first line says MULTiple=3, two continuation lines follow and e moves
  // on to 7. Equal keys are joined only when they are neighbours, which is the order parsort
  // leaves them in.
  for (I8 e = 1; e <= t.count;) {
    I8 last = e;
    while (last < t.count && same_key(t, last + 1, e)) ++last;
    const std::string_view a = t4(t.ti[e]), b = t4(t.tj[e]), c = t4(t.tk[e]), d = t4(t.tl[e]);
    // Only the single form shows the spread; the lines of a run give force, periodicity and phase.
    if (last == e) {
      const R8 k = t.force[e];
      out(ffmt("(9A,F10.2,A,F10.3,A,I4,A,F11.4)", {t.word, a, " ", b, " ", c, " ", d, "  ", k, " {sd=",
                                                   sd_of(k, true), "} ", t.period[e], " ", t.phase[e] * RD2DEG}));
    } else {
      out(ffmt("(9A,I2,A,F10.2,A,I4,A,F11.4)", {t.word, a, " ", b, " ", c, " ", d, "   MULTiple=", last - e + 1,
                                                " ", t.force[e], "  ", t.period[e], " ", t.phase[e] * RD2DEG}));
      // The 45 blanks put each force under the one of the first line: 11 for the word, 19 for four
      // names and their gaps, 12 for the MULTiple text, 2 for the count and 1 blank.
      for (I8 m = e + 1; m <= last; ++m)
        out(ffmt("(45X,F10.2,A,I4,A,F11.4)", {t.force[m], "  ", t.period[m], " ", t.phase[m] * RD2DEG}));
    }
    e = last + 1;
  }
}

TorsionTable dihedrals() {
  return {" DIHEdral  ",     ipara.NDIHEPAR,      cpara.DIHEPARI,    cpara.DIHEPARJ, cpara.DIHEPARK,
          cpara.DIHEPARL,    para.DIHEPARFORCE,   ipara.DIHEPARPERIOD, para.DIHEPARPHASE};
}
TorsionTable impropers() {
  return {" IMPRoper  ",     ipara.NIMPRPAR,      cpara.IMPRPARI,    cpara.IMPRPARJ, cpara.IMPRPARK,
          cpara.IMPRPARL,    para.IMPRPARFORCE,   ipara.IMPRPARPERIOD, para.IMPRPARPHASE};
}

struct EpsSigma {
  R8 eps = 0.0, sigma = 0.0, eps14 = 0.0, sigma14 = 0.0;
};

// Turns the stored A and B of a slot pair back into eps and sigma, for the normal and the 1:4 set.
// With eps 0.1 and sigma 3 the store holds A = 212576.4 and B = 291.6, and ljesab recovers 0.1 and
// 3. A pair that ljusable rejects comes back as zeros.
EpsSigma pair_values(I8 i, I8 j) {
  EpsSigma v;
  ljesab(v.eps, v.sigma, para.LJA[ljx(i, j)], para.LJB[ljx(i, j)]);
  ljesab(v.eps14, v.sigma14, para.LJA14[ljx(i, j)], para.LJB14[ljx(i, j)]);
  return v;
}

// The pair values of slots i and j differ from the combination of the slots' own values.
bool off_rule(I8 i, I8 j) {
  // The rule is the arithmetic mean for sigma and the geometric mean for eps: slots with sigma 3
  // and 4 and eps 0.1 and 0.4 should give 3.5 and 0.2. Both the normal and the 1:4 values must
  // agree within 1e-4. A pair that comes back as zeros is off the rule beside a slot whose sigma
  // is not zero.
  const EpsSigma a = pair_values(i, i), b = pair_values(j, j), p = pair_values(i, j);
  const auto near = [](R8 sij, R8 eij, R8 si, R8 ei, R8 sj, R8 ej) {
    return std::abs(sij - 0.5 * (si + sj)) < 1e-4 && std::abs(eij - std::sqrt(ei * ej)) < 1e-4;
  };
  return !(near(p.sigma, p.eps, a.sigma, a.eps, b.sigma, b.eps) &&
           near(p.sigma14, p.eps14, a.sigma14, a.eps14, b.sigma14, b.eps14));
}

void write_nonbonded(const Out& out) {
  if (ipara.NNBTYPE == 0) return;
  out("");
  out(" !                  eps     sigma       eps(1:4) sigma(1:4)");
  for (I8 s = 1; s <= ipara.NNBTYPE; ++s) {
    const EpsSigma v = pair_values(s, s);
    out(ffmt("(3A,F8.4,A,F8.4,A,F8.4,A,F8.4)", {" NONBonded  ", t4(cpara.NBPARTYPE[s]), "  ", v.eps, " ", v.sigma,
                                                "    ", v.eps14, " ", v.sigma14}));
  }
  // The blank line is held back until the first off-rule pair, so a table without any leaves no
  // empty section.
  bool first = true;
  for (I8 i = 1; i <= ipara.NNBTYPE; ++i)
    for (I8 j = i + 1; j <= ipara.NNBTYPE; ++j) {
      if (!off_rule(i, j)) continue;
      if (first) out("");
      first = false;
      // These lines carry A and B as stored, not eps and sigma, so nothing is lost in a
      // conversion. Pairs that follow the rule are left out because the lines of their two slots
      // already determine them.
      const I8 x = ljx(i, j);
      out(ffmt("(5A,F12.3,A,F12.3,A,F12.3,A,F12.3)", {" NBFIx  ", t4(cpara.NBPARTYPE[i]), " ", t4(cpara.NBPARTYPE[j]),
                                                      " ", para.LJA[x], " ", para.LJB[x], "    ", para.LJA14[x], " ",
                                                      para.LJB14[x]}));
    }
}

void write_normal(const Out& out) {
  write_bonds(out);
  write_angles(out);
  write_torsions(dihedrals(), out);
  write_torsions(impropers(), out);
  write_nonbonded(out);
}

// ---- VERBOSE listing --------------------------------------------------------------------

// An atom as the listing names it: "(ATOM segid resid name) ".
std::string atom(I8 i) {
  // With names of four characters this is 22 characters wide, and the indents of the listings
  // below count on that width.
  std::string s = "(ATOM ";
  s.append(cmtf.SEGID[i].view()).append(" ").append(cmtf.RESID[i].view()).append(" ");
  return s.append(cmtf.NAME[i].view()).append(") ");
}

void list_bonds(const Out& out) {
  if (imtf.NBOND == 0 || !qterm(BOND)) return;
  // While the flag is up the per-bond values may be behind the parameter store, so they are
  // fetched before printing. The arrays count from 1 and the routine takes the address of the
  // first element, hence the + 1.
  if (upcod.UPBOND) {
    codbon(imtf.NBOND, imtf.BOND1 + 1, imtf.BOND2 + 1, mtf.BONDFC + 1, mtf.BONDEQ + 1, qmtf.QBONDFC + 1,
           qmtf.QBONDEQ + 1);
  }
  out("");
  for (I8 b = 1; b <= imtf.NBOND; ++b)
    out(" BOND " + atom(imtf.BOND1[b]) + atom(imtf.BOND2[b]) +
        ffmt("(F10.3,L1,A,F10.3,L1)", {mtf.BONDFC[b], qmtf.QBONDFC[b] != 0, " ", mtf.BONDEQ[b], qmtf.QBONDEQ[b] != 0}));
}

void list_angles(const Out& out) {
  if (imtf.NTHETA == 0 || !qterm(ANGL)) return;
  if (upcod.UPANGL) {
    codang(imtf.NTHETA, imtf.ANGL1 + 1, imtf.ANGL2 + 1, imtf.ANGL3 + 1, mtf.ANGLFC + 1, mtf.ANGLEQ + 1,
           mtf.UBFC + 1, mtf.UBEQ + 1, qmtf.QANGLFC + 1, qmtf.QANGLEQ + 1, qmtf.QUBFC + 1, qmtf.QUBEQ + 1);
  }
  out("");
  for (I8 t = 1; t <= imtf.NTHETA; ++t)
  {
    out(" ANGL " + atom(imtf.ANGL1[t]) + atom(imtf.ANGL2[t]));
    // The 28 blanks are the 6 of the word and the 22 of one atom, which sets the third atom under
    // the second. The angle is converted to degrees; the Urey-Bradley distance is printed as
    // stored.
    out(std::string(28, ' ') + atom(imtf.ANGL3[t]) +
        ffmt("(F10.3,L1,A,F10.3,L1,A,F10.3,L1,A,F10.3,L1)",
             {mtf.ANGLFC[t], qmtf.QANGLFC[t] != 0, " ", mtf.ANGLEQ[t] * RD2DEG, qmtf.QANGLEQ[t] != 0, "  UB ",
              mtf.UBFC[t], qmtf.QUBFC[t] != 0, "  ", mtf.UBEQ[t], qmtf.QUBEQ[t] != 0}));
  }
}

// The counterpart of TorsionTable for the interactions of the structure: i to l hold atom numbers,
// and the q columns tell for each value whether it is type-based.
struct TorsionList {
  const char* word;
  I8 count;
  const I8 *i, *j, *k, *l;
  R8* force;
  R8* phase;
  I8* period;
  const I8 *qforce, *qphase, *qperiod;
};

void list_torsions(const TorsionList& t, const Out& out) {
  out("");
  for (I8 d = 1; d <= t.count;) {
    // Consecutive terms on the same four atoms, in the same order, form one block with a shared
    // heading. Terms 1 to 3 on one quartet give MULT 3 and three value lines, and d goes on to 4.
    I8 last = d;
    while (last < t.count && t.i[last + 1] == t.i[d] && t.j[last + 1] == t.j[d] && t.k[last + 1] == t.k[d] &&
           t.l[last + 1] == t.l[d])
      ++last;
    out(t.word + atom(t.i[d]) + atom(t.j[d]));
    out(std::string(6, ' ') + atom(t.k[d]) + atom(t.l[d]) + "      MULT" + fI(last - d + 1, 4));
    // The 50 blanks are the word and two atoms, 6 + 22 + 22, so the values start to the right of
    // the atom columns.
    for (I8 m = d; m <= last; ++m)
      out(ffmt("(50X,F10.2,L1,I4,L1,F11.2,L1)", {t.force[m], t.qforce[m] != 0, t.period[m], t.qperiod[m] != 0,
                                                 t.phase[m] * RD2DEG, t.qphase[m] != 0}));
    d = last + 1;
  }
}

void list_dihedrals(const Out& out) {
  if (imtf.NPHI == 0 || !qterm(DIHE)) return;
  // The refresh has to precede the listing; it is handed the periodicities as well as the
  // constants and phases.
  if (upcod.UPDIHE)
    coddih(imtf.NPHI, imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1, mtf.DIHEFC + 1,
           mtf.DIHEPH + 1, imtf.DIHEPER + 1, qmtf.QDIHEFC + 1, qmtf.QDIHEPH + 1, qmtf.QDIHEPER + 1);
  list_torsions({" DIHE ", imtf.NPHI, imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4, mtf.DIHEFC, mtf.DIHEPH,
                 imtf.DIHEPER, qmtf.QDIHEFC, qmtf.QDIHEPH, qmtf.QDIHEPER},
                out);
}

void list_impropers(const Out& out) {
  if (imtf.NIMPHI == 0 || !qterm(IMPR)) return;
  if (upcod.UPIMPR)
    codimp(imtf.NIMPHI, imtf.IMPR1 + 1, imtf.IMPR2 + 1, imtf.IMPR3 + 1, imtf.IMPR4 + 1, mtf.IMPRFC + 1,
           mtf.IMPRPH + 1, imtf.IMPRPER + 1, qmtf.QIMPRFC + 1, qmtf.QIMPRPH + 1, qmtf.QIMPRPER + 1);
  list_torsions({" IMPR ", imtf.NIMPHI, imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4, mtf.IMPRFC,
                 mtf.IMPRPH, imtf.IMPRPER, qmtf.QIMPRFC, qmtf.QIMPRPH, qmtf.QIMPRPER},
                out);
}

// Names the slot by its number, so the same form does for type-based and atom-based slots.
void slot_line(I8 s, const Out& out) {
  const EpsSigma v = pair_values(s, s);
  out(ffmt("(A,I5,A,F8.4,A,F8.4,A,F8.4,A,F8.4)",
           {" NONBonded  ", s, "  ", v.eps, " ", v.sigma, "    ", v.eps14, " ", v.sigma14}));
}

void fix_line(I8 i, I8 j, const Out& out) {
  const I8 x = ljx(i, j);
  out(ffmt("(A,I5,A,I5,A,F12.3,A,F12.3,A,F12.3,A,F12.3)",
           {" NBFIx  ", i, " ", j, " ", para.LJA[x], " ", para.LJB[x], "    ", para.LJA14[x], " ", para.LJB14[x]}));
}

void list_nonbonded(const Out& out) {
  if (ipara.NNBTYPE + ipara.NNBATOM == 0 || !nb_vdw_on()) return;
  // Has to run before the slots are read, so that the listing shows the refreshed type tables.
  nb_refresh_types();
  out("");
  out(" !         slot      eps     sigma       eps(1:4) sigma(1:4)");
  out("");
  out(" TYPE-based parameters");
  for (I8 s = 1; s <= ipara.NNBTYPE; ++s) slot_line(s, out);
  for (I8 i = 1; i <= ipara.NNBTYPE; ++i)
    for (I8 j = i + 1; j <= ipara.NNBTYPE; ++j)
      if (off_rule(i, j)) fix_line(i, j, out);
  out("");
  out(" ATOM-based parameters");
  // Type slots are numbered from 1 upwards and atom slots from MAXCN downwards. Three atom slots
  // are MAXCN, MAXCN - 1 and MAXCN - 2; with none, low is MAXCN + 1 and the loops below do
  // nothing.
  const I8 low = MAXCN - ipara.NNBATOM + 1;
  for (I8 s = MAXCN; s >= low; --s) slot_line(s, out);
  // Here j is below i, and the call passes the smaller slot first as the type-based loop does.
  // Pairs of a type slot with an atom slot are not listed.
  for (I8 i = MAXCN; i >= low; --i)
    for (I8 j = i - 1; j >= low; --j)
      if (off_rule(j, i)) fix_line(j, i, out);
}

void write_verbose(const Out& out) {
  out(" Listing of all atom-based (F) and type-based (T) parameters.");
  list_bonds(out);
  list_angles(out);
  list_dihedrals(out);
  list_impropers(out);
  list_nonbonded(out);
}

}  // namespace

// Opens the file, writes it in the chosen style and closes it. When the file cannot be opened it
// returns without writing. The names OUTPUT and NORMAL are compared exactly, and a style other
// than NORMAL gives the listing.
void parwtr(std::string_view fname, std::string_view style) {
  I8 unit = 0, err = 0;
  assfil(fname, unit, "WRITE", "FORMATTED", err);
  if (err != 0 || unit <= 0) return;
  if (fname != "OUTPUT") wrtitl(unit, 0);
    // The writers see only this function and never the unit, so where the text goes is settled
    // here alone.
    const Out out = [unit](const std::string& text) { unitln(unit, text); };
  if (style == "NORMAL") write_normal(out);
  else write_verbose(out);
  // Unit 6 is the standard output, which later statements still need open.
  if (unit != 6) vclose(unit, "KEEP", err);
}

}  // namespace qvx
