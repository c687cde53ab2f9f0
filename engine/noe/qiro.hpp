#pragma once
// The QIRO analysis of the NOE restraint database: the QIRO statement, swaps
// of atoms and of groups of equivalent atoms, expressions over per-restraint
// values and the counting of violations over an ensemble of structures.
//
// Conventions a caller must know:
//   - atoms are numbered 1..NATOM; a per-atom heap array holds atom a at
//     [a - 1], as the selection flags do;
//   - equivalent atoms form rings in `qiro_equivalent`: successor(a) = a is a
//     group of its own, 0 (or negative) an atom outside the equivalence
//     system, and a group m1 < m2 < ... < mk runs m1 -> mk -> ... -> m2 -> m1;
//     its smallest member is the representative;
//   - the counting keeps its state in the database's QIRO arrays (violation
//     counter, figure of merit, sum of squared violations) and marks an
//     excluded restraint by partition 0, which the NOE energy leaves out while
//     no test set is active.
#include <span>

#include "engine/core/types.hpp"

namespace qvx {

// The QIRO statement: allocates the selection work arrays and the QIRO
// per-atom arrays (once), then runs the block.
void qirset();
// The "QIRO>" block over two selection arrays of NATOM entries and the QIRO
// per-atom arrays.
void qirse2(I8* first, I8* second, I8* equivalent, I8* calibration_group);

// ---- equivalence rings --------------------------------------------------------------
// Moves atom to its successor; more: the new atom's successor is smaller, so
// the walk from a representative goes on.
void nexthy(I8& atom, const I8* equivalent, bool& more);
// True when atom is the representative of its group (groups of one included).
bool frstel(I8 atom, const I8* equivalent);
// Swaps the groups whose representatives are list1[0] and list2[0] in both
// atom lists, member n with member n; on return the lists hold the members in
// walking order. Groups of different size change nothing. Each list has room
// for NATOM entries.
void qirfli(I8* list1, I8* list2, std::span<I8> i_atoms, std::span<I8> j_atoms, const I8* equivalent);
// The flagged atoms inside the equivalence system (flags[a - 1] set; the
// others are unflagged) become one group; list receives them ascending. Without
// force a member of a larger group refuses the whole grouping. count is unused.
void newgrp(I8* flags, I8 count, bool force, I8* equivalent, I8* list);
// Groups the partners inside the equivalence system of every centre atom
// (successor 0) that has at least minimum of them; count (NATOM) and table
// (4 x NATOM) are work arrays.
void allgrp(I8 minimum, bool force, I8* equivalent, I8* count, I8* table);
// The "EQUIvalent>" block.
void eqvgrp(I8* equivalent);
// The NOE energy of the whole database for the current coordinates, with the
// running and time averages left as they were (an energy check, not a step).
R8 qiro_noe_energy();

// ---- sub-statements -----------------------------------------------------------------
// DO over the six per-restraint variables.
void qirman();
// The "COUNtviolations>" block.
void qiro_count_violations();
// The "ANALyse_restraints>" block over the FROM and TO flag arrays.
void analrs(I8* equivalent, I8* from, I8* to);

// ---- calibration --------------------------------------------------------------------
// The "CALIBR>" block over a selection work array and the calibration group
// of every atom; END runs the calibration.
void calibr(I8* flags, const I8* equivalent, I8* calibration_group);
// The calibration group that the flagged atoms name: an existing group when
// they all lie in it (found), a new one when they touch none; 0 after a
// reported error (overlap with a group, or all groups in use).
I8 chksel(const I8* flags, I8 natom, I8* groups, I8& group_count, bool& found);
// Least squares y = a + b*x over the points with mask set and sign*y >= 0.
struct LineFit {
  R8 a = 0.0, b = 0.0, sigma_a = 0.0, sigma_b = 0.0, chi2 = 0.0;
  I8 points = 0;  // the points fitted
};
LineFit linfit(I8 sign, std::span<const R8> x, std::span<const R8> y, std::span<const I8> mask);

}  // namespace qvx
