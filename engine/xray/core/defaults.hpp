#pragma once
// The crystal database's default state and the default target programs.
#include "engine/core/types.hpp"

namespace qvx {

// Gives the crystal database and the target data their defaults: no objects,
// maps or reflections, P1 in the cell 1 1 1 90 90 90, 8 bins, TOLErance 0.5,
// WA 1.0, METHod FFT, LOOKup on, HERMitian, the default targets and FFT
// parameters. It only sets fields: the heap arrays whose pointers it clears
// must have been freed before (xrafre, xraatm(0), xrmapr(-1)). The map grid,
// atom_count, target_value, test_set_present, the symmetry tables, the bin
// boundaries, the SCATter coefficients and the DTARget programs of ASSOciate
// entries 2 to 9 keep their values.
void xreres();

// The compiled default programs: TARGet RESI(AMPLITUDE(FOBS), FCALC+FPART, 1),
// DTARget of ASSOciate entry 1 DRESI(...) with the same arguments, and MONItor
// RVALUE(FOBS, FCALC+FPART).
void xtarmoin();

// An operator set back to P1: one operator, the identity with zero
// translation and identity inverse rotation; the asymmetric-unit definition
// emptied (asu_count 0); $SYMMETRY = 1. The operators beyond the first stay
// in the table.
void xsymres(I8& count, I8 (*ops)[3][4], I8 (*inverse_rot)[3][3], I8& asu_count);

}  // namespace qvx
