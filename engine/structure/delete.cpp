// Renumbering and list compaction shared by atom deletion and patching.
#include "engine/structure/delete.hpp"

#include <algorithm>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/core/sort.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Gathers new2old[j] into slot j through w, then copies back; without the scratch array a
// re-ordering could overwrite a slot before it is read. With new2old 1, 3, 4 and n = 3, slots 1 to
// 3 receive old elements 1, 3 and 4. w needs n + 1 elements.
template <class T>
void carry(T* a, const I8* new2old, I8 n, std::vector<T>& w) {
  for (I8 j = 1; j <= n; ++j) w[static_cast<std::size_t>(j)] = a[new2old[j]];
  std::copy(w.begin() + 1, w.begin() + n + 1, a + 1);
}

// One work array per element type, shared by all arrays of that type.
struct Work {
  explicit Work(I8 n)
      : r(static_cast<std::size_t>(n + 1)),
        i(static_cast<std::size_t>(n + 1)),
        n(static_cast<std::size_t>(n + 1)),
        c(static_cast<std::size_t>(n + 1)) {}
  std::vector<R8> r;
  std::vector<I8> i;
  std::vector<Name4> n;
  std::vector<char> c;
  // The pointer argument only selects the overload by its type; it is not dereferenced.
  std::vector<R8>& of(R8*) { return r; }
  std::vector<I8>& of(I8*) { return i; }
  std::vector<Name4>& of(Name4*) { return n; }
  std::vector<char>& of(char*) { return c; }
};

void carry_atoms(const I8* new2old, I8 n) {
  Work w(n);
  for (const AtomArray& a : atom_arrays()) {
    // Arrays without the del mark are not moved; they are initialised again for atoms 1 to n.
    if (a.del) visit(a, [&](auto* p) { carry(p, new2old, n, w.of(p)); });
    else atom_init(a, 1, n);
  }
}

// The marker test comes first because the marker is no valid index into old2new. A reference to a
// deleted atom becomes the marker here and is dropped later.
void renumber(I8* a, I8 n, const I8* old2new, I8 marker) {
  for (I8 i = 1; i <= n; ++i)
    if (a[i] != marker) a[i] = old2new[a[i]];
}

// iblo[i] is the last inb index of atom i, so its entries start after iblo[i - 1]. With iblo 2, 3,
// 5 and atom 2 deleted, the new ends are 2 and 4 if no remaining entry holds the marker. Results
// go to work arrays first, since the old pointers and entries are still being read.
void rebuild_exclusions(const I8* new2old, I8 n, I8* exclwork, I8* ptrwork, I8 marker) {
  I8 kept = 0;
  for (I8 j = 1; j <= n; ++j) {
    const I8 i = new2old[j];
    for (I8 e = imtf.iblo[i - 1] + 1; e <= imtf.iblo[i]; ++e)
      if (imtf.inb[e] != marker) exclwork[++kept] = imtf.inb[e];
    ptrwork[j] = kept;
  }
  std::copy(ptrwork + 1, ptrwork + n + 1, imtf.iblo + 1);
  std::copy(exclwork + 1, exclwork + kept + 1, imtf.inb + 1);
  imtf.NNB = kept;
}

// Group g covers atoms GROUPBASE[g] + 1 to GROUPBASE[g + 1]. Keys 1 1 3 3 give bases 0 and 2 and
// the closing entry 4.
void rebuild_groups(const I8* key, I8 n) {
  imtf.NGRP = 0;
  for (I8 j = 1; j <= n; ++j) {
    if (j > 1 && key[j] == key[j - 1]) continue;
    if (imtf.NGRP >= MAXGRP) {
      wrndie(-5, "MAPIC", "exceeded MAXGRP parameter --> recompile program");
      // If the report returns, the atom stays in the last group opened.
      continue;
    }
    imtf.GROUPBASE[++imtf.NGRP] = j - 1;
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = n;
}

}  // namespace

void mapic(const I8* old2new, const I8* new2old, I8* key, I8* exclwork, I8* ptrwork, I8 marker) {
  if (wrn_above(9)) outln(" MAPIC: Atom numbers being modified");
  const I8 n = imtf.NATOM;
  carry_atoms(new2old, n);
  release_store_slots();
  for (I8* a : {imtf.BOND1, imtf.BOND2}) renumber(a, imtf.NBOND, old2new, marker);
  for (I8* a : {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3}) renumber(a, imtf.NTHETA, old2new, marker);
  for (I8* a : {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}) renumber(a, imtf.NPHI, old2new, marker);
  for (I8* a : {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}) renumber(a, imtf.NIMPHI, old2new, marker);
  std::vector<I8> wk(static_cast<std::size_t>(n + 1));
  // key arrives in old numbering and must follow the new atom order before group boundaries are
  // read from it.
  carry(key, new2old, n, wk);
  // Must precede the rebuild, which recognises references to deleted atoms by the marker.
  renumber(imtf.inb, imtf.NNB, old2new, marker);
  rebuild_exclusions(new2old, n, exclwork, ptrwork, marker);
  rebuild_groups(key, n);
}

// ---- compaction --------------------------------------------------------------------

namespace {

// One bonded list: its atom columns and the per-entry data that travel with them.
struct List {
  // A reference to the store's own counter, so compaction updates the store directly.
  I8& count;
  std::vector<I8*> atoms;
  std::vector<R8*> reals;
  std::vector<I8*> ints;  // periodicities and lookup flags
};

void move_entry(List& l, I8 to, I8 from) {
  for (I8* a : l.atoms) a[to] = a[from];
  for (R8* a : l.reals) a[to] = a[from];
  for (I8* a : l.ints) a[to] = a[from];
}

// The write position w never passes k, so moving forward in place destroys no unread entry. With
// four entries and the second marked, 3 moves to 2, 4 moves to 3 and the count becomes 3.
void compact(List& l, I8 marker) {
  I8 w = 0;
  for (I8 k = 1; k <= l.count; ++k) {
    if (std::any_of(l.atoms.begin(), l.atoms.end(), [&](I8* a) { return a[k] == marker; })) continue;
    if (++w != k) move_entry(l, w, k);
  }
  l.count = w;
}

// The exchange swaps every column of an entry, so values and flags stay with the atoms they belong
// to.
void sort_list(List& l) {
  sort(
      l.count,
      [&](I8 i, I8 j) {
        for (I8* a : l.atoms) std::swap(a[i], a[j]);
        for (R8* a : l.reals) std::swap(a[i], a[j]);
        for (I8* a : l.ints) std::swap(a[i], a[j]);
      },
      order5(l.atoms.data(), static_cast<I8>(l.atoms.size())));
}

}  // namespace

// Relies on mapic having written the marker into the bonded lists; mapic itself leaves their
// counts unchanged.
void cmpric(I8 marker, bool sort_lists) {
  List lists[] = {
      {imtf.NBOND, {imtf.BOND1, imtf.BOND2}, {mtf.BONDEQ, mtf.BONDFC}, {qmtf.QBONDEQ, qmtf.QBONDFC}},
      {imtf.NTHETA,
       {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3},
       {mtf.ANGLEQ, mtf.ANGLFC, mtf.UBEQ, mtf.UBFC},
       {qmtf.QANGLEQ, qmtf.QANGLFC, qmtf.QUBEQ, qmtf.QUBFC}},
      {imtf.NPHI,
       {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4},
       {mtf.DIHEPH, mtf.DIHEFC},
       {imtf.DIHEPER, qmtf.QDIHEPH, qmtf.QDIHEFC, qmtf.QDIHEPER}},
      {imtf.NIMPHI,
       {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4},
       {mtf.IMPRPH, mtf.IMPRFC},
       {imtf.IMPRPER, qmtf.QIMPRPH, qmtf.QIMPRFC, qmtf.QIMPRPER}},
  };
  for (List& l : lists) {
    compact(l, marker);
    if (sort_lists) sort_list(l);
  }
}

}  // namespace qvx
