#include "engine/nonbonded/exclusions.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/sort.hpp"
#include "engine/energy/energy.hpp"
#include "engine/nonbonded/lists.hpp"
#include "engine/nonbonded/records.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr I8 MAXBONDS = 12;  // rows of the bond table

// Heap work of one build. Pair arrays are indexed from 1 (one spare word),
// as the sort's key arrays are.
struct Work {
  I8 cap = 0, cap14 = 0;  // room for exclusion and 1-4 candidates
  I8 plo = 0, phi = 0, plo14 = 0, phi14 = 0, pdeg = 0, ptab = 0;
  I8 n = 0, n14 = 0;      // candidates found
  I8 natom = 0;

  I8* lo() const { return hp<I8>(plo); }
  I8* hi() const { return hp<I8>(phi); }
  I8* lo14() const { return hp<I8>(plo14); }
  I8* hi14() const { return hp<I8>(phi14); }
  I8* deg() const { return hp<I8>(pdeg); }  // deg()[a] for atom a
  I8* row(I8 a) const { return hp<I8>(ptab) + (a - 1) * MAXBONDS; }

  I8 tab_words() const { return integ4(std::max<I8>(natom, 1) * MAXBONDS); }
  void allocate() {
    plo = allhp(integ4(cap + 1));
    phi = allhp(integ4(cap + 1));
    plo14 = allhp(integ4(cap14 + 1));
    phi14 = allhp(integ4(cap14 + 1));
    pdeg = allhp(integ4(natom + 1));
    ptab = allhp(tab_words());
    n = n14 = 0;
  }
  void release() {
    frehp(ptab, tab_words());
    frehp(pdeg, integ4(natom + 1));
    frehp(phi14, integ4(cap14 + 1));
    frehp(plo14, integ4(cap14 + 1));
    frehp(phi, integ4(cap + 1));
    frehp(plo, integ4(cap + 1));
  }
  bool add(I8 a, I8 b) {
    if (n >= cap) return false;
    ++n;
    lo()[n] = std::min(a, b);
    hi()[n] = std::max(a, b);
    return true;
  }
  bool add14(I8 a, I8 b) {
    if (n14 >= cap14) return false;
    ++n14;
    lo14()[n14] = std::min(a, b);
    hi14()[n14] = std::max(a, b);
    return true;
  }
};

// An atom number of the structure; anything else (0 marks a removed atom)
// takes part in no pair.
bool atom_ok(I8 a) { return a > 0 && a <= imtf.NATOM; }
bool bond_ok(I8 k) { return atom_ok(imtf.BOND1[k]) && atom_ok(imtf.BOND2[k]); }

// Row entry +k: the atom is bond k's first, -k its second; the far atom is
// the bond's other end.
I8 far_atom(I8 entry) { return entry > 0 ? imtf.BOND2[entry] : imtf.BOND1[-entry]; }

// Room for every candidate the build can meet, from the bond counts of the
// atoms: explicit exclusions, bonds, pairs of bonds at an atom (1-3) and
// pairs of bonds around a middle bond (1-4), plus the guard pair.
void estimate(I8 nbxmod, Work& w) {
  const I8 m = std::abs(nbxmod);
  std::vector<I8> deg(static_cast<std::size_t>(w.natom + 1), 0);
  for (I8 k = 1; k <= imtf.NBOND; ++k)
    if (bond_ok(k)) ++deg[imtf.BOND1[k]], ++deg[imtf.BOND2[k]];
  I8 pairs13 = 0, pairs14 = 0;
  for (I8 a = 1; a <= w.natom; ++a) pairs13 += deg[a] * (deg[a] - 1) / 2;
  for (I8 k = 1; k <= imtf.NBOND; ++k)
    if (bond_ok(k)) pairs14 += (deg[imtf.BOND1[k]] - 1) * (deg[imtf.BOND2[k]] - 1);
  w.cap = (nbxmod >= 1 ? imtf.iblo[w.natom] : 0) + (m >= 2 ? imtf.NBOND : 0) + (m >= 3 ? pairs13 : 0) +
          (m >= 4 ? pairs14 : 0);
  w.cap14 = (m == 5 ? pairs14 : 0) + 1;
}

bool explicit_exclusions(Work& w) {
  for (I8 i = 1; i <= w.natom; ++i)
    for (I8 e = imtf.iblo[i - 1] + 1; e <= imtf.iblo[i]; ++e) {
      const I8 j = imtf.inb[e];
      if (atom_ok(j) && i != j && !w.add(i, j)) return false;
    }
  return true;
}

bool bonded_pairs(Work& w) {
  for (I8 k = 1; k <= imtf.NBOND; ++k) {
    const I8 a = imtf.BOND1[k], b = imtf.BOND2[k];
    if (bond_ok(k) && a != b && !w.add(a, b)) return false;
  }
  return true;
}

void bond_table(Work& w) {
  std::fill_n(w.deg(), w.natom + 1, I8{0});
  for (I8 k = 1; k <= imtf.NBOND; ++k) {
    if (!bond_ok(k)) continue;
    for (const I8 entry : {k, -k}) {
      const I8 a = entry > 0 ? imtf.BOND1[k] : imtf.BOND2[k];
      if (w.deg()[a] == MAXBONDS) {
        outln(" %MAKINB-ERR: Too many bonds for atom" + fI(a, 5) + " Check code");
        die();
      }
      w.row(a)[w.deg()[a]++] = entry;
    }
  }
}

// Each pair of bonds sharing an atom, once: the bond l and a later bond k.
bool pairs13(Work& w) {
  for (I8 l = 1; l <= imtf.NBOND; ++l) {
    if (!bond_ok(l)) continue;
    const I8 ends[2][2] = {{imtf.BOND1[l], imtf.BOND2[l]}, {imtf.BOND2[l], imtf.BOND1[l]}};
    for (const auto& e : ends) {  // bonds k at e[0]; the far end of l is e[1]
      for (I8 r = 0; r < w.deg()[e[0]]; ++r) {
        const I8 entry = w.row(e[0])[r];
        if (std::abs(entry) <= l) continue;
        const I8 f = far_atom(entry);
        if (std::min(f, e[1]) > 0 && f != e[1] && !w.add(f, e[1])) return false;
      }
    }
  }
  return true;
}

bool pairs14(Work& w, bool keep, const I8* codes) {
  for (I8 m0 = 1; m0 <= imtf.NBOND; ++m0) {
    if (!bond_ok(m0)) continue;
    const I8 b = imtf.BOND1[m0], c = imtf.BOND2[m0];
    for (I8 rb = 0; rb < w.deg()[b]; ++rb) {
      const I8 eb = w.row(b)[rb];
      if (std::abs(eb) == m0) continue;
      const I8 a = far_atom(eb);
      for (I8 rc = 0; rc < w.deg()[c]; ++rc) {
        const I8 ec = w.row(c)[rc];
        if (std::abs(ec) == m0) continue;
        const I8 d = far_atom(ec);
        if (std::min(a, d) <= 0 || a == d) continue;
        if (!w.add(a, d)) return false;
        if (keep && std::abs(codes[a - 1] + codes[d - 1]) <= 1 && !w.add14(a, d)) return false;
      }
    }
  }
  return true;
}

void sort_pairs(I8* lo, I8* hi, I8 n) {
  I8* const keys[2] = {lo, hi};
  sort(n, exch5(keys, 2), order5(keys, 2));
}

// Walks the sorted candidates once: distinct exclusions stay in lo/hi
// (count n), and a 1-4 pair stays, once, only when every one of its
// occurrences among the exclusions came from the 1-4 step (count n14).
void reduce(Work& w) {
  I8 *lo = w.lo(), *hi = w.hi(), *lo14 = w.lo14(), *hi14 = w.hi14();
  I8 k = 1, u = 0, d = 0;
  for (I8 i = 1; i <= w.n; ++i) {
    const I8 a = lo[i], b = hi[i];
    if (a == lo14[k] && b == hi14[k]) {
      ++u;
      lo14[u] = a;
      hi14[u] = b;
      ++k;
    }
    if (d == 0 || a != lo[d] || b != hi[d]) {
      ++d;
      lo[d] = a;
      hi[d] = b;
    } else if (u > 0 && lo14[u] == a && hi14[u] == b) {
      --u;
    }
  }
  w.n = d;
  w.n14 = u;
}

// Candidates of the slot; false when the work arrays ran out of room.
bool makinb(Work& w, I8 nbxmod, const I8* codes) {
  const I8 m = std::abs(nbxmod);
  if (nbxmod >= 1 && !explicit_exclusions(w)) return false;
  if (m >= 2 && !bonded_pairs(w)) return false;
  if (m >= 3) {
    bond_table(w);
    if (!pairs13(w)) return false;
  }
  if (m >= 4 && !pairs14(w, m == 5, codes)) return false;
  // The guard stands after every real 1-4 pair and equals no exclusion.
  if (!w.add14(w.natom, w.natom)) return false;
  sort_pairs(w.lo14(), w.hi14(), w.n14);
  I8 kept = 0;
  for (I8 i = 1; i <= w.n; ++i) {
    if (std::abs(codes[w.lo()[i] - 1] + codes[w.hi()[i] - 1]) > 1) continue;
    ++kept;
    w.lo()[kept] = w.lo()[i];
    w.hi()[kept] = w.hi()[i];
  }
  w.n = kept;
  sort_pairs(w.lo(), w.hi(), w.n);
  reduce(w);
  outln(" MAKINB: mode" + fI(nbxmod, 4) + " found" + fI(w.n - w.n14, 7) + " exclusions and" + fI(w.n14, 7) +
        " interactions(1-4)");
  return true;
}

// The slot's arrays and 1-4 list from the reduced pairs.
void geninb(const Work& w, I8 slot) {
  if (ibnd.EXCLPART[slot].pointer != 0) std::copy_n(w.hi() + 1, w.n, hp<I8>(ibnd.EXCLPART[slot].pointer));
  if (ibnd.EXCLPTR[slot].pointer != 0) {
    I8* ptr = hp<I8>(ibnd.EXCLPTR[slot].pointer);
    I8 e = 0;
    for (I8 a = 1; a <= w.natom; ++a) {
      while (e < w.n && w.lo()[e + 1] <= a) ++e;
      ptr[a - 1] = e;
    }
  }
  if (ibnd.CNT14[slot].pointer == 0) return;
  I8* cnt = hp<I8>(ibnd.CNT14[slot].pointer);
  std::fill_n(cnt, w.natom, I8{0});
  for (I8 i = 1; i <= w.n14;) {
    I8 j = i;
    while (j + 1 <= w.n14 && w.lo14()[j + 1] == w.lo14()[i]) ++j;
    cnt[w.lo14()[i] - 1] = j - i + 1;
    putnb(w.hi14() + i, j - i + 1, ibnd.LIST14[slot]);
    i = j + 1;
  }
}

}  // namespace

void upinb(I8 slot) {
  const I8* codes = pigcodes(slot);
  Work w;
  w.natom = imtf.NATOM;
  estimate(ibnd.NBXMOD, w);
  for (;;) {
    w.allocate();
    if (makinb(w, ibnd.NBXMOD, codes)) break;
    outln(" MAKINB: Ran out of space. RESIZING");
    w.release();
    w.cap = w.cap * 3 / 2 + 10;
    w.cap14 = w.cap14 * 3 / 2 + 10;
  }
  ibnd.N14[slot] = w.n14;
  ibnd.NEXCL[slot] = w.n;
  ibnd.NINTRA[slot] = ibnd.NIMAGE[slot] = 0;
  const I8 natom = w.natom;
  renbnd({.intra_counts = 0,
          .intra_list = 0,
          .image_counts = 0,
          .image_list = 0,
          .saved_coordinates = 0,
          .counts14 = natom,
          .list14 = w.n14,
          .exclusion_pointers = natom,
          .exclusion_partners = w.n},
         slot);
  resnb(ibnd.LIST14[slot]);
  geninb(w, slot);
  w.release();
}

}  // namespace qvx
