// The QIRO statement: its block, the QIRO per-atom arrays, the database
// summary "?" and the swaps of two atoms (CFLI, VFLI) or of two groups of
// equivalent atoms in every restraint (FLIP).
#include <algorithm>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>

#include "engine/core/arrays.hpp"
#include "engine/core/block.hpp"
#include "engine/core/endstack.hpp"
#include "engine/core/errors.hpp"
#include "engine/core/fortfmt.hpp"
#include "engine/core/heap.hpp"
#include "engine/core/help.hpp"
#include "engine/core/module.hpp"
#include "engine/core/records.hpp"
#include "engine/core/services.hpp"
#include "engine/core/tokenizer.hpp"
#include "engine/energy/block_word.hpp"
#include "engine/noe/noe.hpp"
#include "engine/noe/qiro.hpp"
#include "engine/structure/store.hpp"

namespace qvx {

namespace {

constexpr std::string_view P = "QIRO>";

I8 atom_slots() { return std::max<I8>(imtf.NATOM, 1); }

// The per-atom arrays live in the database record and go with it; each is
// made the first time a QIRO statement finds it missing.
void ensure_atom_arrays() {
  Inoe& d = inoe;
  const I8 n = atom_slots();
  // Arrays of another atom count belong to another structure.
  if (d.qiro_atoms != n) release_qiro_atom_arrays();
  if (d.qiro_equivalent == 0) {
    d.qiro_equivalent = allhp(integ4(n));
    I8* eq = hp<I8>(d.qiro_equivalent);
    std::iota(eq, eq + n, I8{1});  // every atom a group of its own
  }
  if (d.qiro_calibration_group == 0) {
    d.qiro_calibration_group = allhp(integ4(n));
    std::fill_n(hp<I8>(d.qiro_calibration_group), n, I8{0});
  }
  d.qiro_atoms = n;
}

// The two atoms a CFLI, VFLI or FLIP selection keeps, in increasing order:
// atoms with unknown coordinates are dropped, and for FLIP every atom that is
// not its group's representative. False unless exactly two remain.
bool two_atoms(I8* flags, const I8* equivalent, bool representatives, I8& i, I8& j) {
  const I8 natom = std::max<I8>(imtf.NATOM, 0);
  std::fill_n(flags, natom, I8{0});
  I8 count = 0;
  selcta(flags, count, coord.X + 1, coord.Y + 1, coord.Z + 1, true);
  if (count <= 0) return false;
  for (I8 a = 1; a <= natom; ++a) {
    if (flags[a - 1] == 0) continue;
    if (!initia(a, coord.X, coord.Y, coord.Z) || (representatives && !frstel(a, equivalent))) flags[a - 1] = 0;
  }
  I8 kept = 0;
  makind(flags, natom, kept);
  if (kept != 2) return false;
  i = flags[0];
  j = flags[1];
  return true;
}

void swap_velocities(I8 i, I8 j) {
  std::swap(deriv.VX[i], deriv.VX[j]);
  std::swap(deriv.VY[i], deriv.VY[j]);
  std::swap(deriv.VZ[i], deriv.VZ[j]);
}

void cflip(I8* flags, const I8* equivalent) {
  I8 i = 0, j = 0;
  if (!two_atoms(flags, equivalent, false, i, j)) return;
  std::swap(coord.X[i], coord.X[j]);
  std::swap(coord.Y[i], coord.Y[j]);
  std::swap(coord.Z[i], coord.Z[j]);
  swap_velocities(i, j);
}

void vflip(I8* flags, const I8* equivalent) {
  I8 i = 0, j = 0;
  if (two_atoms(flags, equivalent, false, i, j)) swap_velocities(i, j);
}

// Both atom lists over their used part.
void swap_groups(I8* first, I8* second, I8 i, I8 j, const I8* equivalent) {
  first[0] = i;
  second[0] = j;
  std::span<I8> si, sj;
  if (inoe.noemax > 0 && inoe.noealt > 0) {
    si = {noe_i_atoms(), static_cast<std::size_t>(noe_i_start()[inoe.noealt])};
    sj = {noe_j_atoms(), static_cast<std::size_t>(noe_j_start()[inoe.noealt])};
  }
  qirfli(first, second, si, sj, equivalent);
}

// The swap stays only when it does not raise the NOE energy.
void flip(I8* first, I8* second, const I8* equivalent) {
  I8 i = 0, j = 0;
  if (!two_atoms(first, equivalent, true, i, j)) return;
  const R8 before = qiro_noe_energy();
  outln(" QIRFLI: " + fF(before, 15, 5));
  swap_groups(first, second, i, j, equivalent);
  const R8 after = qiro_noe_energy();
  outln(" QIRFLI: " + fF(after, 15, 5));
  if (after > before) swap_groups(first, second, i, j, equivalent);
}

void summary() {
  outln(" NOE: total number of restraints:" + fI(noe_count(), 6) + " partitioned into " + fI(noe_class_count(), 6) +
        " classes");
  outln(" NOE: ceiling=" + fF(noe_ceiling(), 8, 3) + " current allocation=" + fI(noe_capacity(), 6));
  if (noe_test_set() > 0) {
    outln(" NOE: data are partitioned into working set and test set.");
    outln(" NOE: test set number=" + fI(noe_test_set(), 6));
  }
}

}  // namespace

void qirse2(I8* first, I8* second, I8* equivalent, I8* calibration_group) {
  run_block(P, [&] {
    if (wd4("HELP")) qvxhelp("qvx-qiro");
    else if (wdn("DO", 2)) qirman();
    else if (wd4("CFLI")) cflip(first, equivalent);
    else if (wd4("VFLI")) vflip(first, equivalent);
    else if (wd4("FLIP")) flip(first, second, equivalent);
    else if (wdis("?")) summary();
    else if (wd4("COUN")) qiro_count_violations();
    else if (wd4("CALI")) calibr(first, equivalent, calibration_group);
    else if (wd4("ANAL")) analrs(equivalent, first, second);
    else return false;
    return true;
  });
}

void qirset() {
  const I8 n = atom_slots();
  I8 p1 = allhp(integ4(n));
  I8 p2 = allhp(integ4(n));
  ensure_atom_arrays();
  qirse2(hp<I8>(p1), hp<I8>(p2), hp<I8>(inoe.qiro_equivalent), hp<I8>(inoe.qiro_calibration_group));
  frehp(p2, integ4(n));
  frehp(p1, integ4(n));
}

}  // namespace qvx
