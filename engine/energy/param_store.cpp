// The parameter store's records, its start-up, the canonical orientation of
// keys and the binary search of the ordered tables.
#include <cstring>

#include "engine/core/strings.hpp"
#include "engine/energy/param.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Zero-filled system storage: the pair tables alone are over 100 MB, and only
// the pages that parameters touch are ever committed.
Ipara& ipara = zeroed_record<Ipara>();
Cpara& cpara = zeroed_record<Cpara>();
Para& para = zeroed_record<Para>();

void parini() {
  ipara.NBONDPAR = ipara.NANGLPAR = ipara.NDIHEPAR = ipara.NIMPRPAR = 0;
  ipara.NNBTYPE = ipara.NNBATOM = 0;
}

namespace {

std::string_view two(const Name4& a, const Name4& b, char* buf) {
  std::memcpy(buf, a.c, 4);
  std::memcpy(buf + 4, b.c, 4);
  return std::string_view(buf, 8);
}

// Keeps i-j-k-l when first(a)+first(b) <= second(c)+second(d), else reverses it.
void orient4(Name4& i, Name4& j, Name4& k, Name4& l, bool central) {
  char lo[8], hi[8];
  const bool keep = central ? ltsteq(two(j, i, lo), two(k, l, hi), true) : ltsteq(two(i, j, lo), two(l, k, hi), true);
  if (keep) return;
  std::swap(i, l);
  std::swap(j, k);
}

struct Columns {
  I8 n;
  const Name4* col[4];
};

Columns columns(I8 kind) {
  switch (kind) {
    case PAR_BOND: return {2, {cpara.BONDPARI, cpara.BONDPARJ, nullptr, nullptr}};
    case PAR_ANGLE: return {3, {cpara.ANGLPARI, cpara.ANGLPARJ, cpara.ANGLPARK, nullptr}};
    case PAR_DIHE: return {4, {cpara.DIHEPARI, cpara.DIHEPARJ, cpara.DIHEPARK, cpara.DIHEPARL}};
    default: return {4, {cpara.IMPRPARI, cpara.IMPRPARJ, cpara.IMPRPARK, cpara.IMPRPARL}};
  }
}

}  // namespace

void orient_bond(Name4& i, Name4& j) {
  if (!ltsteq(i.view(), j.view(), true)) std::swap(i, j);
}

void orient_angle(Name4& i, Name4& k) { orient_bond(i, k); }

void orient_dihe(Name4& i, Name4& j, Name4& k, Name4& l) { orient4(i, j, k, l, true); }

void orient_impr(Name4& i, Name4& j, Name4& k, Name4& l) { orient4(i, j, k, l, false); }

I8 parcount(I8 kind) {
  switch (kind) {
    case PAR_BOND: return ipara.NBONDPAR;
    case PAR_ANGLE: return ipara.NANGLPAR;
    case PAR_DIHE: return ipara.NDIHEPAR;
    default: return ipara.NIMPRPAR;
  }
}

int parkeycmp(I8 kind, I8 e, const Name4* key) {
  const Columns c = columns(kind);
  for (I8 m = 0; m < c.n; ++m) {
    const int r = std::memcmp(c.col[m][e].c, key[m].c, 4);
    if (r != 0) return r;
  }
  return 0;
}

I8 parfind(I8 kind, const Name4* key) {
  I8 lo = 1, hi = parcount(kind) + 1;  // first entry not below the key lies in lo..hi
  while (lo < hi) {
    const I8 mid = lo + (hi - lo) / 2;
    if (parkeycmp(kind, mid, key) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo <= parcount(kind) && parkeycmp(kind, lo, key) == 0 ? lo : 0;
}

}  // namespace qvx
