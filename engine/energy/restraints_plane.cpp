// Planarity restraints: groups of atoms held in their own least-squares plane.
#include <algorithm>
#include <string>

#include "engine/core/eigen.hpp"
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
#include "engine/core/symbols.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/energy/energy.hpp"
#include "engine/energy/restraints.hpp"
#include "engine/energy/terms.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

// Holds groups of atoms flat by penalising their squared distances from their own best plane. The
// PLANe block collects a selection and weight per group and stores the atom numbers on the heap;
// the energy routine later walks the groups and adds each one's gradient. Groups occupy slots 1 to
// NPLNGRP without gaps, and slot 0 is unused. The tables must be set up by plninr before use, and
// plnfin must run before plninr clears them again, or the heap blocks can no longer be reached.
Pln1 pln1;
Pln2 pln2;

namespace {

// Used when a group gives no WEIGht.
constexpr R8 DEFAULT_WEIGHT = 300.0;

void free_groups() {
  // Walks every slot, not just those up to NPLNGRP, and goes by the handle alone.
  for (I8 g = 1; g <= MAXPGR; ++g) {
    if (pln2.PLNLIST[g] != 0) frehp(pln2.PLNLIST[g], integ4(pln2.PLNSIZE[g]));
    pln2.PLNSIZE[g] = 0;
  }
}

void plane_query() {
  if (pln2.NPLNGRP == 0) {
    outln(" No PLANe groups are defined!!!");
    return;
  }
  for (I8 g = 1; g <= pln2.NPLNGRP; ++g) {
    outln("");
    outln(" PLANe GROUP NO. " + fI(g, 4) + ":");
    outln(" Number of atoms = " + fI(pln2.PLNNATOM[g], 6));
    outln(" Effective force constant for PLANe positional restraints =" + fF(pln1.PLNWEIGHT[g], 10, 2) +
          " Kcal/mol-A**2");
    outln("");
  }
}

// The group's selected atoms go into list, in increasing atom order.
void group_selection(I8* flags, I8* list, I8& n) {
  const I8 natom = imtf.NATOM;
  std::fill_n(flags, natom, I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  // Starting again from 0 makes a second SELEction in the same group replace the first.
  n = 0;
  for (I8 i = 1; i <= natom; ++i)
    if (flags[i - 1] == 1) list[n++] = i;
}

void store_group(I8 g, const I8* list, I8 n) {
  // Three atoms always lie in one plane, so a smaller group could never be out of plane.
  if (n <= 3) {
    wrndie(-1, "PLANe", "Fewer than 4 atoms selected!");
    // Gives back the number that group_block has just taken; otherwise enepln would visit a group
    // without a list.
    --pln2.NPLNGRP;
    return;
  }
  pln2.PLNLIST[g] = allhp(integ4(n));
  pln2.PLNSIZE[g] = n;
  pln2.PLNNATOM[g] = n;
  std::copy_n(list, n, hp<I8>(pln2.PLNLIST[g]));
}

void group_block(I8* flags, I8* list) {
  // A full table takes no further group: the new one is read and dropped,
  // so the groups already defined stay intact.
  const bool room = pln2.NPLNGRP < MAXPGR;
  if (!room) wrndie(-5, "PLANe", "MAXPGR (max. no. of PLANe groups) exceeded");
  R8 weight = DEFAULT_WEIGHT;
  // A group without a selection keeps n at 0 and is turned down by store_group.
  I8 n = 0;
  constexpr std::string_view P = "PLANe-GROUp>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-restraints-plane-group");
    else if (wd4("SELE")) group_selection(flags, list, n);
    else if (wd4("WEIG")) nextf("WEIGht=", weight);
    else return false;
    return true;
  });
  if (!room) return;
  // The room test above keeps g at MAXPGR or below, the last slot of the tables.
  const I8 g = ++pln2.NPLNGRP;
  pln2.PLNNATOM[g] = 0;
  pln1.PLNWEIGHT[g] = weight;
  store_group(g, list, n);
}

void respln(I8* flags, I8* list) {
  constexpr std::string_view P = "PLANe>";
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-restraints-plane");
    else if (wd4("INIT")) {
      plnfin();
      plninr();
    } else if (wd4("GROU")) group_block(flags, list);
    else if (wdis("?")) plane_query();
    else return false;
    return true;
  });
}

}  // namespace

void plnpar() {
  // Two buffers, because the list is filled while the flags are still being read.
  AtomWork flags, list;
  respln(flags.data(), list.data());
}

void plninr() {
  pln2.NPLNGRP = 0;
  std::fill_n(pln2.PLNLIST, MAXPGR + 1, I8{0});
  std::fill_n(pln2.PLNSIZE, MAXPGR + 1, I8{0});
}

void plnfin() { free_groups(); }

// Groups fill the slots from 1 upwards, so the first handle speaks for all of them.
bool pln_has_groups() { return pln2.PLNLIST[1] != 0; }

// Finds the plane through the centroid whose normal is the eigenvector of the smallest eigenvalue
// of the scatter matrix. That eigenvalue is the sum of squared distances from the plane.
void enepl2(R8& e, const I8* list, I8 n, R8 w) {
  if (n < 1) return;
  R8 c[3] = {0.0, 0.0, 0.0};
  for (I8 k = 0; k < n; ++k) {
    const I8 i = list[k];
    c[0] += coord.X[i];
    c[1] += coord.Y[i];
    c[2] += coord.Z[i];
  }
  const R8 inv = 1.0 / static_cast<R8>(n);
  for (R8& v : c) v *= inv;
  R8 s[9] = {};
  for (I8 k = 0; k < n; ++k) {
    const I8 i = list[k];
    const R8 r[3] = {coord.X[i], coord.Y[i], coord.Z[i]};
    // Subtracting the centroid from one factor is enough, as the deviations sum to zero. In one
    // dimension, 1 and 3 with mean 2 give 1 * -1 + 3 * 1 = 2, the same as 1 + 1.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) s[a + 3 * b] += r[a] * (r[b] - c[b]);
  }
  for (int a = 0; a < 3; ++a)  // exact symmetry for the eigen-solver
    for (int b = a + 1; b < 3; ++b) s[a + 3 * b] = s[b + 3 * a] = 0.5 * (s[a + 3 * b] + s[b + 3 * a]);
  R8 vec[9], root[3];
  diagsq(3, 3, s, vec, root);
  // Picks the smallest root without relying on their order: 5, 0.2, 9 gives m = 1.
  int m = 0;
  if (root[1] < root[0]) m = 1;
  if (root[m] > root[2]) m = 2;
  const R8 nrm[3] = {vec[3 * m], vec[3 * m + 1], vec[3 * m + 2]};
  e += w * root[m];
  declar_dp("PLANX", nrm[0]);
  declar_dp("PLANY", nrm[1]);
  declar_dp("PLANZ", nrm[2]);
  const R8 d = nrm[0] * c[0] + nrm[1] * c[1] + nrm[2] * c[2];
  for (I8 k = 0; k < n; ++k) {
    const I8 i = list[k];
    // Twice the weight times the signed distance from the plane: 0.1 with weight 300 gives 60.
    // Normal and centroid are treated as fixed, because the fitted plane is already a minimum and
    // its own shift adds nothing to first order.
    const R8 sk = 2.0 * w * (nrm[0] * coord.X[i] + nrm[1] * coord.Y[i] + nrm[2] * coord.Z[i] - d);
    deriv.DX[i] += sk * nrm[0];
    deriv.DY[i] += sk * nrm[1];
    deriv.DZ[i] += sk * nrm[2];
  }
}

void enepln(R8& e) {
  R8 sum = 0.0;
  for (I8 g = 1; g <= pln2.NPLNGRP; ++g)
    enepl2(sum, hp<I8>(pln2.PLNLIST[g]), pln2.PLNNATOM[g], pln1.PLNWEIGHT[g]);
  // Here e is replaced by the total, whereas enepl2 adds to its argument.
  e = sum;
  declar_dp("NUMBER", static_cast<R8>(pln2.NPLNGRP));
}

}  // namespace qvx
