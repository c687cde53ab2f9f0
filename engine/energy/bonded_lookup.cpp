// Type-based values of the structure's bonds, angles, dihedrals and
// impropers, filled in from the parameter store when the upcod flags ask for
// it. A kind whose look-up found entries missing stays pending, so the next
// evaluation reports them again instead of computing with stale constants.
#include <string>

#include "engine/core/errors.hpp"
#include "engine/energy/bonded.hpp"
#include "engine/energy/param.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Fills in force constants and reference values of the structure's bonded terms from the chemical
// types of their atoms. The bonded_lookup functions test an upcod flag through refresh and pass
// the structure's arrays to a cod routine, which asks a bin routine for a table entry and copies
// the values whose q flag is set. The bin routines orient the types before searching; dihedrals
// and impropers share codtor but differ in their wildcard order. Missing entries are reported as
// they are met, and their count, returned to refresh, decides whether the kind stays pending.
const Name4 WILD("X");

void atom_line(int k, I8 atom) {
  std::string s = "  ATOM" + std::to_string(k) + ": SEGId=\"";
  s.append(cmtf.SEGID[atom].view()).append("\",  RESId=\"").append(cmtf.RESID[atom].view());
  s.append("\",  NAME=\"").append(cmtf.NAME[atom].view()).append("\",  CHEMical=\"");
  s.append(cmtf.CHEMICAL[atom].view()).append("\"");
  outln(s);
}

void close_report() { outln(" " + std::string(63, '%')); }

// One missing entry: header, the lines of the missing values, the atoms.
void report(std::string_view header, std::initializer_list<std::pair<bool, std::string_view>> lines,
            std::initializer_list<I8> atoms) {
  outln(header);
  for (const auto& [flag, text] : lines)
    if (flag) outln(text);
  int k = 0;
  for (I8 a : atoms) atom_line(++k, a);
  close_report();
}

// A count above zero goes to wrndie at level -1; otherwise the done text appears if wrn_above(9)
// holds. An empty list counts as complete.
void finish(I8 missing, std::string_view routine, std::string_view done) {
  if (missing > 0) wrndie(-1, routine, "program will be aborted.");
  else if (wrn_above(9)) outln(done);
}

// The m-th entry of the run of equal keys, in the table's own orientation.
I8 nth(I8 kind, const Name4* key, I8 m) {
  // Equal keys are taken to lie next to each other, with parfind giving the first, so for a run
  // starting at entry 12, m = 3 means entry 14. The bound is tested before parkeycmp so that no
  // entry past the table is compared, and the key test keeps a large m from running into the next
  // key. Zero means no such entry.
  const I8 first = parfind(kind, key);
  if (first == 0) return 0;
  const I8 e = first + m - 1;
  return e <= parcount(kind) && parkeycmp(kind, e, key) == 0 ? e : 0;
}

// Reads element d - 1, so d must be at least 1. It compares atom numbers in order, not types: the
// same four atoms listed backwards do not match.
bool same_atoms(const I8* ip, const I8* jp, const I8* kp, const I8* lp, I8 d) {
  return ip[d] == ip[d - 1] && jp[d] == jp[d - 1] && kp[d] == kp[d - 1] && lp[d] == lp[d - 1];
}

using Search = I8 (*)(const Name4*, I8);

// The exact types win; the form X-j-k-X is tried with the same m when the exact key has no m-th
// entry.
I8 search_dihe(const Name4* t, I8 m) {
  I8 e = bindih(t[0], t[1], t[2], t[3], m);
  if (e == 0) e = bindih(WILD, t[1], t[2], WILD, m);
  return e;
}

// The order of the tries is the precedence: the first pattern with an m-th entry wins, so moving a
// row can change which constants an improper receives.
I8 search_impr(const Name4* t, I8 m) {
  const Name4 tries[5][4] = {{t[0], t[1], t[2], t[3]},
                             {t[0], WILD, WILD, t[3]},
                             {WILD, t[1], t[2], t[3]},
                             {WILD, t[1], t[2], WILD},
                             {WILD, WILD, t[2], t[3]}};
  for (const auto& k : tries)
    if (const I8 e = binimp(k[0], k[1], k[2], k[3], m)) return e;
  return 0;
}

struct TorsionWords {
  std::string_view multiple, some, header, force, target, routine, done;
};

// Shared by dihedrals and impropers; search supplies the matching rule and w the message texts.
// Returns the number of looked-up terms without an entry.
I8 codtor(I8 n, const I8* ip, const I8* jp, const I8* kp, const I8* lp, R8* force, R8* phase, I8* period,
          const I8* qforce, const I8* qphase, const I8* qperiod, Search search, const R8* tforce,
          const R8* tphase, const I8* tperiod, const TorsionWords& w) {
  I8 missing = 0, m = 0;
  bool told = false;
  for (I8 d = 0; d < n; ++d) {
    if (!qforce[d] && !qphase[d] && !qperiod[d]) continue;
    // A torsion with several terms is listed once per term on adjacent lines, and m selects the
    // matching table entry. Three adjacent lines for atoms 5-6-7-8, all flagged, give m = 1, 2, 3;
    // a flagged line with other atoms starts again at 1.
    m = d > 0 && same_atoms(ip, jp, kp, lp, d) ? m + 1 : 1;
    if (m > 1 && !told && wrn_above(9)) {
      outln(std::string(w.multiple) + std::string(w.some));
      told = true;
    }
    const Name4 t[4] = {cmtf.CHEMICAL[ip[d]], cmtf.CHEMICAL[jp[d]], cmtf.CHEMICAL[kp[d]], cmtf.CHEMICAL[lp[d]]};
    const I8 e = search(t, m);
    // The loop goes on after a miss, so one pass reports them all. The stored values of the missed
    // term are left as they were.
    if (e == 0) {
      ++missing;
      report(w.header, {{qforce[d] != 0, w.force}, {qphase[d] != 0, w.target}, {qperiod[d] != 0, "  periodicity missing."}},
             {ip[d], jp[d], kp[d], lp[d]});
      continue;
    }
    // A value whose flag is 0 keeps what it holds, so one term can mix its own force constant with
    // a type-based phase.
    if (qforce[d]) force[d] = tforce[e];
    if (qphase[d]) phase[d] = tphase[e];
    if (qperiod[d]) period[d] = tperiod[e];
  }
  finish(missing, w.routine, w.done);
  return missing;
}

// Looks a pending kind up again; it stays pending while entries are missing.
template <class Lookup>
void refresh(I8& pending, Lookup lookup) {
  // The flag comes back only if lookup returns a count above 0. After a complete look-up, later
  // calls return here without searching until the flag is raised again.
  if (!pending) return;
  pending = 0;
  if (lookup() > 0) pending = 1;
}

}  // namespace

// The key is copied because orient_bond works on it in place and the arguments are const. Returns
// the entry number, or 0 for none.
I8 binbon(const Name4& ti, const Name4& tj) {
  Name4 k[2] = {ti, tj};
  orient_bond(k[0], k[1]);
  return parfind(PAR_BOND, k);
}

// Only the outer types go to orient_angle; the central type stays in the middle of the key.
I8 binang(const Name4& ti, const Name4& tj, const Name4& tk) {
  Name4 k[3] = {ti, tj, tk};
  orient_angle(k[0], k[2]);
  return parfind(PAR_ANGLE, k);
}

// m counts from 1 among entries with the same oriented key. Wildcard tries pass through here as
// well, so X takes part in the orientation.
I8 bindih(const Name4& ti, const Name4& tj, const Name4& tk, const Name4& tl, I8 m) {
  Name4 k[4] = {ti, tj, tk, tl};
  orient_dihe(k[0], k[1], k[2], k[3]);
  return nth(PAR_DIHE, k, m);
}

I8 binimp(const Name4& ti, const Name4& tj, const Name4& tk, const Name4& tl, I8 m) {
  Name4 k[4] = {ti, tj, tk, tl};
  orient_impr(k[0], k[1], k[2], k[3]);
  return nth(PAR_IMPR, k, m);
}

// The lists are read from element 0, but the atom numbers in ib and jb index CHEMICAL directly.
// Bonds with neither flag set are skipped without a search, so they cannot count as missing.
I8 codbon(I8 n, const I8* ib, const I8* jb, R8* force, R8* len, const I8* qforce, const I8* qlen) {
  I8 missing = 0;
  for (I8 b = 0; b < n; ++b) {
    if (!qforce[b] && !qlen[b]) continue;
    const I8 e = binbon(cmtf.CHEMICAL[ib[b]], cmtf.CHEMICAL[jb[b]]);
    if (e == 0) {
      ++missing;
      report(" %CODBON-ERR: missing bond parameters %%%%%%%%%%%%%%%%%%%%%%%%%%",
             {{qforce[b] != 0, "  bond energy constant missing."}, {qlen[b] != 0, "  target bond length missing."}},
             {ib[b], jb[b]});
      continue;
    }
    if (qforce[b]) force[b] = para.BONDPARFORCE[e];
    if (qlen[b]) len[b] = para.BONDPARLEN[e];
  }
  finish(missing, "CODBON", " CODBON: bond type-based parameters retrieved");
  return missing;
}

// One table entry supplies both the bend values and the 1-3 distance values, so a single search
// serves any of the four flags.
I8 codang(I8 n, const I8* it, const I8* jt, const I8* kt, R8* force, R8* theta, R8* ubforce, R8* ubdist,
          const I8* qforce, const I8* qtheta, const I8* qubforce, const I8* qubdist) {
  I8 missing = 0;
  for (I8 a = 0; a < n; ++a) {
    if (!qforce[a] && !qtheta[a] && !qubforce[a] && !qubdist[a]) continue;
    const I8 e = binang(cmtf.CHEMICAL[it[a]], cmtf.CHEMICAL[jt[a]], cmtf.CHEMICAL[kt[a]]);
    if (e == 0) {
      ++missing;
      report(" %CODANG-ERR: missing angle parameters %%%%%%%%%%%%%%%%%%%%%%%%",
             {{qforce[a] != 0, "  angle energy constant missing."}, {qtheta[a] != 0, "  target angle value missing."}},
             {it[a], jt[a], kt[a]});
      continue;
    }
    if (qforce[a]) force[a] = para.ANGLPARFORCE[e];
    if (qtheta[a]) theta[a] = para.ANGLPARTHETA[e];
    if (qubforce[a]) ubforce[a] = para.ANGLPARUBFORCE[e];
    if (qubdist[a]) ubdist[a] = para.ANGLPARUBDIST[e];
  }
  finish(missing, "CODANG", " CODANG: angle type-based parameters retrieved");
  return missing;
}

I8 coddih(I8 n, const I8* ip, const I8* jp, const I8* kp, const I8* lp, R8* force, R8* phase, I8* period,
          const I8* qforce, const I8* qphase, const I8* qperiod) {
  static const TorsionWords w{" CODDIH: using multiple potential terms for ", "some dihedrals",
                              " %CODDIH-ERR: missing dihedral parameters %%%%%%%%%%%%%%%%%%%%%",
                              "  dihedral energy constant missing.", "  target dihedral value missing.", "CODDIH",
                              " CODDIH: dihedral type-based parameters retrieved"};
  return codtor(n, ip, jp, kp, lp, force, phase, period, qforce, qphase, qperiod, search_dihe, para.DIHEPARFORCE,
                para.DIHEPARPHASE, ipara.DIHEPARPERIOD, w);
}

I8 codimp(I8 n, const I8* ip, const I8* jp, const I8* kp, const I8* lp, R8* force, R8* phase, I8* period,
          const I8* qforce, const I8* qphase, const I8* qperiod) {
  static const TorsionWords w{" CODIMP: using multiple potential terms for ", "some impropers",
                              " %CODIMP-ERR: missing improper parameters %%%%%%%%%%%%%%%%%%%%%",
                              "  improper energy constant missing.", "  target improper value missing.", "CODIMP",
                              " CODIMP: improper type-based parameters retrieved"};
  return codtor(n, ip, jp, kp, lp, force, phase, period, qforce, qphase, qperiod, search_impr, para.IMPRPARFORCE,
                para.IMPRPARPHASE, ipara.IMPRPARPERIOD, w);
}

// The structure's lists are numbered from 1 while codbon counts from 0; the + 1 on every array
// makes bond 1 its element 0. Shifting just some of the arrays would pair bonds with their
// neighbours' values.
void bonded_lookup_bond() {
  refresh(upcod.UPBOND, [] {
    return codbon(imtf.NBOND, imtf.BOND1 + 1, imtf.BOND2 + 1, mtf.BONDFC + 1, mtf.BONDEQ + 1, qmtf.QBONDFC + 1,
                  qmtf.QBONDEQ + 1);
  });
}

// The 1-3 arrays UBFC and UBEQ are numbered by angle, so they share the shift and the count
// NTHETA.
void bonded_lookup_angle() {
  refresh(upcod.UPANGL, [] {
    return codang(imtf.NTHETA, imtf.ANGL1 + 1, imtf.ANGL2 + 1, imtf.ANGL3 + 1, mtf.ANGLFC + 1, mtf.ANGLEQ + 1,
                  mtf.UBFC + 1, mtf.UBEQ + 1, qmtf.QANGLFC + 1, qmtf.QANGLEQ + 1, qmtf.QUBFC + 1, qmtf.QUBEQ + 1);
  });
}

void bonded_lookup_dihe() {
  refresh(upcod.UPDIHE, [] {
    return coddih(imtf.NPHI, imtf.DIHE1 + 1, imtf.DIHE2 + 1, imtf.DIHE3 + 1, imtf.DIHE4 + 1, mtf.DIHEFC + 1,
                  mtf.DIHEPH + 1, imtf.DIHEPER + 1, qmtf.QDIHEFC + 1, qmtf.QDIHEPH + 1, qmtf.QDIHEPER + 1);
  });
}

void bonded_lookup_impr() {
  refresh(upcod.UPIMPR, [] {
    return codimp(imtf.NIMPHI, imtf.IMPR1 + 1, imtf.IMPR2 + 1, imtf.IMPR3 + 1, imtf.IMPR4 + 1, mtf.IMPRFC + 1,
                  mtf.IMPRPH + 1, imtf.IMPRPER + 1, qmtf.QIMPRFC + 1, qmtf.QIMPRPH + 1, qmtf.QIMPRPER + 1);
  });
}

}  // namespace qvx
