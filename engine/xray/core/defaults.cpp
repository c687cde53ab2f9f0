/*
 * Puts the crystal database and the target data into their starting state. xreres assigns the
 * global records group by group and leaves the derived parts to helpers: xrfrac for the cell
 * matrices, xsymres for P1, xtarmoin for the target programs and xfftin for the FFT parameters.
 * The programs are constant tables that store_program copies into the parallel arrays of a program
 * slot.
 */
#include "engine/xray/core/defaults.hpp"

#include <span>
#include <string_view>

#include "engine/core/symbols.hpp"
#include "engine/structure/cell.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/fft_params.hpp"
#include "engine/xray/core/storage.hpp"

namespace qvx {

namespace {

// One step of a program in postfix order: operands stand before the operator that uses them. level
// is the stack height once the item has run. args is 0 for "+", although it takes two entries and
// leaves one.
struct DefaultItem {
  std::string_view word;
  std::string_view type;
  I8 args;
  I8 level;
  C8 cons[2];  // operand slots 1 and 2
};

// The levels run 1, 1, 2, 3, 2, 3, 1: "+" merges FCALC and FPART, CONS pushes the 1.0, and RESI
// reduces its three arguments to one value.
const DefaultItem target_items[] = {
    {"FOBS", "DC", 0, 1, {}},  {"AMPLITUDE", "DP", 1, 1, {}}, {"FCALC", "DC", 0, 2, {}},
    {"FPART", "DC", 0, 3, {}}, {"+", "DC", 0, 2, {}},         {"CONS", "DP", 0, 3, {C8(1.0, 0.0), C8()}},
    {"RESI", "DP", 3, 1, {}},
};
const DefaultItem dtarget_items[] = {
    {"FOBS", "DC", 0, 1, {}},  {"AMPLITUDE", "DP", 1, 1, {}}, {"FCALC", "DC", 0, 2, {}},
    {"FPART", "DC", 0, 3, {}}, {"+", "DC", 0, 2, {}},         {"CONS", "DP", 0, 3, {C8(1.0, 0.0), C8()}},
    {"DRESI", "DP", 3, 1, {}},
};
const DefaultItem monitor_items[] = {
    {"FOBS", "DC", 0, 1, {}}, {"FCALC", "DC", 0, 2, {}}, {"FPART", "DC", 0, 3, {}}, {"+", "DC", 0, 2, {}},
    {"RVALUE", "DP", 2, 1, {C8(-1.0, 0.0), C8(-1.0, 0.0)}},
};

// The items written are blanked first; every word stands in the first
// operand slot, every item is in reciprocal space.
void store_program(const ProgramSlot& s, std::span<const DefaultItem> items, I8 depth) {
  // Only the first items.size() rows are touched. Rows of a longer earlier program stay behind
  // them, so the count stored at the end is what bounds the program.
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      s.word[i][k].blank();
      s.length[i][k] = 0;
      s.cons[i][k] = C8();
    }
    s.type[i].blank();
    s.domain[i].blank();
    s.args[i] = 0;
    s.level[i] = 1;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DefaultItem& it = items[i];
    s.word[i][0].set(it.word);
    s.length[i][0] = static_cast<I8>(it.word.size());
    s.type[i].set(it.type);
    s.domain[i].set("SF");
    s.args[i] = it.args;
    s.level[i] = it.level;
    // A table row has constants for two slots only; the other two keep the zero from the blanking
    // loop.
    s.cons[i][0] = it.cons[0];
    s.cons[i][1] = it.cons[1];
  }
  *s.count = static_cast<I8>(items.size());
  *s.depth = depth;
}

}  // namespace

void xtarmoin() {
  // The depth 3 is the highest level in each table and has to follow any change to the items.
  store_program(target_program(), target_items, 3);
  store_program(dtarget_program(1), dtarget_items, 3);
  store_program(monitor_program(), monitor_items, 3);
}

void xsymres(I8& count, I8 (*ops)[3][4], I8 (*inverse_rot)[3][3], I8& asu_count) {
  count = 1;
  for (int r = 0; r < 3; ++r) {
    // r stops at 2, so column 3, the translation, never meets r == c and comes out 0.
    for (int c = 0; c < 4; ++c) ops[0][r][c] = r == c ? 1 : 0;
    for (int c = 0; c < 3; ++c) inverse_rot[0][r][c] = r == c ? 1 : 0;
  }
  asu_count = 0;
  declar_dp("SYMMETRY", 1.0);
}

void xreres() {
  // 1: reflections and the flags that make everything be computed again
  lxtarg.recompute = 1;
  dxtarg.tolerance = 0.5;
  ixcryst.refl_l_heap = ixtarg.tsel_flag_heap = ixcryst.refl_h_heap = ixcryst.refl_k_heap = 0;
  ixcryst.refl_mult_heap = ixcryst.refl_centric_heap = 0;
  // Cleared together with the pointers, so that no count refers to an array that is gone.
  ixcryst.refl_capacity = ixcryst.refl_count = 0;
  lxtarg.tsel_stale = lxtarg.atoms_changed = 1;
  lxcryst.asu_stale = lxcryst.needs_reduction = lxcryst.method_fft = lxcryst.lookup = 1;
  // 2: reciprocal-space objects
  for (I8 i = 0; i < XSFMX; ++i) {
    cxcryst.obj_name[i].blank();
    cxcryst.obj_type[i].blank();
    cxcryst.obj_group_type[i].blank();
    ixcryst.obj_heap[i] = cxcryst.obj_group_order[i] = ixcryst.obj_group[i] = 0;
  }
  // 3: ASELection and ASSOciate entries
  ixtarg.asel_heap = ixtarg.asso_count = 0;
  for (I8 e = 0; e < MAXHPFLAG; ++e) {
    sxtarg.asso_name[e].blank();
    ixtarg.asso_heap[e] = 0;
  }
  // 4: per-atom pointers and the asymmetric-unit index map
  ixcryst.asu_points = ixcryst.obj_count = 0;
  for (I8* p : {&ixtarg.scat_atom_heap, &ixtarg.scat_class_heap, &ixtarg.grad_x, &ixtarg.grad_y, &ixtarg.grad_z,
                &ixtarg.grad_b, &ixtarg.grad_q, &ixtarg.ref_x, &ixtarg.ref_y, &ixtarg.ref_z})
    *p = 0;
  ixcryst.brick_points = ixcryst.asu_index_heap = 0;
  // 5: maps
  for (I8 i = 0; i < XRHOMX; ++i) {
    cxcryst.map_name[i].blank();
    ixcryst.map_real_heap[i] = ixcryst.map_imag_heap[i] = 0;
  }
  ixcryst.map_count = 0;
  // 6: the unit cell and its matrices and symbols
  const R8 cell[6] = {1, 1, 1, 90, 90, 90};
  for (int k = 0; k < 6; ++k) dxcryst.cell[k] = cell[k];
  // Derives both matrices and the volume from the cell, which must therefore be filled first.
  xrfrac(dxcryst.cell, dxcryst.xrtr, dxcryst.xrintr, dxcryst.cell_volume);
  // 7: P1
  lxcryst.hermitian = 1;
  xsymres(ixcryst.sym_count, ixcryst.sym_op, ixcryst.sym_inverse_rot, ixcryst.asu_count);
  // 8: SCATter, weights, bins, map resolution, selections
  ixtarg.scat_class_count = 0;
  dxtarg.wa = 1.0;
  ixtarg.scat_atom_count = 0;
  lxtarg.asel_changed = 0;
  ixcryst.bin_count = 8;
  // The symbol repeats bin_count as a real number; the two have to change together.
  declar_dp("BIN_NUMBER", 8.0);
  ixcryst.bin_mode = 1;
  dxcryst.binres_low = dxcryst.binres_high = 0.0;
  lxcryst.binres_set = 0;
  // Zero stands for "not set": xfgrid refuses a resolution of exactly 0.0 with that message.
  dxcryst.map_resolution = 0.0;
  ixcryst.asu_count = ixtarg.tselect_count = ixtarg.cvselect_count = 0;
  // 9, 10: default targets and FFT parameters
  xtarmoin();
  // Discards whatever the XFFT block has set; fftprp then supplies base 1, prime 5 and avoid 2.
  xfftin();
  // 11: the stores of the map and search statements
  const XrayStores& s = xray_stores();
  // Each hook is tested before its call, so a store that has registered none is skipped.
  if (s.flag_map) s.flag_map(0);
  if (s.map_store) s.map_store(0);
  if (s.tsearch_empty) s.tsearch_empty();
  if (s.peak_stores) s.peak_stores();
  // 12
  lxcryst.unexpand_possible = lxcryst.expanded = 0;
}

}  // namespace qvx
