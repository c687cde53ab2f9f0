#pragma once
// The NOE energy term and the violation analyses built on its analysis mode.
//
// Mode "NOAN" evaluates every restraint outside the test set, adds their
// energy and gradient and advances the running and time averages. Mode
// "ANAL" evaluates restraint n alone (test set or not), still adds its
// gradient, advances nothing, and leaves in `pickc` the effective distance
// used, its energy, the target d, the force constant and minus the signed
// violation.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The NOE term's slot in the energy term table.
inline constexpr I8 NOE = 17;

// The per-restraint arrays a kernel call reads (element k at [k-1]), so that
// a caller can evaluate a restraint table of its own; class tables and global
// settings always come from the database records.
struct NoeTable {
  I8 count = 0;  // restraints 1..count
  const I8 *altend = nullptr, *at1end = nullptr, *atlst1 = nullptr, *at2end = nullptr, *atlst2 = nullptr;
  const I8* noecls = nullptr;
  R8 *noetav = nullptr, *noerav = nullptr;
  I8* noenav = nullptr;
  const R8 *noedis = nullptr, *noelow = nullptr, *noehig = nullptr, *noewgt = nullptr;
  const I8* noecvp = nullptr;
  // The database's own arrays: a restraint left without a distance is
  // reported, once, by its number.
  bool database = false;
};
// The database's own arrays.
NoeTable noe_table();

// Largest number of work slots one restraint of the table needs: its atom
// pairs over all alternatives, or two per alternative under CENTer.
I8 noe_work_size(const NoeTable& t);

// A restraint whose ensemble weights leave out every atom pair holds no
// distance (its averages are 0/0): it adds no energy and no gradient, and an
// "ANAL" call leaves zeros in `pickc`. Whether the last "ANAL" call found a
// distance, so that the analyses leave such a restraint out of their counts.
bool noe_analysis_has_distance();

// The kernel, with three work arrays of at least noe_work_size(t) reals.
void enoe2(R8& e, std::string_view mode, I8 n, R8* wx, R8* wy, R8* wz, const NoeTable& t);
// The term on the database, with work arrays kept between calls.
void enoe(R8& e, std::string_view mode, I8 n);
// The multi-dimensional potentials (HIGH, 3DPO) on restraint n: a group is
// evaluated at its first member, which adds the whole group's energy and
// gradient; `g` is the kernel's group counter, zero at each kernel call.
inline constexpr I8 NOE_GROUP_MAX = 20;  // members of one group (NCOUnt)
struct MultiGroup {
  I8 counter = 0;
  I8 start = 0;  // first member of the open group
};
void multid(I8 n, MultiGroup& g, R8& e, const NoeTable& t);

// The ensemble weight of the atom pair (i, j); negative: the pair is left out.
R8 ensble(I8 i, I8 j);
// Frees the kept work arrays (end of run); forget_noe_work drops them without
// freeing, for the engine reset that releases the heap itself.
void release_noe_work();
void forget_noe_work();

// The head of a restraint's listing on the print unit: its peak number, then
// the atoms of each alternative's two sets.
void noe_restraint_atoms(I8 n);
// The violation listing of the working set (set 0) or the test set (set 1).
void noepri(R8 threshold, I8 set);
// NOE COUNt of class c and NOE DISTance from class `from` to class `to`.
void countv(I8 c);
void disnoe(I8 from, I8 to, R8 threshold);

}  // namespace qvx
