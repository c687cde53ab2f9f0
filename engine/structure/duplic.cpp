// The DUPLicate statement.
#include "engine/structure/duplic.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/atoms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// A capacity that a copy would exceed. The report may return (ABORT=OFF,
// interactive input); the copy is then dropped, never written over an
// existing atom or entry, so the store stays consistent.
bool full(I8 count, I8 cap, const char* capname) {
  if (count < cap) return false;
  wrndie(-5, "DUPLI3", std::string("exceeded ") + capname + " parameter --> recompile program");
  return true;
}

// Copies atoms selected[1..nsel] to the end of the store, array by array;
// returns how many copies were made (fewer past the capacity).
I8 copy_atoms(I8 nsel, const I8* selected, I8* old2new, const Name4& segid, const Name4& resid) {
  const I8 first = imtf.NATOM + 1;
  const I8 ncopy = std::min(nsel, MAXA - imtf.NATOM);
  for (const AtomArray& a : atom_arrays()) {
    if (!a.dup) {
      atom_init(a, first, first + ncopy - 1);
      continue;
    }
    visit(a, [&](auto* p) {
      for (I8 k = 1; k <= ncopy; ++k) p[first + k - 1] = p[selected[k]];
    });
  }
  for (I8 k = 1; k <= ncopy; ++k) {
    const I8 c = first + k - 1;
    old2new[selected[k]] = c;
    if (resid.len() > 0) cmtf.RESID[c] = resid;
    if (segid.len() > 0) cmtf.SEGID[c] = segid;
  }
  imtf.NATOM += ncopy;
  // What other subsystems keep per atom does not know the copies yet.
  new_atoms(first, imtf.NATOM);
  if (ncopy < nsel) full(imtf.NATOM, MAXA, "MAXA");
  return ncopy;
}

// One bonded list: its atom columns and the per-entry data copied with them.
struct List {
  I8& count;
  I8 cap;
  const char* capname;
  std::vector<I8*> atoms;
  std::vector<R8*> reals;
  std::vector<I8*> ints;  // periodicities and lookup flags
};

void copy_entries(List& l, const I8* flagcopy, const I8* old2new) {
  const I8 n0 = l.count;
  for (I8 e = 1; e <= n0; ++e) {
    if (std::none_of(l.atoms.begin(), l.atoms.end(), [&](I8* a) { return flagcopy[a[e]] == 1; })) continue;
    if (full(l.count, l.cap, l.capname)) return;
    const I8 t = ++l.count;
    for (I8* a : l.atoms) a[t] = old2new[a[e]];
    for (R8* a : l.reals) a[t] = a[e];
    for (I8* a : l.ints) a[t] = a[e];
  }
}

void copy_lists(const I8* flagcopy, const I8* old2new) {
  List lists[] = {
      {imtf.NBOND, MAXB, "MAXB", {imtf.BOND1, imtf.BOND2}, {mtf.BONDEQ, mtf.BONDFC}, {qmtf.QBONDEQ, qmtf.QBONDFC}},
      {imtf.NTHETA,
       MAXT,
       "MAXT",
       {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3},
       {mtf.ANGLEQ, mtf.ANGLFC, mtf.UBEQ, mtf.UBFC},
       {qmtf.QANGLEQ, qmtf.QANGLFC, qmtf.QUBEQ, qmtf.QUBFC}},
      {imtf.NPHI,
       MAXP,
       "MAXP",
       {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4},
       {mtf.DIHEPH, mtf.DIHEFC},
       {imtf.DIHEPER, qmtf.QDIHEPH, qmtf.QDIHEFC, qmtf.QDIHEPER}},
      {imtf.NIMPHI,
       MAXIMP,
       "MAXIMP",
       {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4},
       {mtf.IMPRPH, mtf.IMPRFC},
       {imtf.IMPRPER, qmtf.QIMPRPH, qmtf.QIMPRFC, qmtf.QIMPRPER}},
  };
  for (List& l : lists) copy_entries(l, flagcopy, old2new);
}

// Only the copied atoms' own entries are copied; every copy gets its end
// pointer, also when entries had to be dropped.
void copy_exclusions(I8 ncopy, const I8* selected, const I8* old2new) {
  bool room = true;
  for (I8 k = 1; k <= ncopy; ++k) {
    const I8 j = selected[k];
    for (I8 e = imtf.iblo[j - 1] + 1; e <= imtf.iblo[j] && room; ++e) {
      room = !full(imtf.NNB, MAXNB, "MAXNB");
      if (room) imtf.inb[++imtf.NNB] = old2new[imtf.inb[e]];
    }
    imtf.iblo[old2new[j]] = imtf.NNB;
  }
}

void copy_groups(I8 ncopy, I8 first, const I8* selected, const I8* old2new, const I8* group) {
  for (I8 k = 1; k <= ncopy; ++k) {
    const I8 c = old2new[selected[k]];
    if (c != first + k - 1) wrndie(-5, "DUPL3", "Programming error");
    if (k > 1 && group[selected[k]] == group[selected[k - 1]]) continue;
    // Past the capacity the copy stays in the group before it.
    if (full(imtf.NGRP, MAXGRP, "MAXGRP")) continue;
    imtf.GROUPBASE[++imtf.NGRP] = c - 1;
  }
  imtf.GROUPBASE[imtf.NGRP + 1] = imtf.NATOM;
}

}  // namespace

void dupli3(const I8* flags, I8* flagcopy, I8* selected, I8* old2new, I8* group, const Name4& segid,
            const Name4& resid) {
  const I8 n0 = imtf.NATOM;
  flagcopy[0] = 0;
  old2new[0] = 0;
  I8 nsel = 0;
  for (I8 i = 1; i <= n0; ++i) {
    flagcopy[i] = flags[i];
    if (flags[i] == 1) selected[++nsel] = i;
    old2new[i] = i;
    group[i] = 0;  // atoms outside every group, if a file left any
  }
  for (I8 g = 1; g <= imtf.NGRP; ++g)
    std::fill(group + imtf.GROUPBASE[g] + 1, group + imtf.GROUPBASE[g + 1] + 1, g);
  const I8 ncopy = copy_atoms(nsel, selected, old2new, segid, resid);
  // Atoms left without a copy take no part in the entries either.
  for (I8 k = ncopy + 1; k <= nsel; ++k) flagcopy[selected[k]] = 0;
  release_store_slots();
  copy_lists(flagcopy, old2new);
  copy_exclusions(ncopy, selected, old2new);
  copy_groups(ncopy, n0 + 1, selected, old2new, group);
}

void dupli2(I8* flags, I8* flagcopy, I8* selected, I8* old2new, I8* group) {
  Name4 segid, resid;
  I8 count = 0;
  std::fill(flags, flags + imtf.NATOM + 1, I8{0});
  run_block("DUPLicate>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-duplicate");
    } else if (wd4("SELE")) {
      selcta(flags + 1, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
    } else if (wd4("SEGI")) {
      nexta4("SEGId=", segid);
    } else if (wd4("RESI")) {
      nexta4("RESIdue=", resid);
    } else {
      return false;
    }
    return true;
  });
  if (count == 0) return;
  if (segid.len() == 0 && resid.len() == 0) {
    wrndie(-5, "DUPLI2", "Non-blank SEGId or RESIdue (or both) have to be specified");
    return;
  }
  dupli3(flags, flagcopy, selected, old2new, group, segid, resid);
  scratc();
  show();
}

void duplic() {
  // Sized at entry; one word more each, so that they index from 1 (the flag
  // copy and the map also use element 0).
  const I8 na = integ4(imtf.NATOM + 1);
  I8 p[5];
  for (I8& q : p) q = allhp(na);
  dupli2(hp<I8>(p[0]), hp<I8>(p[1]), hp<I8>(p[2]), hp<I8>(p[3]), hp<I8>(p[4]));
  for (int k = 4; k >= 0; --k) frehp(p[k], na);
}

}  // namespace qvx
