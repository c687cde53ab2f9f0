// NCS restraint groups: equivalence sets of atoms kept similar by an energy
// term that pulls every copy, superimposed on the first, toward the average.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/arrays.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/miscom.hpp"
#include "engine/core/readers.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scratc.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/ncs.hpp"
#include "engine/energy/records.hpp"
#include "engine/structure/store.hpp"
#include "engine/structure/superpose.hpp"

namespace qvx {

namespace {

const R8 kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

bool known(I8 i) { return initia(i, coord.X, coord.Y, coord.Z); }

// Atom i (1-based) of set k of a group's table.
I8 atom_of(const I8* table, I8 m, I8 k, I8 i) { return table[(k - 1) * m + (i - 1)]; }

// Selected atoms without coordinates are dropped from the flags.
void drop_unknown(I8* flags, I8& count) {
  I8 removed = 0;
  for (I8 i = 1; i <= imtf.NATOM; ++i)
    if (flags[i - 1] == 1 && !known(i)) {
      flags[i - 1] = 0;
      ++removed;
    }
  if (removed == 0) return;
  count -= removed;
  outln(" NCS-WRN: Unknown atoms present in equivalence selection.");
  outln(" NCS-WRN: These atoms have been de-seleced.");
  outln(" NCS-WRN" + fI(count, 7) + " atoms have now been selected out of" + fI(imtf.NATOM, 7));
}

std::string name4(const Name4& n) { return std::string(n.view()); }

// Checks set k (list of c atoms) against set 1 of group g (collected in
// table); true when it may join the group.
bool check_set(I8 g, I8 k, const I8* list, I8 c, const I8* table) {
  const I8 m = ncs2.NCSNAT[g];
  bool bad = false;
  if (c == 0)
    outln(" %NCS-WRN: Zero atoms in equivalence selection:  empty equivalence set " + fI(k, 6) + " in group " +
          fI(g, 6));
  if (c != m) {
    outln(" %NCS-ERR: For NCS group " + fI(g, 2) + " number of atoms does not match:");
    outln(" # atoms in equivalence set " + fI(k, 2) + " = " + fI(c, 6) + " # atoms in equivalence set 1 = " +
          fI(m, 6) + " !!!");
    bad = true;
  } else if (imtf.NATOM < c * k) {
    outln(" %NCS-ERR: Too many equivalence specified: ");
    outln(" number of equiv. (" + fI(k, 6) + ") x  number of unique atoms (" + fI(c, 6) +
          ") > number of atoms in molecule");
    bad = true;
  }
  for (I8 i = 1; i <= std::min(c, m); ++i) {
    const I8 a = list[i - 1], r = table[i - 1];
    const std::string head = " %NCS-ERR: For NCS group " + fI(g, 2) + ", equivalence set " + fI(k, 2) + ", atom " +
                             fI(i, 5) + " :";
    if (!(cmtf.RESNAME[a] == cmtf.RESNAME[r])) {
      outln(head);
      outln(" RES = " + name4(cmtf.RESNAME[a]) + ", while RES from set 1 = " + name4(cmtf.RESNAME[r]));
      bad = true;
    } else if (!(cmtf.NAME[a] == cmtf.NAME[r])) {
      outln(head);
      outln(" TYPE = " + name4(cmtf.NAME[a]) + ", while TYPE from set 1 = " + name4(cmtf.NAME[r]));
      bad = true;
    }
  }
  return !bad;
}

// One EQUIvalence of group g: the selection becomes set k, appended to the
// collected list (n entries so far) when it matches set 1.
void equivalence(I8 g, I8* work1, I8* work2, I8& n) {
  const I8 k = ++ncs2.NCSNEQ[g];
  I8 c = 0;
  selcta(work1, c, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  drop_unknown(work1, c);
  makind(work1, imtf.NATOM, c);
  if (k == 1) {
    ncs2.NCSNAT[g] = c;
    lcomnd.qerror = false;
  } else if (!check_set(g, k, work1, c, work2)) {
    lcomnd.qerror = true;
    wrndie(-1, "NCS-restraints", "Improperly defined non-crystallographic symmetry");
    // A faulty set is not kept (the run goes on only with ABORT=OFF): the
    // table holds whole sets of valid atoms, and a later sound set still joins.
    --ncs2.NCSNEQ[g];
    return;
  }
  for (I8 i = 0; i < ncs2.NCSNAT[g]; ++i) work2[n++] = work1[i];
}

void group_block(I8* work1, I8* work2) {
  ncs3.NCSRDEF = true;
  if (ncs2.NCSNGR >= MAXNGR) {
    wrndie(-5, "NCS-restraints", "MAXNGR (max. no. of NCS groups) exceeded");
    consume_block("NCS-restraints-group>");  // the table is full: the new group is refused
    return;
  }
  const I8 g = ++ncs2.NCSNGR;
  ncs2.NCSNEQ[g] = 0;
  ncs2.NCSNAT[g] = 0;
  ncs1.NCSWEIGHT[g] = 300.0;
  ncs1.NCSSIGB[g] = 2.0;
  I8 n = 0;
  const std::string_view prompt = "NCS-restraints-group>";
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-ncs-restraints-group");
    else if (wd4("EQUI")) equivalence(g, work1, work2, n);
    else if (wd4("WEIG")) nextf("WEIGht-ncs=", ncs1.NCSWEIGHT[g]);
    else if (wd4("SIGB")) nextf("SIGB-ncs=", ncs1.NCSSIGB[g]);
    else return false;
    return true;
  });
  if (n == 0) {
    --ncs2.NCSNGR;
    return;
  }
  ncs2.NCSTABSIZ[g] = ncs2.NCSNEQ[g] * ncs2.NCSNAT[g];
  ncs2.NCSTAB[g] = allhp(integ4(ncs2.NCSTABSIZ[g]));
  copyi4(work2, hp<I8>(ncs2.NCSTAB[g]), ncs2.NCSTABSIZ[g]);
}

void list_groups() {
  if (ncs2.NCSNGR == 0) {
    outln(" No NCS equivalences are defined!!!");
    return;
  }
  outln(" NOTE: The first EQUIvalence set defined in a GROUp is taken as the reference!");
  for (I8 g = 1; g <= ncs2.NCSNGR; ++g) princs(g);
  for (I8 g = 1; g <= ncs2.NCSNGR; ++g) {
    outln("");
    outln(" NCS GROUP NO. " + fI(g, 2) + ":");
    outln(" Effective force constant for NCS positional restraints =" + fF(ncs1.NCSWEIGHT[g], 10, 2) +
          " Kcal/mol-A**2");
    outln(" Target deviation of NCS related B factors from average = " + fF(ncs1.NCSSIGB[g], 8, 3) + " A**2");
    outln("");
  }
}

// Work space of one group: arrays of m + 1 reals (index 1..m), count of them.
struct Work {
  I8 p = 0, size = 0, m = 0;
  Work(I8 atoms, I8 count) : size(ireal8((atoms + 1) * count)), m(atoms) { p = allhp(size); }
  ~Work() { frehp(p, size); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  R8* array(I8 j) const { return hp<R8>(p) + j * (m + 1); }
};

void copy_set(const I8* table, I8 m, I8 k, R8* x, R8* y, R8* z) {
  for (I8 i = 1; i <= m; ++i) {
    const I8 a = atom_of(table, m, k, i);
    x[i] = coord.X[a], y[i] = coord.Y[a], z[i] = coord.Z[a];
  }
}

bool group_known(const I8* table, I8 size) {
  for (I8 e = 0; e < size; ++e)
    if (!known(table[e])) return false;
  return true;
}

// Energy and gradient of one group of nset sets of m atoms, weight w.
void enenc2(R8& e, const I8* table, I8 nset, I8 m, const Work& wk, R8 w) {
  // Arrays 0..2: set 1, then 3 per set k >= 2 (fitted positions); 3 nset + 3: the average.
  std::vector<R8> rot(static_cast<std::size_t>(9 * (nset + 1)), 0.0);
  auto px = [&](I8 k, int c) { return wk.array(3 * (k - 1) + c); };
  copy_set(table, m, 1, px(1, 0), px(1, 1), px(1, 2));
  std::copy(kIdentity, kIdentity + 9, rot.begin() + 9);
  for (I8 k = 2; k <= nset; ++k) {
    copy_set(table, m, k, px(k, 0), px(k, 1), px(k, 2));
    rotate(px(1, 0), px(1, 1), px(1, 2), m, px(k, 0), px(k, 1), px(k, 2), rot.data() + 9 * k, false, 0, 0);
  }
  R8* ax = wk.array(3 * nset);
  R8* ay = wk.array(3 * nset + 1);
  R8* az = wk.array(3 * nset + 2);
  for (I8 i = 1; i <= m; ++i) {
    ax[i] = ay[i] = az[i] = 0.0;
    for (I8 k = 1; k <= nset; ++k) ax[i] += px(k, 0)[i], ay[i] += px(k, 1)[i], az[i] += px(k, 2)[i];
    ax[i] /= static_cast<R8>(nset), ay[i] /= static_cast<R8>(nset), az[i] /= static_cast<R8>(nset);
  }
  for (I8 k = 1; k <= nset; ++k) {
    const R8* u = rot.data() + 9 * k;
    for (I8 i = 1; i <= m; ++i) {
      const R8 d[3] = {px(k, 0)[i] - ax[i], px(k, 1)[i] - ay[i], px(k, 2)[i] - az[i]};
      e += w * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // Gradient back in the frame of the set's own atoms: 2 w U^T d.
      const I8 a = atom_of(table, m, k, i);
      deriv.DX[a] += 2.0 * w * (u[0] * d[0] + u[1] * d[1] + u[2] * d[2]);
      deriv.DY[a] += 2.0 * w * (u[3] * d[0] + u[4] * d[1] + u[5] * d[2]);
      deriv.DZ[a] += 2.0 * w * (u[6] * d[0] + u[7] * d[1] + u[8] * d[2]);
    }
  }
}

}  // namespace

void ncsinr() {
  ncs3.NCSRDEF = false;
  ncs2.NCSNGR = 0;
  for (I8 g = 0; g <= MAXNGR; ++g) ncs2.NCSTAB[g] = ncs2.NCSTABSIZ[g] = 0;
}

void ncsfin() {
  for (I8 g = 1; g <= MAXNGR; ++g) {
    if (ncs2.NCSTAB[g] != 0) frehp(ncs2.NCSTAB[g], integ4(ncs2.NCSTABSIZ[g]));
    ncs2.NCSTABSIZ[g] = 0;
  }
}

bool ncs_has_groups() { return ncs2.NCSTAB[1] != 0; }

void resncs(I8* work1, I8* work2) {
  const std::string_view prompt = "NCS-restraints>";
  run_block(prompt, [&] {
    if (wd4("HELP")) qvxhelp("qvx-ncs-restraints");
    else if (wd4("INIT")) {
      ncsfin();
      ncsinr();
    } else if (wd4("GROU")) group_block(work1, work2);
    else if (wdis("?")) list_groups();
    else return false;
    return true;
  });
}

void princs(I8 g) {
  const I8 nset = ncs2.NCSNEQ[g], m = ncs2.NCSNAT[g];
  const I8* table = hp<I8>(ncs2.NCSTAB[g]);
  outln(" NCS group " + fI(g, 2) + " has " + fI(nset, 2) + " sets of equivalent atoms:");
  const Work wk(m, 6);
  copy_set(table, m, 1, wk.array(0), wk.array(1), wk.array(2));
  const std::string gs = fI(g, 0);
  opsdcl("ROT_" + gs, kIdentity, 0.0, 0.0, 0.0, 0.0, 1);
  opsdcl("ROTINV_" + gs, kIdentity, 0.0, 0.0, 0.0, 0.0, 1);
  for (I8 k = 2; k <= nset; ++k) {
    outln("");
    outln("");
    outln("  Equivalence set " + fI(k, 2) + " :");
    outln("");
    copy_set(table, m, k, wk.array(3), wk.array(4), wk.array(5));
    R8 u[9];
    rotate(wk.array(0), wk.array(1), wk.array(2), m, wk.array(3), wk.array(4), wk.array(5), u, true, g, k);
  }
}

void enencs(R8& e) {
  e = 0.0;
  for (I8 g = 1; g <= ncs2.NCSNGR; ++g) {
    const I8 nset = ncs2.NCSNEQ[g], m = ncs2.NCSNAT[g];
    if (ncs2.NCSTAB[g] == 0 || m == 0) continue;
    const I8* table = hp<I8>(ncs2.NCSTAB[g]);
    // A fit through unknown positions would pull atoms toward 9999: such a
    // group is left out until its coordinates are known again.
    if (!group_known(table, ncs2.NCSTABSIZ[g])) {
      outln(" %NCS-ERR: NCS group " + fI(g, 2) + " has atoms with unknown coordinates; its restraints are skipped");
      continue;
    }
    const Work wk(m, 3 * nset + 3);
    enenc2(e, table, nset, m, wk, ncs1.NCSWEIGHT[g]);
  }
}

}  // namespace qvx
