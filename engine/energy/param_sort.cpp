// Ordering of the bonded parameter tables for the binary searches of the
// look-ups, the duplicate report, and the two forms of the Lennard-Jones
// potential.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/records.hpp"
#include "engine/core/sort.hpp"
#include "engine/energy/param.hpp"

namespace qvx {

namespace {

// The columns of one table: key names, reals and (dihedrals, impropers) periodicities.
struct Table {
  I8 nkeys;
  Name4* key[4];
  I8 nreal;
  R8* real[4];
  I8* period;
};

Table table(I8 kind) {
  switch (kind) {
    case PAR_BOND:
      return {2, {cpara.BONDPARI, cpara.BONDPARJ}, 2, {para.BONDPARLEN, para.BONDPARFORCE}, nullptr};
    case PAR_ANGLE:
      return {3,
              {cpara.ANGLPARI, cpara.ANGLPARJ, cpara.ANGLPARK},
              4,
              {para.ANGLPARTHETA, para.ANGLPARFORCE, para.ANGLPARUBDIST, para.ANGLPARUBFORCE},
              nullptr};
    case PAR_DIHE:
      return {4,
              {cpara.DIHEPARI, cpara.DIHEPARJ, cpara.DIHEPARK, cpara.DIHEPARL},
              2,
              {para.DIHEPARPHASE, para.DIHEPARFORCE},
              ipara.DIHEPARPERIOD};
    default:
      return {4,
              {cpara.IMPRPARI, cpara.IMPRPARJ, cpara.IMPRPARK, cpara.IMPRPARL},
              2,
              {para.IMPRPARPHASE, para.IMPRPARFORCE},
              ipara.IMPRPARPERIOD};
  }
}

// New entry i is old entry perm[i] (perm indexed from 1) in every column; work areas of n elements.
void gather(const Table& t, I8 n, const I8* perm, Name4* cwork, R8* rwork) {
  for (I8 m = 0; m < t.nkeys; ++m) {
    for (I8 i = 1; i <= n; ++i) cwork[i - 1] = t.key[m][perm[i]];
    std::copy_n(cwork, n, t.key[m] + 1);
  }
  for (I8 m = 0; m < t.nreal; ++m) {
    for (I8 i = 1; i <= n; ++i) rwork[i - 1] = t.real[m][perm[i]];
    std::copy_n(rwork, n, t.real[m] + 1);
  }
  if (!t.period) return;
  I8* iwork = reinterpret_cast<I8*>(rwork);  // the real area serves as integers too
  for (I8 i = 1; i <= n; ++i) iwork[i - 1] = t.period[perm[i]];
  std::copy_n(iwork, n, t.period + 1);
}

std::string types(const Table& t, I8 e) {
  std::string s;
  for (I8 m = 0; m < t.nkeys; ++m) {
    if (m > 0) s += ' ';
    s.append(t.key[m][e].view());
  }
  return s;
}

// One line per pair of neighbours with equal keys.
void report_runs(I8 kind, const char* text) {
  const Table t = table(kind);
  for (I8 e = 1; e < parcount(kind); ++e) {
    bool equal = true;
    for (I8 m = 0; m < t.nkeys && equal; ++m) equal = t.key[m][e] == t.key[m][e + 1];
    if (equal) outln(text + types(t, e));
  }
}

void report_duplicates() {
  report_runs(PAR_BOND, " %PARRDR-info: duplication of bond ");
  report_runs(PAR_ANGLE, " %PARRDR-info: duplication of angle ");
  if (wrn_above(9)) {
    report_runs(PAR_DIHE, " PARRDR-info: multiple dihedral entry for ");
    report_runs(PAR_IMPR, " PARRDR-info: multiple improper entry for ");
  }
  for (I8 i = 2; i <= ipara.NNBTYPE; ++i)
    for (I8 j = 1; j < i; ++j)
      if (cpara.NBPARTYPE[j] == cpara.NBPARTYPE[i])
        outln(" %PARRDR-info: duplication of nonbonded entry " + std::string(cpara.NBPARTYPE[i].view()));
}

}  // namespace

bool ordpar(I8 i, I8 j, I8 kind) {
  const Table t = table(kind);
  for (I8 m = 0; m < t.nkeys; ++m) {
    const int r = std::memcmp(t.key[m][i].c, t.key[m][j].c, 4);
    if (r != 0) return r < 0;
  }
  return i <= j;
}

void parsort() {
  const I8 n = std::max({ipara.NBONDPAR, ipara.NANGLPAR, ipara.NDIHEPAR, ipara.NIMPRPAR, ipara.NNBTYPE});
  if (n > 0) {
    I8 pperm = allhp(integ4(n));
    I8 preal = allhp(ireal8(n));
    const I8 cfirst = callst(n);
    for (I8 kind = PAR_BOND; kind <= PAR_IMPR; ++kind) {
      const I8 count = parcount(kind);
      if (count == 0) continue;
      I8* perm = hp<I8>(pperm) - 1;  // sortp fills perm[1..count]
      sortp(count, perm, [kind](I8 i, I8 j) { return ordpar(i, j, kind); });
      gather(table(kind), count, perm, cstk(cfirst), hp<R8>(preal));
    }
    cfrest(n);
    frehp(preal, ireal8(n));
    frehp(pperm, integ4(n));
  }
  report_duplicates();
}

// A^(1/12) and B^(1/6) above 0.01; a negative A or B gives NaN, which fails.
bool ljusable(R8 a, R8 b) {
  return std::fabs(std::pow(a, 1.0 / 12.0)) > 0.01 && std::pow(std::sqrt(b), 1.0 / 3.0) > 0.01;
}

void ljabes(R8& a, R8& b, R8 eps, R8 sigma) {
  const R8 s3 = sigma * sigma * sigma;
  const R8 s6 = s3 * s3;
  a = 4.0 * eps * s6 * s6;
  b = 4.0 * eps * s6;
}

void ljesab(R8& eps, R8& sigma, R8 a, R8 b) {
  if (ljusable(a, b)) {
    sigma = std::pow(std::sqrt(a / b), 1.0 / 3.0);
    eps = 0.25 * b * b / a;
  } else {
    eps = 0.0;
    sigma = 0.0;
  }
}

}  // namespace qvx
