#pragma once
// Symmetry operators in the crystallographers' notation, e.g. (-X,Y+1/2,-Z):
// the parser, the group check with its product and inverse tables, the
// printer, the cell check and the SYMMetry sub-statement of XRAY.
//
// An operator set is an array of operators ops[n][row][col] (columns 0..2 the
// integer rotation acting on fractional coordinates, column 3 the translation
// in units of 1/base of the cell edge) with the transposes of the inverse
// rotations beside it; operator 0 is always the identity.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

using SymOps = I8 (*)[3][4];
using SymInv = I8 (*)[3][3];

// Appends the operator text (its first 40 non-blank characters are read)
// unless it is the identity, the set is full or the text is in error. The
// general error flag lcomnd.qerror is cleared first and set on every error.
void xrsypa(std::string_view text, I8 capacity, I8& count, SymOps ops, SymInv inverse_rot, I8 base);

// Every change of the crystal's operators makes the symmetry-image pair
// lists and the maps with their asymmetric unit invalid.
void symmetry_changed();

// Brings every translation into 0..base-1, checks that the set is a group
// with the identity first and no duplicates, and fills product[i*capacity+j]
// (0-based: operator i applied after operator j) and inverse[i]; a product
// outside the set leaves its entry as it was. err = 1 when anything was wrong.
// Publishes $CENTRIC_SPACEGROUP: TRUE when some operator is the inversion
// (rotation -1, any translation).
void xsymchk(I8 count, I8 capacity, I8 base, SymOps ops, I8& err, I8* product, I8* inverse);

// The text of one operator as " | SYMMetry=" prints it, e.g. "(-X,Y+1/2,-Z)".
std::string symmetry_text(const I8 (&op)[3][4], I8 base);
// One line " | SYMMetry=<text>" per operator.
void xsypri(I8 count, SymOps ops, I8 base);

// Refuses operators whose rotations do not keep lengths in the cell whose
// orthogonalisation matrix is given (column-major).
void xsymcel(const R8* xrintr, I8 count, SymOps ops);

// A set of another owner back to the identity alone; nothing is published.
void initsym(SymOps ops, SymInv inverse_rot, I8& count);

// The SYMMetry sub-statement on the crystal database's operator set: one or
// more operators (each SYMMetry word one), RESEt or "?", then the group check.
void xsympa();

// One operator into a set of capacity 1, for the structure layer's view
// (COORdinate SYMMetry): false when the text gave none (an error, or the identity).
bool parse_single_operator(std::string_view text, I8 rot[3][3], I8 trans[3]);

}  // namespace qvx
