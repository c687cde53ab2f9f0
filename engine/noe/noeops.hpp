#pragma once
// Operations of the NOE statement on the whole restraint database. A set is
// 0 for the working set (partition other than the test partition) and 1 for
// the test set.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

bool noe_in_set(I8 n, I8 set);
// False, after a level -5 error of `routine`, for the classes whose potential
// has no single distance per restraint (SYMM, HIGH, 3DPO).
bool noe_single_distance_class(I8 k, std::string_view routine, std::string_view text);
// The analysed distance of restraint n into r (its gradient is added as
// well); false, r unchanged, when the ensemble weights leave out all its atom
// pairs: it has no distance, and DEN, the reset of averages and PREDict leave
// it as it is, as the listings leave it out.
bool noe_current_distance(I8 n, R8& r);

// Draws partitions 1..n for restraints 1..count; n < 1 removes them.
void noecvs(I8 count, I8* cvp, I8 n);
// The restraint list of a set on the print unit.
void noeout(I8 set);
// DEN: mode INIT keeps the current distances as references; UPDA moves the
// targets of the set towards them.
void noeden(std::string_view mode, R8 gamma, R8 kappa, I8 set);
// The averages (heap array `average`) of class k: CURR to the current
// distance, CONS to the target; another mode changes nothing.
void resetn(I8 k, I8 average, std::string_view mode);
// The PREDict block; flags1 and flags2 are one flag per atom.
void noeprd(I8* flags1, I8* flags2);

}  // namespace qvx
