// The TOPOlogy statement and the residue topology store it fills.
#include "engine/structure/rtf.hpp"

#include <string>

#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/entry_numbers.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/structure/rtwrit.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Reads a TOPOlogy statement into three global records: counts and end positions in irtf, masses
// and charges in rtf, names in crtf. A definition is written straight into the arrays behind the
// last stored entry, while its running positions stay in a local Def. At its END the automatic
// angles and dihedrals are added, and the new RTRESEND row and the raised NRTRS make it part of
// the store. A definition dropped before that point needs no undoing, because the next one starts
// at the same positions and overwrites it.
Irtf& irtf = zeroed_record<Irtf>();
Rtf& rtf = zeroed_record<Rtf>();
Crtf& crtf = zeroed_record<Crtf>();

// Resetting the two counts is enough to empty the store. Old entries remain in the arrays but lie
// beyond the counts, and row 0 of RTRESEND keeps its zeros, so the next definition starts at
// position 1 in each list.
void rtfini() {
  irtf.NRTTYPE = 0;
  irtf.NRTRS = 0;
}

// Scans upwards, so when a name was defined twice the earlier definition is found. read_definition
// reports such a duplicate but still stores it.
I8 rt_find(const Name4& name, I8 kind) {
  for (I8 r = 1; r <= irtf.NRTRS; ++r)
    if (irtf.RTRESKIND[r] == kind && crtf.RTRESNAME[r] == name) return r;
  return 0;
}

namespace {

// AUTOgenerate switches: they hold for the rest of one TOPOlogy statement.
bool auto_angles = false;
// Both switches are looked at when a definition ends, so a change affects the definitions that end
// after it and not those already stored.
bool auto_dihedrals = false;

// The definition being read. Entries are written at the running positions;
// the definition joins the store only at its END, so the store stays
// consistent when a definition is dropped or left unfinished.
struct Def {
  // Compared together with kind: a residue and a patch residue may share a name.
  Name4 name;
  I8 kind = 0;
  I8 start[6] = {};  // end positions of the previous definition
  I8 cur[6] = {};    // running end positions: atoms, bonds, angles, dihedrals, impropers, exclusions
  // Number of the current GROUp, counted from the start of this definition; atoms copy it and
  // finish_definition stores the last value.
  I8 group = 0;
  // Set by an atom whose mass was neither given nor found from its type; leads to one warning for
  // the whole definition.
  bool undef_mass = false;
  // False when the residue table is full. The definition is still read to its END so that the
  // command stream stays in step.
  bool keep = true;
  bool refused = false;  // held a number that is not finite: not stored
};

// A full store is fatal; when the report returns, the new entry is dropped
// rather than written over the last one.
bool room(I8 used, I8 cap, std::string_view capname, std::string_view routine = "RTFRDR") {
  // Positions count from 1 and the arrays have cap + 1 elements, so position cap is usable. With
  // MXRTA = 5000, used = 4999 admits entry 5000 and used = 5000 is refused.
  if (used < cap) return true;
  wrndie(-5, routine, "exceeded " + std::string(capname) + " (RTF) parameter --> recompile program");
  return false;
}

// The buffer carries no terminator: Name5 holds and compares exactly five bytes.
Name5 read_ref(std::string_view prompt) {
  char buf[5];
  nextst(prompt, buf, 5);
  Name5 n;
  std::memcpy(n.c, buf, 5);
  return n;
}

std::string refs_text(std::initializer_list<const Name5*> refs) {
  std::string s;
  bool first = true;
  for (const Name5* r : refs) {
    if (!first) s += ' ';
    s += r->view();
    first = false;
  }
  return s;
}

// A real that failed to read (the reader reported it; Inf and NaN are refused
// there) is not taken as 0: v keeps what it held. False when it was refused.
bool read_real(std::string_view prompt, R8& v) { return EntryNumbers().real(prompt, v); }

// A refused mass leaves the type as it was, or does not create it.
void read_mass() {
  Name4 type;
  nexta4("ATOM-TYPE=", type);
  for (I8 i = 1; i <= irtf.NRTTYPE; ++i) {
    // A type already known gets the new mass in place, so a repeated MASS makes no second entry.
    // Atoms read earlier keep the mass they copied.
    if (crtf.RTTYPENAME[i] == type) {
      read_real("ATOM-MASS=", rtf.RTTYPEMASS[i]);
      return;
    }
  }
  if (!room(irtf.NRTTYPE, MAXAT2, "MAXAT2")) return;
  R8 mass = 0.0;
  if (!read_real("ATOM-MASS=", mass)) return;
  // The count is raised after the mass was read successfully, so a refused number leaves no
  // half-filled type behind.
  I8 i = ++irtf.NRTTYPE;
  crtf.RTTYPENAME[i] = type;
  rtf.RTTYPEMASS[i] = mass;
}

// On a miss mass is left untouched, so the caller's undefined value survives.
bool type_mass(const Name4& type, R8& mass) {
  for (I8 i = 1; i <= irtf.NRTTYPE; ++i) {
    if (crtf.RTTYPENAME[i] == type) {
      mass = rtf.RTTYPEMASS[i];
      return true;
    }
  }
  return false;
}

// EXCLusion= ( name ... ): names of the atom entry j (0: read and dropped).
void read_exclusions(Def& d, I8 j) {
  nextass("EXCLusion=");
  // Without the parenthesis the word is handed back, so that the ATOM block can interpret it as
  // its next keyword.
  if (!wdis("(")) {
    outln(" %EXCL-ERR: \"(\" expected");
    savewd();
    return;
  }
  for (;;) {
    nextwd("EXCLusions:");
    // End of input must also leave the loop, since a list without its closing parenthesis would
    // otherwise never end.
    if (wdis(")") || lcomnd.qeof) return;
    // Names that cannot be stored are still consumed up to the closing parenthesis.
    if (j == 0 || !room(d.cur[RE_EXCL], MXRTX, "MXRTX")) continue;
    crtf.RTEXCLNAME[++d.cur[RE_EXCL]].set(curwd().substr(0, 5));
    // The end moves with each stored name, so the names of atom j run from RTEXCLEND[j-1] + 1 to
    // RTEXCLEND[j], and a second EXCLusion clause for the same atom extends the range.
    irtf.RTEXCLEND[j] = d.cur[RE_EXCL];
  }
}

void read_atom(Def& d, const Name4& act) {
  Name5 name = read_ref("ATOM-iupac-name=");
  // The search starts behind the previous definition's last atom, so equal names in different
  // residues are no duplicates. A duplicate is reported and still stored.
  for (I8 j = d.start[RE_ATOM] + 1; j <= d.cur[RE_ATOM]; ++j)
    if (crtf.RTATOMNAME[j] == name) outln(" %RTFIO-ERR: Duplicate atom name " + std::string(name.view()));
  // Tested before the block is read, but acted on after it: an atom that does not fit still has
  // its whole block consumed.
  const bool stored = room(d.cur[RE_ATOM], MXRTA, "MXRTA");
  // Atoms of a residue that come before any GROUp belong to group 1. In a patch residue they keep
  // group 0, which the writer shows by leaving out the GROUp line.
  if (d.kind == 0 && d.group == 0) d.group = 1;
  Name4 type;
  // A MODIfy atom without CHARge keeps the undefined value, which distinguishes "not given" from a
  // charge of 0. With the other actions a missing charge is 0.
  R8 charge = act == Name4("MODI") ? RT_UNDEF : 0.0;
  R8 mass = RT_UNDEF;
  I8 j = 0;
  if (stored) {
    // The position is claimed before the block because read_exclusions needs j. Setting the end to
    // the current exclusion count gives the atom an empty range and replaces whatever a dropped
    // definition left there.
    j = ++d.cur[RE_ATOM];
    irtf.RTEXCLEND[j] = d.cur[RE_EXCL];
  }
  run_bare_block("ATOM>", [&] {
    if (wd4("TYPE")) {
      nexta4("ATOM-TYPE=", type);
    } else if (wd4("CHAR")) {
      // One refused number condemns the whole definition, but reading goes on to its END.
      if (!read_real("CHARge=", charge)) d.refused = true;
    } else if (wd4("MASS")) {
      if (!read_real("MASS=", mass)) d.refused = true;
    } else if (wd4("EXCL")) {
      read_exclusions(d, j);
    } else {
      return false;
    }
    return true;
  });
  // A mass given explicitly wins over the type's. An entry with an action such as MODI and no TYPE
  // is not looked up, so its mass stays undefined without a warning.
  if (!rt_defined(mass) && (act == Name4("    ") || type.len() > 0)) {
    if (!type_mass(type, mass)) d.undef_mass = true;
  }
  if (!stored) return;
  crtf.RTATOMNAME[j] = name;
  crtf.RTATOMACT[j] = act;
  crtf.RTATOMTYPE[j] = type;
  irtf.RTGROUP[j] = d.group;
  rtf.RTMASS[j] = mass;
  rtf.RTCHARGE[j] = charge;
}

void read_bond(Def& d, const Name4& act) {
  Name5 a = read_ref("BOND-I="), b = read_ref("BOND-J=");
  // Tested after both names were read, so an ignored bond leaves nothing unread. All five
  // characters count: the same atom name behind two different prefixes is not a self bond.
  if (a == b) {
    outln(" %RTFRDR-ERR: self bond " + refs_text({&a, &b}) + " ignored");
    return;
  }
  if (!room(d.cur[RE_BOND], MXRTB, "MXRTB")) return;
  I8 k = ++d.cur[RE_BOND];
  crtf.RTBONDACT[k] = act;
  crtf.RTBONDI[k] = a;
  crtf.RTBONDJ[k] = b;
}

void read_angle(Def& d, const Name4& act) {
  Name5 a = read_ref("ANGLE-I="), b = read_ref("ANGLE-J="), c = read_ref("ANGLE-K=");
  // All three pairs are compared, so an angle whose two outer atoms coincide is refused as well.
  if (a == b || a == c || b == c) {
    outln(" %RTFRDR-ERR: self angle " + refs_text({&a, &b, &c}) + " ignored");
    return;
  }
  if (!room(d.cur[RE_ANGL], MXRTT, "MXRTT")) return;
  I8 k = ++d.cur[RE_ANGL];
  crtf.RTANGLACT[k] = act;
  crtf.RTANGLI[k] = a;
  crtf.RTANGLJ[k] = b;
  crtf.RTANGLK[k] = c;
}

// DIHEdral and IMPRoper: four references and an optional multiplicity, which
// is read before the self test so that a dropped entry still consumes it.
void read_torsion(Def& d, const Name4& act, bool improper) {
  const char* p = improper ? "IMPRoper-" : "DIHEdral-";
  Name5 a = read_ref(std::string(p) + "I="), b = read_ref(std::string(p) + "J="),
        c = read_ref(std::string(p) + "K="), e = read_ref(std::string(p) + "L=");
  // Without MULTiplity one entry is stored. The multiplicity is kept as repeated entries:
  // MULTiplity=3 stores three identical ones and 0 stores none.
  I8 mult = 1;
  // Reads one word ahead to look for MULTiplity; any other word is handed back for the
  // definition's block.
  nextwd("RESIDUE>");
  if (wd4("MULT"))
    nexti("MULTiplity=", mult);
  else
    savewd();
  if (a == b || a == c || a == e || b == c || b == e || c == e) {
    outln(std::string(improper ? " %RTFRDR-ERR: self improper" : " %RTFRDR-ERR: self dihedral ") +
          refs_text({&a, &b, &c, &e}) + " ignored");
    return;
  }
  // Room is tested for each copy, so when the list fills up the copies already stored remain.
  for (I8 m = 0; m < mult; ++m) {
    if (improper) {
      if (!room(d.cur[RE_IMPR], MXRTI, "MXRTI")) return;
      I8 k = ++d.cur[RE_IMPR];
      crtf.RTIMPRACT[k] = act;
      crtf.RTIMPRI[k] = a;
      crtf.RTIMPRJ[k] = b;
      crtf.RTIMPRK[k] = c;
      crtf.RTIMPRL[k] = e;
    } else {
      if (!room(d.cur[RE_DIHE], MXRTP, "MXRTP")) return;
      I8 k = ++d.cur[RE_DIHE];
      crtf.RTDIHEACT[k] = act;
      crtf.RTDIHEI[k] = a;
      crtf.RTDIHEJ[k] = b;
      crtf.RTDIHEK[k] = c;
      crtf.RTDIHEL[k] = e;
    }
  }
}

void finish_definition(Def& d) {
  // Leaves before RTRESEND and NRTRS are touched, so the entries written so far are not part of
  // the store.
  if (d.refused) {
    outln(" %RTFRDR-ERR: (P-)RESIdue " + std::string(d.name.view()) + " not stored");
    return;
  }
  if (auto_angles) {
    // autoan works with counts and Def with end positions, hence the conversion both ways. With
    // start 10 and cur 12, n goes in as 2; if it comes back as 5, the new end is 15.
    I8 n = d.cur[RE_ANGL] - d.start[RE_ANGL];
    autoan(d.cur[RE_BOND] - d.start[RE_BOND], d.start[RE_BOND], n, d.start[RE_ANGL]);
    d.cur[RE_ANGL] = d.start[RE_ANGL] + n;
  }
  if (auto_dihedrals) {
    I8 n = d.cur[RE_DIHE] - d.start[RE_DIHE];
    autodi(d.cur[RE_BOND] - d.start[RE_BOND], d.start[RE_BOND], n, d.start[RE_DIHE]);
    d.cur[RE_DIHE] = d.start[RE_DIHE] + n;
  }
  // Must follow the generation above, which moves the angle and dihedral ends that are copied
  // here. The new row is also where the next definition starts.
  if (d.keep) {
    I8 r = ++irtf.NRTRS;
    for (int k = 0; k < 6; ++k) irtf.RTRESEND[r][k] = d.cur[k];
    // Donors and acceptors are read but not stored, so their ends are zero.
    irtf.RTRESEND[r][RE_DONO] = 0;
    irtf.RTRESEND[r][RE_ACCE] = 0;
    // Unlike the list columns this one is not cumulative: it holds the group count of this
    // definition alone.
    irtf.RTRESEND[r][RE_NGRP] = d.group;
    irtf.RTRESKIND[r] = d.kind;
    crtf.RTRESNAME[r] = d.name;
  }
  if (d.undef_mass) {
    outln(" %RTFIO-warning: undefined masses in residue " + std::string(d.name.view()));
    wrndie(5, "RTFIO", "there are undefined masses.");
  }
}

void read_definition(I8 kind) {
  Def d;
  d.kind = kind;
  nexta4("NAME=", d.name);
  for (I8 r = 1; r <= irtf.NRTRS; ++r)
    if (irtf.RTRESKIND[r] == kind && crtf.RTRESNAME[r] == d.name)
      outln(" %RTFRDR-ERR: duplicate (P-)RESIdue name " + std::string(d.name.view()));
  d.keep = room(irtf.NRTRS, MXRTRS, "MXRTRS");
  // Starts from the ends of the last stored definition, or from the zero row when the store is
  // empty. Positions used by a dropped definition are thereby reused.
  for (int k = 0; k < 6; ++k) d.start[k] = d.cur[k] = irtf.RTRESEND[irtf.NRTRS][k];
  // In a patch residue an entry without an action word counts as ADD; in a residue it has a blank
  // action.
  const Name4 plain(kind == 1 ? "ADD " : "    ");
  run_bare_block("RESIDUE>", [&] {
    // The action is set afresh for each entry, so a prefix applies to the one entry that follows
    // it.
    Name4 act = plain;
    bool prefix = true;
    if (wd4("OMIT"))
      act.set("OMIT");
    else if (kind == 1 && wdis("ADD"))
      act.set("ADD ");
    else if (kind == 1 && wd4("DELE"))
      act.set("DELE");
    else if (kind == 1 && wd4("MODI"))
      act.set("MODI");
    else
      prefix = false;
    // An action word has been used up, so the keyword it belongs to must be fetched before the
    // tests below.
    if (prefix) nextwd("RESIdue>");
    if (wd4("GROU")) {
      ++d.group;
    } else if (wd4("ATOM")) {
      read_atom(d, act);
    } else if (wd4("BOND")) {
      read_bond(d, act);
    } else if (wd4("ANGL")) {
      read_angle(d, act);
    } else if (wd4("DIHE")) {
      read_torsion(d, act, false);
    } else if (wd4("IMPR")) {
      read_torsion(d, act, true);
    } else if (wd4("DONO")) {
      // The two names are read to keep the command stream in step and then discarded.
      std::string s;
      nextst("DONOr-hydrogen=", s);
      nextst("DONOr-atom=", s);
    } else if (wd4("ACCE")) {
      std::string s;
      nextst("ACCEptor-atom=", s);
      nextst("ANTEcedent-atom=", s);
    } else {
      return false;
    }
    return true;
  });
  finish_definition(d);
}

void read_autogenerate() {
  run_bare_block("AUTOGENERATE>", [&] {
    if (wd4("ANGL"))
      nextlo("ANGLe=", auto_angles);
    else if (wd4("DIHE"))
      nextlo("DIHEdral=", auto_dihedrals);
    else
      return false;
    return true;
  });
}

}  // namespace

void rtfrdr() {
  // The store itself is not cleared here: definitions are added to those of earlier TOPOlogy
  // statements unless RESEt is given.
  auto_angles = false;
  auto_dihedrals = false;
  run_block("RTFRDR>", [&] {
    if (wd4("HELP")) {
      qvxhelp("qvx-topology");
    } else if (wd4("RESE")) {
      // Empties the store but leaves the AUTOgenerate switches as they are.
      rtfini();
    } else if (wdis("?")) {
      rtwrit("OUTPUT");
    } else if (wd4("MASS")) {
      read_mass();
    } else if (wd4("RESI")) {
      read_definition(0);
    } else if (wd4("PRES")) {
      read_definition(1);
    } else if (wd4("AUTO")) {
      read_autogenerate();
    } else {
      return false;
    }
    return true;
  });
}

// ---- automatic angles and dihedrals ----------------------------------------------------

namespace {

// OMIT on an angle or dihedral keeps that entry from being generated: it counts as given while the
// generators search, and compact then removes it. DELE on a bond takes the bond out of the
// generation.
bool is_omit(const Name4& a) { return a == Name4("OMIT"); }
bool is_dele(const Name4& a) { return a == Name4("DELE"); }

// The first atom that the two bonds share decides the orientation: returns
// false when they share none; otherwise (outer of a, shared, outer of b).
bool join(const Name5& a1, const Name5& a2, const Name5& b1, const Name5& b2, Name5& p, Name5& q, Name5& r) {
  // For bonds CA-N and CA-C the first test holds, giving N, CA, C.
  if (a1 == b1) { p = a2; q = a1; r = b2; }
  else if (a1 == b2) { p = a2; q = a1; r = b1; }
  else if (a2 == b1) { p = a1; q = a2; r = b2; }
  else if (a2 == b2) { p = a1; q = a2; r = b1; }
  else return false;
  return true;
}

// Drops the OMIT entries of the definition's list, keeping the order.
template <class Move>
I8 compact(I8 first0, I8 count, const Name4* act, Move move) {
  // Works in place because the write position w never passes the read position k. With first0 = 10
  // and entry 12 marked OMIT among 11 to 13, entry 13 moves to 12 and the result is 2.
  I8 w = first0;
  for (I8 k = first0 + 1; k <= first0 + count; ++k) {
    if (is_omit(act[k])) continue;
    if (++w != k) move(w, k);
  }
  return w - first0;
}

}  // namespace

void autoan(I8 nbond, I8 bond0, I8& count, I8 first0) {
  // The number of entries given by hand is frozen here, because count grows below while
  // given_match must search the given ones alone.
  const I8 given = count;
  auto given_match = [&](const Name5& i, const Name5& j, const Name5& k) {
    for (I8 t = first0 + 1; t <= first0 + given; ++t) {
      if (!(crtf.RTANGLJ[t] == j)) continue;
      // The middle atom must agree; the outer two may stand in either order, as both describe the
      // same angle.
      if ((crtf.RTANGLI[t] == i && crtf.RTANGLK[t] == k) || (crtf.RTANGLI[t] == k && crtf.RTANGLK[t] == i))
        return true;
    }
    return false;
  };
  // The inner loop starts after bj, so each pair of bonds is looked at once and an angle does not
  // appear again with its ends swapped.
  for (I8 bj = bond0 + 1; bj <= bond0 + nbond; ++bj) {
    if (is_dele(crtf.RTBONDACT[bj])) continue;
    for (I8 bk = bj + 1; bk <= bond0 + nbond; ++bk) {
      if (is_dele(crtf.RTBONDACT[bk])) continue;
      Name5 i, j, k;
      if (!join(crtf.RTBONDI[bj], crtf.RTBONDJ[bj], crtf.RTBONDI[bk], crtf.RTBONDJ[bk], i, j, k)) continue;
      if (given_match(i, j, k)) continue;
      // The limit applies to the position in the whole list, hence first0 + count rather than the
      // count of this definition.
      if (!room(first0 + count, MXRTT, "MXRTT", "AUTOAN")) continue;
      I8 t = first0 + ++count;
      crtf.RTANGLACT[t].set("    ");
      crtf.RTANGLI[t] = i;
      crtf.RTANGLJ[t] = j;
      crtf.RTANGLK[t] = k;
    }
  }
  // OMIT entries may go only now, since given_match needed them throughout the generation.
  count = compact(first0, count, crtf.RTANGLACT, [](I8 w, I8 k) {
    crtf.RTANGLACT[w] = crtf.RTANGLACT[k];
    crtf.RTANGLI[w] = crtf.RTANGLI[k];
    crtf.RTANGLJ[w] = crtf.RTANGLJ[k];
    crtf.RTANGLK[w] = crtf.RTANGLK[k];
  });
}

void autodi(I8 nbond, I8 bond0, I8& count, I8 first0) {
  const I8 given = count;
  auto given_match = [&](const Name5& a, const Name5& b, const Name5& c, const Name5& e) {
    for (I8 t = first0 + 1; t <= first0 + given; ++t) {
      const Name5 &i = crtf.RTDIHEI[t], &j = crtf.RTDIHEJ[t], &k = crtf.RTDIHEK[t], &l = crtf.RTDIHEL[t];
      // A dihedral read backwards is the same dihedral, so a given D-C-B-A also blocks A-B-C-D.
      if ((i == a && j == b && k == c && l == e) || (i == e && j == c && k == b && l == a)) return true;
    }
    return false;
  };
  const I8 last = bond0 + nbond;
  // Bond bj is taken as the middle of the chain, bk as the bond at one end and bm as the bond at
  // the other. For bonds A-B, B-C, C-D in this order, bj = B-C and bk = A-B give p1 = A, p2 = B,
  // p3 = C, and bm = C-D supplies p4 = D.
  for (I8 bj = bond0 + 1; bj <= last; ++bj) {
    if (is_dele(crtf.RTBONDACT[bj])) continue;
    const Name5 &a1 = crtf.RTBONDI[bj], &a2 = crtf.RTBONDJ[bj];
    // Runs over all bonds, not just those after bj, because an end bond may stand before the
    // middle one in the list.
    for (I8 bk = bond0 + 1; bk <= last; ++bk) {
      if (bk == bj || is_dele(crtf.RTBONDACT[bk])) continue;
      const Name5 &b1 = crtf.RTBONDI[bk], &b2 = crtf.RTBONDJ[bk];
      // The chain (P1, P2, P3) runs from bk's outer atom across the middle bond.
      Name5 p1, p2, p3;
      if (a1 == b1) { p1 = b2; p2 = a1; p3 = a2; }
      else if (a1 == b2) { p1 = b1; p2 = a1; p3 = a2; }
      else if (a2 == b1) { p1 = b2; p2 = a2; p3 = a1; }
      else if (a2 == b2) { p1 = b1; p2 = a2; p3 = a1; }
      else continue;
      // Starting after bk visits each pair of end bonds once; otherwise the chain would be built a
      // second time from its other end.
      for (I8 bm = bk + 1; bm <= last; ++bm) {
        if (bm == bj || is_dele(crtf.RTBONDACT[bm])) continue;
        Name5 p4;
        if (p3 == crtf.RTBONDI[bm]) p4 = crtf.RTBONDJ[bm];
        else if (p3 == crtf.RTBONDJ[bm]) p4 = crtf.RTBONDI[bm];
        else continue;
        if (given_match(p1, p2, p3, p4)) continue;
        if (!room(first0 + count, MXRTP, "MXRTP", "AUTOAN")) continue;
        I8 t = first0 + ++count;
        crtf.RTDIHEACT[t].set("    ");
        crtf.RTDIHEI[t] = p1;
        crtf.RTDIHEJ[t] = p2;
        crtf.RTDIHEK[t] = p3;
        crtf.RTDIHEL[t] = p4;
      }
    }
  }
  count = compact(first0, count, crtf.RTDIHEACT, [](I8 w, I8 k) {
    crtf.RTDIHEACT[w] = crtf.RTDIHEACT[k];
    crtf.RTDIHEI[w] = crtf.RTDIHEI[k];
    crtf.RTDIHEJ[w] = crtf.RTDIHEJ[k];
    crtf.RTDIHEK[w] = crtf.RTDIHEK[k];
    crtf.RTDIHEL[w] = crtf.RTDIHEL[k];
  });
}

// Touches the switches alone; the stored types and definitions stay.
void rtf_reset() {
  auto_angles = false;
  auto_dihedrals = false;
}

}  // namespace qvx
