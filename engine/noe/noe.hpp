#pragma once
// The NOE restraint database: four global records (integers `inoe`, reals
// `noe`, words `cnoe`, the logical `lnoe`) and the per-restraint arrays on the
// engine heap whose pointers `inoe` keeps.
//
// Conventions a reader must know:
//   - restraints are numbered 1..noenum; a heap array's element k is
//     hp<T>(pointer)[k-1], as everywhere on the heap;
//   - the alternatives of restraint n are altend(n)+1 .. altend(n+1); the atoms
//     of alternative a are atlst1(at1end(a)+1 .. at1end(a+1)) on the first side
//     and atlst2(at2end(a)+1 .. at2end(a+1)) on the second, each ascending.
//     `noe_alternatives`, `noe_first_set` and `noe_second_set` give exactly
//     these ranges; use them rather than the end arrays;
//   - per-class tables are indexed by the class number 1..NOECMX (slot 0 is
//     unused); at most NOECMX - 1 classes are declared;
//   - only `noehp` allocates and frees the arrays, with integ4(noemax) words
//     per integer array and ireal8(noemax) per real array;
//   - atom numbers are those of the structure at the time of reading: every
//     structure change erases the database.
// Members carry their short names; the longer names that the QIRO analysis
// uses are accessors below, so that both read the same storage.
#include <span>
#include <vector>

#include "engine/core/heap.hpp"
#include "engine/core/types.hpp"

namespace qvx {

inline constexpr I8 NOECMX = 20;   // class slots
inline constexpr I8 MAXMOD = 120;  // DIMEr segment pairs of ensemble averaging
inline constexpr I8 QIRO_GROUPS = 20;  // calibration groups of the QIRO analysis

// Averaging codes (clsave) and potential codes (clspot).
enum NoeAveraging : I8 { AVE_R6 = 1, AVE_CENTER = 2, AVE_SUM = 3, AVE_R3 = 4 };
enum NoePotential : I8 { POT_BIHA = 1, POT_SQUA = 2, POT_SOFT = 3, POT_SYMM = 4, POT_HIGH = 6, POT_3DPO = 7 };

struct Inoe {
  I8 noewrk = 0;  // largest per-entry work size: twice the atoms of one side of one entry
  I8 noemax = 0;  // allocation (NREStraints): elements of every per-restraint array
  I8 noenum = 0;  // restraints stored
  I8 noealt = 0;  // alternatives stored, over all restraints
  // Heap pointers of the per-restraint arrays (0 while not allocated).
  I8 altend = 0, at1end = 0, atlst1 = 0, at2end = 0, atlst2 = 0;
  I8 noedis = 0, noelow = 0, noehig = 0, noewgt = 0, noetav = 0, noerav = 0;
  I8 noenav = 0, noecls = 0;
  I8 nclass = 0;  // classes in use
  I8 clsave[NOECMX + 1] = {};
  I8 clspot[NOECMX + 1] = {};
  I8 clsqex[NOECMX + 1] = {};
  I8 clsoex[NOECMX + 1] = {};
  I8 clmsoe[NOECMX + 1] = {};  // SOEXponent of the lower side of the SOFT potential
  I8 noecvp = 0;               // pointer: cross-validation partition per restraint
  I8 cltau[NOECMX + 1] = {};
  I8 cltaex[NOECMX + 1] = {};
  I8 clmono[NOECMX + 1] = {};
  I8 clraex[NOECMX + 1] = {};
  I8 clncou[NOECMX + 1] = {};
  I8 cvtest = 0;  // partition that forms the test set; 0: none
  // Per-class counters of the violation print and of DEN: a table of its own,
  // so that they fit whatever the allocation.
  I8 clsvio[NOECMX + 1] = {};
  I8 peakno = 0;  // running peak counter of the ASSIgn reader
  I8 noepek = 0, noepp1 = 0, noepp2 = 0, noevol = 0;
  I8 ndimer = 0;  // DIMEr pairs of ensemble averaging
  I8 noedrf = 0;  // pointer: DEN reference distance
  // The QIRO analysis's own per-restraint arrays (pointers), allocated, sized
  // and freed with the others and set to 0 by ASSIgn: its violation counter,
  // figure of merit and violation sum. It never uses the averages above.
  I8 qirvio = 0, qirfom = 0, qirsum = 0;
  // QIRO per-atom arrays (pointers) and the atom count they were sized for,
  // which the erase needs: by then the structure has its new count.
  I8 qiro_equivalent = 0, qiro_calibration_group = 0, qiro_atoms = 0;
  // QIRO distance slots: pointers of the sums and flags, and their count.
  I8 qiro_distance_sum = 0, qiro_distance_flag = 0, qiro_distance_count = 0;
  I8 qiro_max_selections = 0;
  I8 noe_structure_count = 0;  // structures counted by COUNtviolations
  I8 qiro_group_count = 0;
  I8 qiro_min_possibilities = 0, qiro_max_possibilities = 0, qiro_accumulated_count = 0;
  I8 qiro_min_residue_range = 0, qiro_max_residue_range = 0;
};

struct Noe {
  R8 clsqco[NOECMX + 1] = {};
  R8 clsqof[NOECMX + 1] = {};
  R8 clsqmo[NOECMX + 1] = {};
  R8 clscal[NOECMX + 1] = {};
  R8 noecei = 0.0;  // CEILing
  R8 noetmp = 0.0;  // TEMPerature
  R8 clrswi[NOECMX + 1] = {};
  R8 clasym[NOECMX + 1] = {};
  R8 clmrsw[NOECMX + 1] = {};  // RSWItch of the lower side of the SOFT potential
  R8 clmasy[NOECMX + 1] = {};  // ASYMptote of the lower side of the SOFT potential
  R8 clbhig[NOECMX + 1] = {};
  R8 clavex[NOECMX + 1] = {};
  R8 clorxp[NOECMX + 1] = {};
  // QIRO settings.
  R8 qiro_threshold = 0.0, qiro_ratio = 0.0;
  R8 qiro_assignment_level = 0.0, qiro_distance_cutoff = 0.0;
  R8 qiro_calibration_exponent = 0.0, qiro_calibration_cutoff = 0.0;
  // QIRO calibration tables (group x group); a reset keeps them.
  R8 qiro_reference_distance[QIRO_GROUPS][QIRO_GROUPS] = {};
  R8 qiro_reference_intensity[QIRO_GROUPS][QIRO_GROUPS] = {};
  R8 qiro_distance_weight[QIRO_GROUPS][QIRO_GROUPS] = {};
  R8 qiro_volume_weight[QIRO_GROUPS][QIRO_GROUPS] = {};
  R8 qiro_calibration_factor[QIRO_GROUPS][QIRO_GROUPS] = {};
};

struct Cnoe {
  Name4 clname[NOECMX + 1];
  Name4 cltave[NOECMX + 1];  // time averaging: "ON", "OFF" or "STAT"
  Name4 clforc[NOECMX + 1];  // time-averaging force: "CONS" or "NONC"
  Name4 clrave[NOECMX + 1];  // running averaging: "ON" or "OFF"
  Name4 enstat;              // ensemble averaging: "ON" or "OFF"
  Name4 enmode;              // "DIME" when DIMEr pairs are declared
  Name4 dimsg1[MAXMOD + 1];  // DIMEr pairs 1..ndimer
  Name4 dimsg2[MAXMOD + 1];
  Name4 anamod;              // ANALyse: "CURR", "TAVE" or "RAVE"
  Name4 qiro_list_selection, qiro_list_mode;
};

struct Lnoe {
  bool occref = false;  // OCCUpancy refinement of ensemble averaging
};

extern Inoe inoe;
extern Noe noe;
extern Cnoe cnoe;
extern Lnoe lnoe;

// ---- the database's routines ----------------------------------------------------------
// Frees every per-restraint array (and the QIRO arrays), empties the table;
// n > 0 then allocates n elements per array. Classes are untouched.
void noehp(I8 n);
// Back to one class "NIL" with an empty, unallocated table.
void noeres();
// Start-up: CEILing 30, TEMPerature 300, then the reset.
void noeini();
// Frees the QIRO per-atom arrays (sized for inoe.qiro_atoms atoms).
void release_qiro_atom_arrays();
// Frees the QIRO distance slots (qiro_distance_count entries each).
void release_qiro_slots();
// True when restraints are stored (the erase on structure change warns).
inline bool noe_has_restraints() { return inoe.noenum > 0; }

// Reads one ASSIgn entry from the command stream and appends it; flags1 and
// flags2 are work arrays of one flag per atom.
void noeass(I8* flags1, I8* flags2);
// Classes 1..nclass whose name matches the class-name read next (wildcards
// allowed), in class order.
std::vector<I8> matching_classes();
// The NOE statement.
void noeset();
void noese2(I8* flags1, I8* flags2);

// ---- readers of one restraint ---------------------------------------------------------
struct NoeRange {
  I8 first, last;  // alternatives first..last (empty when last < first)
};
inline NoeRange noe_alternatives(I8 n) {
  const I8* a = hp<I8>(inoe.altend);
  return {a[n - 1] + 1, a[n]};
}
inline std::span<const I8> noe_first_set(I8 a) {
  const I8* e = hp<I8>(inoe.at1end);
  return {hp<I8>(inoe.atlst1) + e[a - 1], static_cast<std::size_t>(e[a] - e[a - 1])};
}
inline std::span<const I8> noe_second_set(I8 a) {
  const I8* e = hp<I8>(inoe.at2end);
  return {hp<I8>(inoe.atlst2) + e[a - 1], static_cast<std::size_t>(e[a] - e[a - 1])};
}

// ---- the names the QIRO analysis uses ------------------------------------------------
// Scalars and per-class values by reference; arrays as element 1 of the array.
inline I8& noe_capacity() { return inoe.noemax; }
inline I8& noe_count() { return inoe.noenum; }
inline I8& noe_class_count() { return inoe.nclass; }
inline I8& noe_test_set() { return inoe.cvtest; }
inline R8& noe_ceiling() { return noe.noecei; }
inline I8& noe_class_averaging(I8 k) { return inoe.clsave[k]; }
inline I8& noe_class_monomers(I8 k) { return inoe.clmono[k]; }
inline R8& noe_class_avexponent(I8 k) { return noe.clavex[k]; }
inline Name4& noe_class_name(I8 k) { return cnoe.clname[k]; }
inline I8* noe_pair_start() { return hp<I8>(inoe.altend); }
inline I8* noe_i_start() { return hp<I8>(inoe.at1end); }
inline I8* noe_j_start() { return hp<I8>(inoe.at2end); }
inline I8* noe_i_atoms() { return hp<I8>(inoe.atlst1); }
inline I8* noe_j_atoms() { return hp<I8>(inoe.atlst2); }
inline R8* noe_distance() { return hp<R8>(inoe.noedis); }
inline R8* noe_lower_error() { return hp<R8>(inoe.noelow); }
inline R8* noe_upper_error() { return hp<R8>(inoe.noehig); }
inline R8* noe_weight() { return hp<R8>(inoe.noewgt); }
inline R8* noe_volume() { return hp<R8>(inoe.noevol); }
inline R8* noe_ppm1() { return hp<R8>(inoe.noepp1); }
inline R8* noe_ppm2() { return hp<R8>(inoe.noepp2); }
inline I8* noe_peak() { return hp<I8>(inoe.noepek); }
inline I8* noe_class() { return hp<I8>(inoe.noecls); }
inline I8* noe_partition() { return hp<I8>(inoe.noecvp); }
inline R8* noe_time_average() { return hp<R8>(inoe.noetav); }
inline R8* noe_running_average() { return hp<R8>(inoe.noerav); }
inline I8* noe_violation_count() { return hp<I8>(inoe.qirvio); }
inline R8* qiro_figure_of_merit() { return hp<R8>(inoe.qirfom); }
inline R8* qiro_violation_sum() { return hp<R8>(inoe.qirsum); }

}  // namespace qvx
