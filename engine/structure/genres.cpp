// Residue generation from the residue topology store.
#include "engine/structure/genres.hpp"

#include <string>
#include <vector>

#include "engine/core/errors.hpp"
#include "engine/structure/rtf.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

// Lies outside the atom numbers, which start at 1.
constexpr I8 NOT_FOUND = -9999;

// A full list is fatal; when the report returns, the new entry is dropped so
// that the entries already in the store stay intact.
bool room(I8 used, I8 cap, std::string_view capname) {
  // used is the count before the new entry, so a list may fill up to exactly cap.
  if (used < cap) return true;
  wrndie(-5, "GENRES", "exceeded " + std::string(capname) + " parameter --> recompile program");
  return false;
}

// Names resolve only among the atoms of the residue being generated.
I8 lookup(const Name5& ref, I8 first) {
  // Only the first four characters of the reference are compared. Starting at first keeps equal
  // names in earlier residues from matching; if a name occurs twice in this residue, the lower
  // atom number wins.
  const Name4 name = ref.first4();
  for (I8 i = first; i <= imtf.NATOM; ++i)
    if (cmtf.NAME[i] == name) return i;
  return NOT_FOUND;
}

// Lists all names of the entry, not just the unresolved ones, for example "atom(s) in bond CA CB
// are undefined in topology residue ALA".
std::string undefined_line(std::string_view kind, std::initializer_list<const Name5*> refs, const Name4& res) {
  std::string s = " %GENRES-ERR: atom(s) in " + std::string(kind) + " ";
  bool first = true;
  for (const Name5* r : refs) {
    if (!first) s += ' ';
    s += r->view();
    first = false;
  }
  return s + " are undefined in topology residue " + std::string(res.view());
}

// Appends the residue's atoms and records in entry_of the topology entry behind each one. A
// dropped atom adds nothing to entry_of, so element i - first still belongs to atom i.
void add_atoms(I8 r, const Name4& resname, const Name4& resid, const Name4& segid, std::vector<I8>& entry_of) {
  I8 prev_group = 0;
  for (I8 j = rt_first(r, RE_ATOM); j <= rt_last(r, RE_ATOM); ++j) {
    if (!room(imtf.NATOM, MAXA, "MAXA")) continue;
    const I8 n = ++imtf.NATOM;
    cmtf.NAME[n] = crtf.RTATOMNAME[j].first4();
    cmtf.SEGID[n] = segid;
    cmtf.RESID[n] = resid;
    cmtf.RESNAME[n] = resname;
    cmtf.CHEMICAL[n] = crtf.RTATOMTYPE[j];
    cmtf.ALTID[n] = ' ';
    mtf.CHARGE[n] = rtf.RTCHARGE[j];
    mtf.MASS[n] = rtf.RTMASS[j];
    imtf.CHEMIDX[n] = 0;
    imtf.FIXED[n] = 0;
    qmtf.QCHEM[n] = 1;
    // Gives the atom an empty exclusion range for now; add_exclusions sets the final end.
    imtf.iblo[n] = imtf.NNB;
    entry_of.push_back(j);
    atmini(n, n);
    // A group opens where RTGROUP changes; the NGRP test makes the first atom of an empty store
    // open one whatever its key. Keys 1 1 2 on an empty store give bases 0 and 2, closed by 3
    // below.
    if (irtf.RTGROUP[j] != prev_group || imtf.NGRP == 0) {
      if (room(imtf.NGRP, MAXGRP, "MAXGRP")) imtf.GROUPBASE[++imtf.NGRP] = n - 1;
    }
    prev_group = irtf.RTGROUP[j];
  }
  // Closes the last group, also when a new group was refused for lack of room.
  imtf.GROUPBASE[imtf.NGRP + 1] = imtf.NATOM;
}

void add_bonds(I8 r, I8 first, const Name4& res) {
  for (I8 k = rt_first(r, RE_BOND); k <= rt_last(r, RE_BOND); ++k) {
    const I8 a = lookup(crtf.RTBONDI[k], first), b = lookup(crtf.RTBONDJ[k], first);
    // An undefined name costs only this entry: it is reported and the loop goes on. The check
    // precedes the capacity test, so such entries never cause an overflow report.
    if (a == NOT_FOUND || b == NOT_FOUND) {
      outln(undefined_line("bond", {&crtf.RTBONDI[k], &crtf.RTBONDJ[k]}, res));
      continue;
    }
    if (!room(imtf.NBOND, MAXB, "MAXB")) continue;
    const I8 n = ++imtf.NBOND;
    imtf.BOND1[n] = a;
    imtf.BOND2[n] = b;
    // Only the lookup flags are set; the bond parameters themselves are not filled in here.
    qmtf.QBONDEQ[n] = qmtf.QBONDFC[n] = 1;
  }
}

void add_angles(I8 r, I8 first, const Name4& res) {
  for (I8 k = rt_first(r, RE_ANGL); k <= rt_last(r, RE_ANGL); ++k) {
    const I8 a = lookup(crtf.RTANGLI[k], first), b = lookup(crtf.RTANGLJ[k], first),
             c = lookup(crtf.RTANGLK[k], first);
    if (a == NOT_FOUND || b == NOT_FOUND || c == NOT_FOUND) {
      outln(undefined_line("angle", {&crtf.RTANGLI[k], &crtf.RTANGLJ[k], &crtf.RTANGLK[k]}, res));
      continue;
    }
    if (!room(imtf.NTHETA, MAXT, "MAXT")) continue;
    const I8 n = ++imtf.NTHETA;
    imtf.ANGL1[n] = a;
    imtf.ANGL2[n] = b;
    imtf.ANGL3[n] = c;
    qmtf.QANGLEQ[n] = qmtf.QANGLFC[n] = qmtf.QUBEQ[n] = qmtf.QUBFC[n] = 1;
  }
}

// Dihedrals and impropers share the name resolution and differ in source columns, target list and
// capacity. All four names must resolve before an entry is added.
void add_torsions(I8 r, I8 first, const Name4& res, bool improper) {
  const int col = improper ? RE_IMPR : RE_DIHE;
  for (I8 k = rt_first(r, col); k <= rt_last(r, col); ++k) {
    const Name5* refs[4];
    if (improper) {
      refs[0] = &crtf.RTIMPRI[k], refs[1] = &crtf.RTIMPRJ[k], refs[2] = &crtf.RTIMPRK[k], refs[3] = &crtf.RTIMPRL[k];
    } else {
      refs[0] = &crtf.RTDIHEI[k], refs[1] = &crtf.RTDIHEJ[k], refs[2] = &crtf.RTDIHEK[k], refs[3] = &crtf.RTDIHEL[k];
    }
    I8 at[4];
    bool ok = true;
    for (int m = 0; m < 4; ++m) {
      at[m] = lookup(*refs[m], first);
      ok = ok && at[m] != NOT_FOUND;
    }
    if (!ok) {
      outln(undefined_line(improper ? "improper" : "dihedral", {refs[0], refs[1], refs[2], refs[3]}, res));
      continue;
    }
    if (improper) {
      if (!room(imtf.NIMPHI, MAXIMP, "MAXIMP")) continue;
      const I8 n = ++imtf.NIMPHI;
      imtf.IMPR1[n] = at[0], imtf.IMPR2[n] = at[1], imtf.IMPR3[n] = at[2], imtf.IMPR4[n] = at[3];
      qmtf.QIMPRPH[n] = qmtf.QIMPRFC[n] = qmtf.QIMPRPER[n] = 1;
    } else {
      if (!room(imtf.NPHI, MAXP, "MAXP")) continue;
      const I8 n = ++imtf.NPHI;
      imtf.DIHE1[n] = at[0], imtf.DIHE2[n] = at[1], imtf.DIHE3[n] = at[2], imtf.DIHE4[n] = at[3];
      qmtf.QDIHEPH[n] = qmtf.QDIHEFC[n] = qmtf.QDIHEPER[n] = 1;
    }
  }
}

// RTEXCLEND holds cumulative ends: with 4 for entry j - 1 and 6 for entry j, the atom owns names 5
// and 6. Atoms are visited in ascending order because each range in inb begins where the previous
// atom's ends.
void add_exclusions(I8 first, const std::vector<I8>& entry_of, const Name4& res) {
  for (I8 i = first; i <= imtf.NATOM; ++i) {
    const I8 j = entry_of[static_cast<std::size_t>(i - first)];
    for (I8 x = irtf.RTEXCLEND[j - 1] + 1; x <= irtf.RTEXCLEND[j]; ++x) {
      const I8 a = lookup(crtf.RTEXCLNAME[x], first);
      if (a == NOT_FOUND) {
        outln(" %GENRES-ERR: atom in exclusion " + std::string(crtf.RTEXCLNAME[x].view()) +
              " is undefined in topology residue " + std::string(res.view()));
        continue;
      }
      if (!room(imtf.NNB, MAXNB, "MAXNB")) continue;
      imtf.inb[++imtf.NNB] = a;
    }
    // Written even when nothing was added, so an atom without exclusions gets an empty range.
    imtf.iblo[i] = imtf.NNB;
  }
}

}  // namespace

// Atoms must be added first, since the other steps resolve names against them. first is taken
// before NATOM grows and marks where this residue begins. An unknown residue leaves the store
// untouched.
void genres(const Name4& resname, const Name4& resid, const Name4& segid) {
  const I8 r = rt_find(resname, 0);
  if (r == 0) {
    outln(" %GENRES-ERR: residue " + std::string(resname.view()) +
          " not found in topology files. Add topology definition.");
    wrndie(-5, "GENRES", "missing topology definition for residue");
    return;
  }
  const I8 first = imtf.NATOM + 1;
  std::vector<I8> entry_of;
  add_atoms(r, resname, resid, segid, entry_of);
  add_bonds(r, first, resname);
  add_angles(r, first, resname);
  add_torsions(r, first, resname, false);
  add_torsions(r, first, resname, true);
  add_exclusions(first, entry_of, resname);
}

}  // namespace qvx
