#pragma once
// The structure-analysis statements PICK, PRINt and CONNectivity, the ring
// pucker and centre-of-mass helpers of PICK, and `cpatpr`, which stores one
// real per atom into an atom property named by the user.
//
// PICK and PRINt run the bonded kernels in analysis mode: the values of the
// object evaluated last are read from the analysis record, and the objects'
// gradients are added to DX, DY, DZ, which neither statement clears.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// ---- PICK ------------------------------------------------------------------------------
void pick();
// The statement body; sel: four work arrays of NATOM integers each.
void pick2(I8* sel[4]);
// Mass-weighted centre of the count atoms of list into x, y, z.
void cmsind(const I8* list, I8 count, R8& x, R8& y, R8& z);
// Ring-pucker coordinates of the n atoms of list (4 to 11, in ring order):
// total amplitude, the amplitudes of m = 2, 3, ... (then the alternating term
// of an even ring) and the phases of m = 2, 3, ..., in degrees.
inline constexpr int MAXPUCKER = 8;
void pucker(I8 n, const I8* list, R8& total, I8& namp, R8 amp[MAXPUCKER], I8& nphase, R8 phase[MAXPUCKER]);

// ---- PRINt -----------------------------------------------------------------------------
void print();
// Listing of one bonded kind ("BOND", "ANGL", "DIHE", "IMPR") over every
// interaction-group pair, with the summary and the symbols.
void prpick(std::string_view kind, R8 threshold);
// Listing of the objects of one pair (codes[i-1]: atom i's code); adds to the totals.
void prpic2(std::string_view kind, R8 threshold, const I8* codes, R8& sum2, I8& violations, I8& objects);

// ---- CONNectivity ----------------------------------------------------------------------
void connec();
// Copies values[i-1] of every atom i into the property named by the first
// four letters of name (STORE1..STORE9 by six); false and an input error when
// the name is none of them.
bool cpatpr(std::string_view name, const R8* values);

}  // namespace qvx
