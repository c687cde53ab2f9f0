#pragma once
// The crystal database: the shared state of every crystallographic statement.
// Eight global records, the crystal proper (cxcryst text, dxcryst reals,
// ixcryst integers, lxcryst flags) and its target data (sxtarg, dxtarg,
// ixtarg, lxtarg), with their fields in a fixed order. Variable-length data
// (reflections, object values, maps, per-atom arrays) live on the engine heap;
// the records keep their heap pointers (0: nothing allocated) next to the
// element counts they were allocated with.
//
// Layout: arrays are indexed from 0, and the index that runs over the entities
// (objects, maps, operators, program items, classes, ASSOciate entries) comes
// first, so that one entity's values are contiguous: sym_op[op][row][col],
// asu_word[item][k], dtarget_word[entry][item][k], scat_a[class][k]. Integers
// and flags are 8 bytes (a flag is 0 for false), texts are blank padded.
//
// Before start-up every number is 0 and every text blank; the start-up runs
// xreres, which gives the fields their defaults (P1 in the unit cell, 8 bins,
// TOLErance 0.5, WA 1.0, the default targets).
#include <cstring>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// Capacities.
inline constexpr I8 XSFMX = 300;     // reciprocal-space objects
inline constexpr I8 XRHOMX = 100;    // real-space objects (maps)
inline constexpr I8 XRMSYM = 200;    // symmetry operators
inline constexpr I8 SYMBASE = 24;    // translations are in 1/24 of a cell edge
inline constexpr I8 MAXHPFLAG = 9;   // ASSOciate entries
inline constexpr I8 MAXSCAT = 400;   // SCATter classes
inline constexpr I8 MAXBIN = 999;    // resolution bins (boundaries 0..999)
inline constexpr I8 MAXTARG = 800;   // items of a target, selection or monitor program
inline constexpr I8 MAXASU = 200;    // items of the map asymmetric-unit program
inline constexpr I8 OBJNAME = 20;    // characters of an object name

using L8 = I8;  // an 8-byte logical: 0 false, anything else true

// A blank-padded text of N characters.
template <std::size_t N>
struct Text {
  char c[N];
  Text() { blank(); }
  explicit Text(std::string_view s) { set(s); }
  void blank() { std::memset(c, ' ', N); }
  // s cut to N characters, blank padded.
  void set(std::string_view s) {
    for (std::size_t i = 0; i < N; ++i) c[i] = i < s.size() ? s[i] : ' ';
  }
  std::string_view view() const { return {c, N}; }
  std::size_t len() const {
    std::size_t n = N;
    while (n > 0 && c[n - 1] == ' ') --n;
    return n;
  }
  std::string_view trimmed() const { return {c, len()}; }
  // Blank-padded, case-sensitive comparison.
  bool is(std::string_view s) const { return trimmed() == trim_blanks(s); }
  static std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }
};
using ObjName = Text<OBJNAME>;
using Word4 = Text<4>;
using Code2Text = Text<2>;

// ---- cxcryst: texts of the crystal database ------------------------------------------
struct Cxcryst {
  ObjName asu_word[MAXASU][4];   // map asymmetric-unit program: operand words
  Code2Text asu_type[MAXASU];    //   value type of each item ("DC", "DP", "LO")
  Code2Text asu_domain[MAXASU];  //   domain ("SF", "MP")
  ObjName map_name[XRHOMX];      // real-space objects, in declaration order
  ObjName obj_name[XSFMX];       // reciprocal-space objects, in declaration order
  Word4 obj_type[XSFMX];         // "COMP", "REAL" or "INTE"
  Word4 obj_group_type[XSFMX];   // blank when ungrouped; "HL" has rules of its own
  I8 obj_group_order[XSFMX] = {};  // position inside the group from 1; 0 ungrouped
};

// ---- dxcryst: reals of the crystal database ------------------------------------------
struct Dxcryst {
  R8 map_resolution;         // MAPResolution (A); 0 not set
  C8 asu_const[MAXASU][4];   // constants of the asymmetric-unit program
  R8 cell[9];                // a, b, c, alpha, beta, gamma, a*, b*, c*
  R8 xrtr[9];                // fractionalisation matrix, column-major
  R8 xrintr[9];              // orthogonalisation matrix, column-major
  R8 cell_volume;
  R8 binres_low;             // BINRESolution limits as 1/d; 0 not set
  R8 binres_high;
  R8 bin_shell[MAXBIN + 1];  // bin boundaries as 1/d^2, decreasing with the index
};

// ---- ixcryst: integers of the crystal database ---------------------------------------
struct Ixcryst {
  I8 NA, NB, NC;              // map grid points along a, b, c
  I8 sublattice[3];
  I8 fft_factor[3];
  I8 brick_low[3];            // grid-index bounds of the brick covering the asymmetric unit
  I8 brick_high[3];
  I8 brick_points;            // points of the brick: the length of every map real part
  I8 asu_index_heap;          // asymmetric-unit index map, one integer per brick point
  I8 asu_points;
  I8 asu_length[MAXASU][4];   // asymmetric-unit program: operand lengths,
  I8 asu_count;               //   items (0: no asymmetric unit defined),
  I8 asu_args[MAXASU];        //   arguments of function items,
  I8 asu_level[MAXASU];       //   stack level of each item's result,
  I8 asu_depth;               //   largest stack depth
  I8 map_imag_points;         // elements of every imaginary part (1 when real only)
  I8 refl_mult_heap;          // per reflection: symmetry multiplicity
  I8 refl_centric_heap;       // per reflection: centric class (1 acentric)
  I8 map_real_heap[XRHOMX];   // 4-byte reals, brick_points each
  I8 map_imag_heap[XRHOMX];   // 4-byte reals, map_imag_points each
  I8 obj_heap[XSFMX];         // refl_capacity values of the object's type
  I8 obj_count;
  I8 map_count;
  I8 obj_group[XSFMX];        // group number; 0 ungrouped
  I8 refl_capacity;           // allocated length of every per-reflection array
  I8 refl_count;              // reflections in use
  I8 refl_h_heap, refl_k_heap, refl_l_heap;
  I8 sym_count;
  I8 sym_op[XRMSYM][3][4];    // columns 0..2 the rotation, column 3 the translation in 1/24
  I8 bin_count;
  I8 sym_inverse_rot[XRMSYM][3][3];  // the transpose of each rotation's inverse
  I8 sym_product[XRMSYM][XRMSYM];    // [i][j]: operator i applied after operator j
  I8 sym_inverse[XRMSYM];
  I8 bin_mode;
  I8 saved_refl_count;        // before the last EXPAnd
  I8 saved_sym_count;
  I8 saved_asu_count;
};

// ---- lxcryst: flags of the crystal database ------------------------------------------
struct Lxcryst {
  L8 asu_stale;          // grid and asymmetric unit must be set up before the next map operation
  L8 needs_reduction;    // reflections must be brought to the standard asymmetric unit
  L8 method_fft;         // METHod FFT (else DIREct)
  L8 lookup;             // LOOKup tables on
  L8 hermitian;          // no anomalous data: Friedel mates merged
  L8 binres_set;
  L8 unexpand_possible;  // a quick UNEXpand can restore the state of the last EXPAnd
  L8 expanded;
};

// ---- sxtarg: texts of the target data --------------------------------------------------
struct Sxtarg {
  ObjName target_word[MAXTARG][4];
  Code2Text target_type[MAXTARG];
  Code2Text target_domain[MAXTARG];
  ObjName dtarget_word[MAXHPFLAG][MAXTARG][4];  // one DTARget program per ASSOciate entry
  Code2Text dtarget_type[MAXHPFLAG][MAXTARG];
  Code2Text dtarget_domain[MAXHPFLAG][MAXTARG];
  ObjName tselect_word[MAXTARG][4];
  Code2Text tselect_type[MAXTARG];
  Code2Text tselect_domain[MAXTARG];
  ObjName cvselect_word[MAXTARG][4];
  Code2Text cvselect_type[MAXTARG];
  Code2Text cvselect_domain[MAXTARG];
  ObjName monitor_word[MAXTARG][4];
  Code2Text monitor_type[MAXTARG];
  Code2Text monitor_domain[MAXTARG];
  ObjName asso_name[MAXHPFLAG];  // the object each ASSOciate entry computes
};

// ---- dxtarg: reals of the target data ----------------------------------------------------
struct Dxtarg {
  C8 target_const[MAXTARG][4];
  C8 dtarget_const[MAXHPFLAG][MAXTARG][4];
  C8 tselect_const[MAXTARG][4];
  C8 cvselect_const[MAXTARG][4];
  C8 monitor_const[MAXTARG][4];
  R8 wa;            // weight of the X-ray energy term
  R8 target_value;  // working-set target of the last structure-factor calculation
  R8 tolerance;     // atom shift (A) that forces a full structure-factor calculation
  R8 scat_a[MAXSCAT][4];
  R8 scat_b[MAXSCAT][4];
  R8 scat_c[MAXSCAT];
  R8 scat_fp[MAXSCAT];
  R8 scat_fdp[MAXSCAT];
};

// ---- ixtarg: integers of the target data -------------------------------------------------
struct Ixtarg {
  I8 target_length[MAXTARG][4];
  I8 target_count;
  I8 target_args[MAXTARG];
  I8 target_level[MAXTARG];
  I8 target_depth;
  I8 dtarget_length[MAXHPFLAG][MAXTARG][4];
  I8 dtarget_count[MAXHPFLAG];
  I8 dtarget_args[MAXHPFLAG][MAXTARG];
  I8 dtarget_level[MAXHPFLAG][MAXTARG];
  I8 dtarget_depth[MAXHPFLAG];
  I8 tselect_length[MAXTARG][4];
  I8 tselect_count;
  I8 tselect_args[MAXTARG];
  I8 tselect_level[MAXTARG];
  I8 tselect_depth;
  I8 cvselect_length[MAXTARG][4];
  I8 cvselect_count;
  I8 cvselect_args[MAXTARG];
  I8 cvselect_level[MAXTARG];
  I8 cvselect_depth;
  I8 monitor_length[MAXTARG][4];
  I8 monitor_count;
  I8 monitor_args[MAXTARG];
  I8 monitor_level[MAXTARG];
  I8 monitor_depth;
  I8 atom_count;       // atoms the per-atom arrays below are allocated for
  I8 scat_atom_count;  // entries of the SCATter atom and class lists
  I8 scat_atom_heap;   // integers: atom of each entry
  I8 scat_class_heap;  // integers: SCATter class of each entry
  I8 grad_x, grad_y, grad_z;  // reals: target gradient at the last full calculation
  I8 grad_b, grad_q;          // reals: target derivatives by B and occupancy
  I8 ref_x, ref_y, ref_z;     // reals: coordinates at the last full calculation
  I8 asel_heap;               // integers: ASELection flags
  I8 asso_count;
  I8 asso_heap[MAXHPFLAG];    // integers: atoms of each ASSOciate entry (1 or 0)
  I8 scat_class_count;
  I8 tsel_flag_heap;          // per reflection: 1 working set, -1 test set, 0 excluded
};

// ---- lxtarg: flags of the target data ----------------------------------------------------
struct Lxtarg {
  L8 asel_changed;
  L8 test_set_present;  // not touched by the reset
  L8 tsel_stale;        // test-set flags and target bookkeeping must be refreshed
  L8 atoms_changed;     // per-atom data invalid until the next XRAY statement
  L8 recompute;         // structure factors from scratch at the next energy evaluation
};

extern Cxcryst cxcryst;
extern Dxcryst dxcryst;
extern Ixcryst ixcryst;
extern Lxcryst lxcryst;
extern Sxtarg sxtarg;
extern Dxtarg dxtarg;
extern Ixtarg ixtarg;
extern Lxtarg lxtarg;

// One compiled-expression slot of the database, its fields spread over the
// records as above: item i (from 0) has up to four operand words with their
// lengths and constants, its value type and domain, its argument count and
// the stack level of its result.
struct ProgramSlot {
  I8 capacity;
  ObjName (*word)[4];
  Code2Text* type;
  Code2Text* domain;
  C8 (*cons)[4];
  I8 (*length)[4];
  I8* count;  // items; 0: the expression is not defined
  I8* args;
  I8* level;
  I8* depth;
};
ProgramSlot asu_program();
ProgramSlot target_program();
ProgramSlot dtarget_program(I8 entry);  // ASSOciate entry 1..9
ProgramSlot tselect_program();
ProgramSlot cvselect_program();
ProgramSlot monitor_program();

// Every record back to its state before start-up (zeros and blanks).
void clear_crystal_database();

}  // namespace qvx
