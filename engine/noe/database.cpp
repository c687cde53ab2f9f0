// The NOE restraint database: its records, the sizing of the per-restraint
// arrays, the reset and the start-up.
#include <array>

#include "engine/core/heap.hpp"
#include "engine/noe/noe.hpp"

namespace qvx {

// Keeps the shared records of the NOE restraints and moves the database between empty and sized.
// Start-up clears the heap pointers and then runs the reset, which frees through the same sizing
// routine that allocates. Resizing discards the stored restraints instead of copying them, and the
// recorded sizes must match the allocations until the blocks are freed.
Inoe inoe;
Noe noe;
Cnoe cnoe;
Lnoe lnoe;

namespace {

struct HeapArray {
  I8 Inoe::*ptr;
  // Picks the word count for both allocation and release, so it must agree with the type the array
  // is accessed as through hp.
  bool real;
};

// Every per-restraint array, in the order they are allocated.
constexpr std::array<HeapArray, 22> per_restraint{{
    {&Inoe::noevol, true}, {&Inoe::noepp2, true}, {&Inoe::noepp1, true},  {&Inoe::noepek, false},
    {&Inoe::noecvp, false}, {&Inoe::noewgt, true}, {&Inoe::noehig, true}, {&Inoe::noelow, true},
    {&Inoe::noetav, true}, {&Inoe::noerav, true}, {&Inoe::noenav, false}, {&Inoe::noedis, true},
    {&Inoe::noedrf, true}, {&Inoe::noecls, false}, {&Inoe::atlst2, false}, {&Inoe::at2end, false},
    {&Inoe::atlst1, false}, {&Inoe::at1end, false}, {&Inoe::altend, false}, {&Inoe::qirvio, false},
    {&Inoe::qirfom, true}, {&Inoe::qirsum, true},
}};

I8 words(const HeapArray& a, I8 n) { return a.real ? ireal8(n) : integ4(n); }

void release(I8& p, I8 nwords) {
  if (p != 0) frehp(p, nwords);
  p = 0;
}

// The QIRO analysis allocates these itself; they go with the restraints.
void release_qiro_arrays() {
  release_qiro_atom_arrays();
  release_qiro_slots();
}

// Class 1 after a reset. NCOUnt and BHIGht keep their values.
void reset_class_one() {
  Inoe& d = inoe;
  d.clsave[1] = AVE_R6;
  d.clspot[1] = POT_BIHA;
  // These exponents serve SQUA, SOFT and SYMM; BIHA does not read them. With the switch at 10 and
  // slope 0 below, SOFT gives 100 kc at a violation of 10, 175 kc at 20, and levels off towards
  // 200 kc.
  d.clsqex[1] = d.clsoex[1] = d.clmsoe[1] = 2;
  d.cltau[1] = 1000;
  d.cltaex[1] = d.clraex[1] = 3;
  d.clmono[1] = 1;
  noe.clsqco[1] = 20.0;
  noe.clsqof[1] = noe.clsqmo[1] = 0.0;
  noe.clscal[1] = 1.0;
  noe.clrswi[1] = noe.clmrsw[1] = 10.0;
  noe.clasym[1] = noe.clmasy[1] = 0.0;
  noe.clavex[1] = noe.clorxp[1] = 6.0;
  cnoe.clname[1].set("NIL");
  cnoe.cltave[1].set("OFF");
  cnoe.clforc[1].set("CONS");
  cnoe.clrave[1].set("OFF");
}

void reset_qiro_settings() {
  inoe.noe_structure_count = 0;
  inoe.qiro_group_count = 0;
  inoe.qiro_min_possibilities = inoe.qiro_max_possibilities = 1;
  inoe.qiro_accumulated_count = 0;
  noe.qiro_threshold = noe.qiro_ratio = 0.0;
  noe.qiro_calibration_cutoff = 6.0;
  noe.qiro_assignment_level = 1.0;
  noe.qiro_distance_cutoff = 1.0e10;
  cnoe.qiro_list_selection.set("ALL");
  cnoe.qiro_list_mode.set("OR-R");
}

}  // namespace

void release_qiro_atom_arrays() {
  Inoe& d = inoe;
  release(d.qiro_equivalent, integ4(d.qiro_atoms));
  release(d.qiro_calibration_group, integ4(d.qiro_atoms));
  // Cleared last, because both releases compute their block size from it.
  d.qiro_atoms = 0;
}

void release_qiro_slots() {
  Inoe& d = inoe;
  release(d.qiro_distance_sum, ireal8(d.qiro_distance_count));
  release(d.qiro_distance_flag, integ4(d.qiro_distance_count));
  d.qiro_distance_count = 0;
}

void noehp(I8 n) {
  Inoe& d = inoe;
  // Must run while noemax still holds the old size, from which each block's word count is
  // computed.
  for (const HeapArray& a : per_restraint) release(d.*a.ptr, words(a, d.noemax));
  release_qiro_arrays();
  d.noemax = d.noenum = d.noealt = d.peakno = 0;
  if (n <= 0) return;
  std::array<BlockGrowth, per_restraint.size()> blocks;
  for (std::size_t k = 0; k < per_restraint.size(); ++k) blocks[k].newn = words(per_restraint[k], n);
  grant_growth(blocks, "ALLHP");
  d.noemax = n;
  // The end tables also hold a leading 0, yet n elements suffice: with n = 10, noeass stops at 9
  // alternatives, so index 9 is the last used.
  for (const HeapArray& a : per_restraint) d.*a.ptr = allhp(words(a, n));
}

void noeres() {
  noehp(0);
  Inoe& d = inoe;
  d.noewrk = 0;
  d.nclass = 1;
  reset_class_one();
  // Entries default to partition -1, so test set 0 leaves out only restraints read with CV=0.
  d.cvtest = 0;
  d.ndimer = 0;
  cnoe.enstat.set("OFF");
  cnoe.enmode.set("");
  cnoe.anamod.set("CURR");
  lnoe.occref = false;
  reset_qiro_settings();
}

void noeini() {
  // Zeroed before noeres, whose release step would otherwise pass any nonzero value to frehp.
  for (const HeapArray& a : per_restraint) inoe.*a.ptr = 0;
  inoe.qiro_equivalent = inoe.qiro_calibration_group = inoe.qiro_distance_sum = inoe.qiro_distance_flag = 0;
  // Set only here, not in noeres, so a later reset keeps the current ceiling, temperature and
  // calibration exponent.
  noe.noecei = 30.0;
  noe.noetmp = 300.0;
  noe.qiro_calibration_exponent = 6.0;
  noeres();
}

}  // namespace qvx
