#pragma once
// The nonbonded energy driver: for one interaction-group pair slot it brings
// the pair lists up to date (rebuilt when a flag asks for it or an atom moved
// more than TOLErance since the last search) and runs the kernel the options
// choose on the intra list, the 1-4 list (electrostatic weights times E14Fac)
// and, per crystal or NCS operator, the image list.
#include "engine/core/types.hpp"
#include "engine/nonbonded/kernels.hpp"

namespace qvx {

// The slots of the energy term table that this term fills: van der Waals and
// electrostatics inside the structure, and of its crystal or NCS images.
inline constexpr I8 VDW = 10, ELEC = 11, PVDW = 12, PELE = 13;

// The nonbonded term of interaction-group pair `pair` in the energy driver:
// it runs when one of its four flags is on and the pair weights VDW or ELEC.
bool nonbonded_pair_term(const I8* codes, I8 pair);

// Adds VDW, ELEC, PVDW and PELE of pair `slot` into both per-pair vectors of
// the energy driver. `lastslot` is the highest pair that runs the term: its
// search saves the coordinates for the displacement test.
void enbond(I8 slot, I8 lastslot);

// Analysis mode: the lists of pair `slot` are brought up to date as for the
// energy and each one that the energy would evaluate is handed to `hook`
// instead of a kernel; no energy or gradient is added. op is 0 for the intra
// and 1-4 lists, the crystal or NCS operator number for an image list.
using NbAnalysis = void (*)(const NbListArgs& list, I8 op);
void enbond_analysis(I8 slot, I8 lastslot, NbAnalysis hook);

// Each atom's chemical-type index from the nonbonded entries, for atoms that
// ask for type-based parameters; atoms without an entry are listed and the
// run stops. False when an atom was left without an entry: under a lowered
// abort level the report returns, and that atom's index names no row of the
// pair tables.
bool nbupda();

// False when an atom's chemical-type index names no row of the pair tables:
// the last look-up found no entry for it.
bool lj_indices_set();

}  // namespace qvx
