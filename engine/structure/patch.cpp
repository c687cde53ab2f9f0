// Application of patch residues and the PATCh statement.
#include "engine/structure/patch.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/sort.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/delete.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Also the not-found answer of find, so one value stands for "no such atom" in look-ups and in
// renumbered lists. It must differ from every real atom number.
constexpr I8 MARK = REMOVE_MARK;
// Primary keys of different old groups lie this far apart, so patch group
// numbers must stay below it.
constexpr I8 GPOFF = 100;

// Reference name under which atom names are compared whole, with no leading reference character.
const Name4 NIL("NIL ");

std::string ident(I8 i) {
  return std::string(cmtf.SEGID[i].view()) + " " + std::string(cmtf.RESID[i].view()) + " " +
         std::string(cmtf.RESNAME[i].view()) + " " + std::string(cmtf.NAME[i].view());
}

// State of one application.
struct Work {
  Name4 pname;
  I8 maxa;
  // Bound to the caller's counter, so atoms added or dropped here change the length of the
  // caller's reference list too. Both list arrays count from 1.
  I8& nref;
  Name4* refname;
  I8* refatom;
  // From here down to scratch_a the pointers are null when may_reorder finds nothing that needs
  // them.
  I8* key1;  // primary sort key
  I8* key2;  // secondary sort key
  I8* old2new;
  I8* new2old;
  I8* dellist;
  I8* scratch_nb;
  I8* scratch_a;
  I8 ndel = 0;
  bool header = false;
  // With -1 the first grouped entry starts a group of its own.
  I8 last_group = -1;
  I8 last_key = 0;
  bool reorder = false;
  bool marked = false;  // some bonded entry now names a removed atom
};

void patcherratm(const Name5& name, I8 i) {
  if (!wrn_above(5)) return;
  if (i >= 1 && i <= imtf.NATOM)
    outln(" %PATCH-ERR:      atom " + std::string(name.view()) + " = (" + ident(i) + ")");
  else
    outln(" %PATCH-ERR:      atom " + std::string(name.view()) + " =  not found");
}

// The error header, once per application, before the first error line.
std::string patcherr(Work& w, const Name4& act) {
  // Several callers want only the header and ignore the returned word, which is meant to complete
  // "to be ... atom".
  if (!w.header) {
    w.header = true;
    outln(" " + std::string(78, '%'));
    outln(" %PATCH-ERR: PATCH=" + std::string(w.pname.view()));
    for (I8 k = 1; k <= w.nref;) {
      // e runs to the end of a stretch of equal reference names, which is then reported by its
      // first and last atom.
      I8 e = k;
      while (e < w.nref && w.refname[e + 1] == w.refname[k]) ++e;
      const std::string head = " %PATCH-ERR: REFErence=" + std::string(w.refname[k].view());
      if (e == k) {
        outln(head + "   atom=(" + ident(w.refatom[k]) + ")");
      } else {
        outln(head + "   first atom=(" + ident(w.refatom[k]) + ")");
        if (wrn_above(5))
          for (I8 m = k + 1; m < e; ++m) outln(" %PATCH-ERR:" + std::string(29, ' ') + "(" + ident(w.refatom[m]) + ")");
        outln(" %PATCH-ERR:" + std::string(19, ' ') + "last atom=(" + ident(w.refatom[e]) + ")");
      }
      k = e + 1;
    }
  }
  if (act == Name4("DELE")) return "deleted";
  if (act == Name4("ADD ")) return "added";
  return "modified";
}

I8 find(Work& w, const Name5& name) { return patom(name, w.nref, w.refname, w.refatom, MARK); }

// Keys of an atom that joins patch group g: consecutive entries of one group
// number form one group, placed after the group whose key they start from.
void group_keys(Work& w, I8 atom, I8 g, I8 base_key, I8 entry) {
  // Old group 3 has key 300, so patch group 2 based on it gets 302 and sorts before old group 4 at
  // 400. Directly following entries with the same group number reuse 302, whatever base they
  // bring. Inside the group the order of the topology entries decides.
  if (g > GPOFF - 1) wrndie(-5, "PATCH", "exceeded GPOFF (routine PATCH2) parameter");
  w.key2[atom] = entry;
  w.key1[atom] = g == w.last_group ? w.last_key : base_key + g;
  w.last_group = g;
  w.last_key = w.key1[atom];
}

void add_atom(Work& w, I8 j) {
  const Name5& name = crtf.RTATOMNAME[j];
  // Compared with maxa and not MAXA, because the work arrays and the reference list are sized by
  // maxa.
  if (imtf.NATOM >= w.maxa) {
    wrndie(-5, "PATCH", "exceeded NADD (routine PATCH) or MAXA parameter");
    return;
  }
  // The name must not resolve yet: look-ups return the first match, so a second atom of that name
  // could not be reached.
  const I8 found = find(w, name);
  if (found != MARK) {
    patcherr(w, crtf.RTATOMACT[j]);
    outln(" %PATCH-ERR: attempt to add duplicate atom =" + std::string(name.view()));
    patcherratm(name, found);
    return;
  }
  // The first reference entry that is NIL or shares the name's leading character becomes the donor
  // of segment, residue and residue name.
  I8 r = 0;
  for (I8 k = 1; k <= w.nref && r == 0; ++k)
    if (w.refname[k] == NIL || w.refname[k].c[0] == name.c[0]) r = k;
  if (r == 0) {
    patcherr(w, crtf.RTATOMACT[j]);
    outln(" %PATCH-ERR: no refe=" + std::string(1, name.c[0]) + " set found for atom to be added");
    return;
  }
  const I8 ra = w.refatom[r];
  const I8 n = ++imtf.NATOM;
  cmtf.SEGID[n] = cmtf.SEGID[ra];
  cmtf.RESID[n] = cmtf.RESID[ra];
  cmtf.RESNAME[n] = cmtf.RESNAME[ra];
  // Under a NIL reference the name is taken from its first character on; otherwise the leading
  // reference character is left off.
  cmtf.NAME[n] = w.refname[r] == NIL ? name.first4() : name.last4();
  cmtf.ALTID[n] = ' ';
  cmtf.CHEMICAL[n] = crtf.RTATOMTYPE[j];
  mtf.MASS[n] = rtf.RTMASS[j];
  mtf.CHARGE[n] = rtf.RTCHARGE[j];
  imtf.CHEMIDX[n] = 0;
  imtf.FIXED[n] = 0;
  qmtf.QCHEM[n] = 1;
  // An atom's exclusions lie behind iblo[n - 1] and end at iblo[n], so the current total gives the
  // new atom an empty list.
  imtf.iblo[n] = imtf.NNB;
  // Joining the reference list lets later entries of the same patch find this atom by name.
  ++w.nref;
  w.refname[w.nref] = w.refname[r];
  w.refatom[w.nref] = n;
  const I8 g = irtf.RTGROUP[j];
  if (g == 0) {
    // Group 0 asks for no group of its own: with both keys of the donor, the atom sorts into the
    // donor's group.
    w.key1[n] = w.key1[ra];
    w.key2[n] = w.key2[ra];
  } else {
    group_keys(w, n, g, w.key1[ra], j);
  }
  atmini(n, n);
  w.reorder = true;
  if (wrn_above(5))
    outln(" PATCH: atom " + std::string(cmtf.SEGID[n].view()) + " " + std::string(cmtf.RESID[n].view()) + " " +
          std::string(cmtf.NAME[n].view()) + " added");
}

void modify_atom(Work& w, I8 j, I8 a) {
  // An entry without a type leaves type and mass as they were, and one without a charge leaves the
  // charge.
  if (crtf.RTATOMTYPE[j].len() > 0) {
    cmtf.CHEMICAL[a] = crtf.RTATOMTYPE[j];
    mtf.MASS[a] = rtf.RTMASS[j];
    imtf.CHEMIDX[a] = 0;
    qmtf.QCHEM[a] = 1;
  }
  if (rt_defined(rtf.RTCHARGE[j])) mtf.CHARGE[a] = rtf.RTCHARGE[j];
  if (irtf.RTGROUP[j] > 0) {
    // The base is the atom's own key, so it moves behind its old group: key 300 and patch group 1
    // give 301, unless the entry before it already opened that group.
    group_keys(w, a, irtf.RTGROUP[j], w.key1[a], j);
    w.reorder = true;
  }
}

void atom_entries(Work& w, I8 r) {
  for (I8 j = rt_first(r, RE_ATOM); j <= rt_last(r, RE_ATOM); ++j) {
    const Name4& act = crtf.RTATOMACT[j];
    if (act == Name4("ADD ")) {
      add_atom(w, j);
      continue;
    }
    const Name5& name = crtf.RTATOMNAME[j];
    const I8 a = find(w, name);
    if (a == MARK) {
      const std::string word = patcherr(w, act);
      outln(" %PATCH-ERR: to be " + word + " atom " + std::string(name.view()) + " not found in molecular structure.");
      continue;
    }
    const std::string id = " PATCH: atom " + std::string(cmtf.SEGID[a].view()) + " " +
                           std::string(cmtf.RESID[a].view()) + " " + std::string(cmtf.NAME[a].view());
    if (act == Name4("DELE")) {
      if (wrn_above(5)) outln(id + " will be deleted");
      // The atom is only listed here and stays in place until reorder, so later atom entries can
      // still resolve its name.
      w.dellist[++w.ndel] = a;
      w.reorder = true;
    } else if (act == Name4("MODI")) {
      if (wrn_above(5)) outln(id + " specifications will be modified");
      modify_atom(w, j, a);
    }
  }
}

// New order by the sort keys; deleted atoms leave, everything is renumbered.
void reorder(Work& w) {
  // Sorting puts repeated entries for one atom side by side, so that it is counted once below.
  sort(w.ndel, exch(w.dellist, 1), order(w.dellist, 1));
  const I8 n0 = imtf.NATOM;
  I8* keys[2] = {w.key1, w.key2};
  // new2old[k] names the atom that sorts to place k, and old2new is filled as its inverse.
  sortp_keys(n0, w.new2old, keys, 2);
  for (I8 k = 1; k <= n0; ++k) w.old2new[w.new2old[k]] = k;
  I8 ndel = 0;
  for (I8 k = 1; k <= w.ndel; ++k) {
    if (k > 1 && w.dellist[k] == w.dellist[k - 1]) continue;
    w.old2new[w.dellist[k]] = MARK;
    ++ndel;
  }
  // Closes the gaps in place, which works because kept cannot overtake k. With four atoms in
  // unchanged order and atom 2 deleted, new2old becomes 1, 3, 4 and old2new becomes 1, MARK, 2, 3.
  I8 kept = 0;
  for (I8 k = 1; k <= n0; ++k) {
    const I8 old = w.new2old[k];
    if (w.old2new[old] == MARK) continue;
    w.new2old[++kept] = old;
    w.old2new[old] = kept;
  }
  imtf.NATOM = n0 - ndel;
  w.marked = w.marked || ndel > 0;
  // The sort keys are not read again after the sort, so key1 can be handed over here as one more
  // array.
  mapic(w.old2new, w.new2old, w.key1, w.scratch_nb, w.scratch_a, MARK);
  // The reference list moves to the new numbers and loses the deleted atoms, so bonded and
  // exclusion entries no longer resolve to them.
  I8 nk = 0;
  for (I8 k = 1; k <= w.nref; ++k) {
    const I8 a = w.old2new[w.refatom[k]];
    if (a == MARK) continue;
    ++nk;
    w.refname[nk] = w.refname[k];
    w.refatom[nk] = a;
  }
  w.nref = nk;
}


// One kind of bonded entry: its store list and its topology entries.
struct Kind {
  const char* word;
  int col;
  int natom;
  const Name4* act;
  const Name5* ref[4];
  // Bound to the store's own counter, so add_entry lengthens the list directly.
  I8& count;
  I8 cap;
  const char* capname;
  I8* atoms[4];
};

void add_entry(Kind& k, const I8* at) {
  if (k.count >= k.cap) {
    // The report may return; the new entry is then dropped, never written
    // over the last one.
    wrndie(-5, "PATCH", "exceeded " + std::string(k.capname) + " parameter --> recompile program");
    return;
  }
  const I8 n = ++k.count;
  for (int m = 0; m < k.natom; ++m) k.atoms[m][n] = at[m];
  // The flag arrays run parallel to the atom lists, so a new row has to set its own. A column
  // other than the three named takes the improper flags.
  switch (k.col) {
    case RE_BOND: qmtf.QBONDEQ[n] = qmtf.QBONDFC[n] = 1; break;
    case RE_ANGL: qmtf.QANGLEQ[n] = qmtf.QANGLFC[n] = qmtf.QUBEQ[n] = qmtf.QUBFC[n] = 1; break;
    case RE_DIHE: qmtf.QDIHEPH[n] = qmtf.QDIHEFC[n] = qmtf.QDIHEPER[n] = 1; break;
    default: qmtf.QIMPRPH[n] = qmtf.QIMPRFC[n] = qmtf.QIMPRPER[n] = 1; break;
  }
}

// The first entry with these atoms in this order, else in reverse order; 0 if none.
I8 find_entry(const Kind& k, const I8* at) {
  // Atoms 3, 2, 1 find an angle stored as 1, 2, 3. The whole list is tried in the given order
  // before the reversed order gets its turn.
  const I8 nat = k.natom;
  for (int dir = 0; dir < 2; ++dir) {
    for (I8 e = 1; e <= k.count; ++e) {
      bool same = true;
      for (I8 m = 0; m < nat && same; ++m) same = k.atoms[m][e] == at[dir == 0 ? m : nat - 1 - m];
      if (same) return e;
    }
  }
  return 0;
}

void not_found_line(Work& w, const Kind& k, const Name4& act, const Name5* const* names, const I8* at) {
  // patcherr prints the header while s is being built, so the header comes out ahead of this line.
  std::string s = " %PATCH-ERR: to be " + patcherr(w, act) + " " + k.word;
  for (int m = 0; m < k.natom; ++m) s += " " + std::string(names[m]->view());
  outln(s + " not found in molecular structure.");
  for (int m = 0; m < k.natom; ++m) patcherratm(*names[m], at[m]);
}

void bonded_entries(Work& w, I8 r, Kind& k) {
  for (I8 e = rt_first(r, k.col); e <= rt_last(r, k.col); ++e) {
    const Name5* names[4];
    I8 at[4];
    bool ok = true;
    // Goes on after a name that does not resolve, because the report shows the result for each
    // atom of the entry.
    for (int m = 0; m < k.natom; ++m) {
      names[m] = &k.ref[m][e];
      at[m] = find(w, *names[m]);
      ok = ok && at[m] != MARK;
    }
    const Name4& act = k.act[e];
    if (!ok) {
      not_found_line(w, k, act, names, at);
    } else if (act == Name4("ADD ")) {
      add_entry(k, at);
    } else if (act == Name4("DELE")) {
      // A deleted entry keeps its row, with MARK as its first atom, until cmpric runs. As at holds
      // no MARK on this branch, the row cannot match again, and a second deletion of the same
      // atoms takes the next equal entry or is reported.
      const I8 f = find_entry(k, at);
      if (f > 0)
        k.atoms[0][f] = MARK, w.marked = true;
      else
        not_found_line(w, k, act, names, at);
    }
  }
}

void all_bonded(Work& w, I8 r) {
  // Each row ties the topology entries of one kind to the store list, counter and capacity they
  // act on, so that one routine serves the four kinds.
  Kind kinds[] = {
      {"bond", RE_BOND, 2, crtf.RTBONDACT, {crtf.RTBONDI, crtf.RTBONDJ, nullptr, nullptr}, imtf.NBOND, MAXB, "MAXB",
       {imtf.BOND1, imtf.BOND2, nullptr, nullptr}},
      {"angle", RE_ANGL, 3, crtf.RTANGLACT, {crtf.RTANGLI, crtf.RTANGLJ, crtf.RTANGLK, nullptr}, imtf.NTHETA, MAXT,
       "MAXT", {imtf.ANGL1, imtf.ANGL2, imtf.ANGL3, nullptr}},
      {"dihedral", RE_DIHE, 4, crtf.RTDIHEACT, {crtf.RTDIHEI, crtf.RTDIHEJ, crtf.RTDIHEK, crtf.RTDIHEL}, imtf.NPHI,
       MAXP, "MAXP", {imtf.DIHE1, imtf.DIHE2, imtf.DIHE3, imtf.DIHE4}},
      {"improper", RE_IMPR, 4, crtf.RTIMPRACT, {crtf.RTIMPRI, crtf.RTIMPRJ, crtf.RTIMPRK, crtf.RTIMPRL}, imtf.NIMPHI,
       MAXIMP, "MAXIMP", {imtf.IMPR1, imtf.IMPR2, imtf.IMPR3, imtf.IMPR4}},
  };
  for (Kind& k : kinds) bonded_entries(w, r, k);
}

// The exclusions of a patch atom entry replace the owner's explicit ones.
void replace_exclusions(Work& w, I8 j) {
  const I8 owner = find(w, crtf.RTATOMNAME[j]);
  auto missing = [&](const Name5& n) {
    patcherr(w, crtf.RTATOMACT[j]);
    outln(" %PATCH-ERR: to be deleted exclusion list atom " + std::string(n.view()) +
          " not found in molecular structure.");
  };
  if (owner == MARK) {
    missing(crtf.RTATOMNAME[j]);
    return;
  }
  // The owner's partners are inb[lo + 1] to inb[hi]; the lists behind them move down by c, and the
  // pointers from the owner on follow. For two atoms with iblo 2, 3 and owner 1, lo is 0 and c is
  // 2, which leaves iblo 0, 1. For atom 1 this reads iblo[0], which has to be 0.
  const I8 lo = imtf.iblo[owner - 1], hi = imtf.iblo[owner], c = hi - lo;
  std::copy(imtf.inb + hi + 1, imtf.inb + imtf.NNB + 1, imtf.inb + lo + 1);
  imtf.NNB -= c;
  for (I8 i = owner; i <= imtf.NATOM; ++i) imtf.iblo[i] -= c;
  for (I8 x = irtf.RTEXCLEND[j - 1] + 1; x <= irtf.RTEXCLEND[j]; ++x) {
    const I8 a = find(w, crtf.RTEXCLNAME[x]);
    if (a == MARK) {
      missing(crtf.RTEXCLNAME[x]);
      continue;
    }
    if (imtf.NNB >= MAXNB) {
      wrndie(-5, "PATCH", "exceeded MAXNB parameter --> recompile program");
      continue;
    }
    // Opens a slot behind the owner's current last partner, which keeps the order of the patch
    // entry. The ranges overlap and move upwards, so the copy has to run from the back.
    const I8 at = imtf.iblo[owner] + 1;
    std::copy_backward(imtf.inb + at, imtf.inb + imtf.NNB + 1, imtf.inb + imtf.NNB + 2);
    imtf.inb[at] = a;
    ++imtf.NNB;
    for (I8 i = owner; i <= imtf.NATOM; ++i) ++imtf.iblo[i];
  }
}

// Whether applying patch r can re-order the atoms: it adds or deletes atoms,
// or puts a modified atom into a patch group. Only then are the sort keys and
// the renumbering work arrays needed.
bool may_reorder(I8 r) {
  // Has to cover each case in which atom_entries writes the keys or dellist, because a false
  // answer leaves those pointers null.
  for (I8 j = rt_first(r, RE_ATOM); j <= rt_last(r, RE_ATOM); ++j) {
    const Name4& act = crtf.RTATOMACT[j];
    if (act == Name4("ADD ") || act == Name4("DELE") || (act == Name4("MODI") && irtf.RTGROUP[j] > 0)) return true;
  }
  return false;
}

void set_keys(Work& w) {
  // The step of 100 equals GPOFF and leaves room for patch groups between old ones. GROUPBASE is
  // read one place past the last group, and that entry has to hold the last atom's number.
  for (I8 g = 1; g <= imtf.NGRP; ++g)
    for (I8 i = imtf.GROUPBASE[g] + 1; i <= imtf.GROUPBASE[g + 1]; ++i) {
      w.key1[i] = 100 * g;
      w.key2[i] = i;
    }
}

void patch2(Work& w, I8 r, bool sort_lists) {
  // The order matters: atoms must be added, removed and renumbered before the bonded and exclusion
  // entries look them up through the reference list.
  atom_entries(w, r);
  if (w.reorder) reorder(w);
  all_bonded(w, r);
  for (I8 j = rt_first(r, RE_ATOM); j <= rt_last(r, RE_ATOM); ++j)
    if (irtf.RTEXCLEND[j] > irtf.RTEXCLEND[j - 1]) replace_exclusions(w, j);
  if (w.header) {
    outln(" " + std::string(78, '%'));
    outln("");
  }
  // Without removals or a sort request the compaction would only walk the
  // whole store to change nothing.
  if (w.marked || sort_lists) cmpric(MARK, sort_lists);
}

}  // namespace

I8 patom(const Name5& name, I8 nref, const Name4* refname, const I8* refatom, I8 dflt) {
  // A NIL reference compares the whole name. Otherwise the first character picks the reference set
  // and the rest is the atom name, so 1CA means atom CA of the set named 1. The first match in
  // list order is returned.
  const Name4 whole = name.first4(), atom = name.last4();
  for (I8 k = 1; k <= nref; ++k) {
    if (refname[k] == NIL) {
      if (cmtf.NAME[refatom[k]] == whole) return refatom[k];
    } else if (refname[k].c[0] == name.c[0] && cmtf.NAME[refatom[k]] == atom) {
      return refatom[k];
    }
  }
  return dflt;
}

void patch(const Name4& pname, I8 maxa, I8& nref, Name4* refname, I8* refatom, bool sort_lists) {
  const I8 r = rt_find(pname, 1);
  if (r == 0) {
    outln(" %PATCH-ERR: patch " + std::string(pname.view()) + " not found in topology file ");
    return;
  }
  // A patch that leaves the numbering alone (a link that only adds bonds, say)
  // costs what its entries cost, not a pass over the whole store: chains of
  // many residues stay linear to build.
  if (!may_reorder(r)) {
    Work w{pname, maxa, nref, refname, refatom, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    patch2(w, r, sort_lists);
    return;
  }
  // Held in constants because NNB can change during the patch, while the blocks are released with
  // the sizes they were allocated with. The NNB of this moment is enough for the scratch list, as
  // reorder runs before exclusions are replaced.
  const I8 na = std::max<I8>(maxa, 1), nb = std::max<I8>(imtf.NNB, 1);
  // Seven work arrays; one more element each, so that they index from 1.
  I8 p[7];
  for (int k = 0; k < 6; ++k) p[k] = allhp(integ4(na + 1));
  p[6] = allhp(integ4(nb + 1));
  Work w{pname, maxa, nref, refname, refatom, hp<I8>(p[0]), hp<I8>(p[1]), hp<I8>(p[2]), hp<I8>(p[3]),
         hp<I8>(p[4]), hp<I8>(p[6]), hp<I8>(p[5])};
  set_keys(w);
  patch2(w, r, sort_lists);
  frehp(p[6], integ4(nb + 1));
  for (int k = 5; k >= 0; --k) frehp(p[k], integ4(na + 1));
}

// ---- PATCh statement ----------------------------------------------------------------

namespace {

void patse2(I8 maxa, I8* flags, std::vector<Name4>& names) {
  const I8 natom = imtf.NATOM;
  Name4 pname;
  nexta4("patch-residue=", pname);
  bool sort_lists = false;
  run_bare_block("PATCH>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-patch");
    } else if (wd4("REFE")) {
      Name4 ref;
      nexta4("reference=", ref);
      fill4(flags, natom, 0);
      I8 count = 0;
      // The coordinate pointers start at element 1, in step with flags, where index 0 belongs to
      // atom 1.
      selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
      bool overlap = false;
      for (I8 i = 1; i <= natom; ++i) {
        if (flags[i - 1] != 1) continue;
        // An atom selected by two references takes the later name, and the overlap raises the
        // error flag.
        if (names[static_cast<std::size_t>(i)].len() > 0) overlap = true;
        names[static_cast<std::size_t>(i)] = ref;
      }
      if (overlap) {
        lcomnd.qerror = true;
        outln(" %PATSET-ERR: referenced sets have to be disjoint");
      }
    } else if (wd4("SORT")) {
      nextlo("SORT=", sort_lists);
    } else {
      return false;
    }
    return true;
  });
  // The list follows the atom order, not the order of the REFErence words.
  std::vector<Name4> refname(static_cast<std::size_t>(maxa + 1));
  // refatom is filled from index 1, which the maxa + 1 places of the block allow for.
  I8* refatom = flags;  // the selection flags are no longer needed
  I8 nref = 0;
  for (I8 i = 1; i <= natom; ++i) {
    if (names[static_cast<std::size_t>(i)].len() == 0) continue;
    ++nref;
    refname[static_cast<std::size_t>(nref)] = names[static_cast<std::size_t>(i)];
    refatom[nref] = i;
  }
  patch(pname, maxa, nref, refname.data(), refatom, sort_lists);
  scratc();
  show();
}

}  // namespace

void patset() {
  // Leaves room for 50 added atoms, or fewer close to MAXA: 1000 atoms give 1050 if the limit
  // permits.
  const I8 maxa = std::min<I8>(imtf.NATOM + 50, MAXA);
  I8 p = allhp(integ4(maxa + 1));
  std::vector<Name4> names(static_cast<std::size_t>(maxa + 1));
  patse2(maxa, hp<I8>(p), names);
  frehp(p, integ4(maxa + 1));
}

}  // namespace qvx
