#pragma once
// DO with a Fourier transform: the expression is cut at its FT, the
// transform's argument is evaluated in its own space (reflections for a map
// object, map points for reflection data) under the user's selection, the
// result is transformed, and the rest of the expression, with the object in
// the transform's place, is evaluated over every element of the object.
#include "engine/core/exrpn.hpp"
#include "engine/xray/reflections/xdo_stmt.hpp"

namespace qvx {

// Splits prog at its one FT item: prog keeps the transform's argument, outer
// receives the items around it with an operand item for object (its type and
// domain) standing where the transform was.
void xdo_cut_at_ft(RpnProgram& prog, RpnProgram& outer, std::string_view object, const Code2& type,
                   const Code2& domain);

// Runs a checked DO whose expression (slot 1) holds one FT, its selection in
// slot 2; the selection slot ends holding the single item TRUE.
void xdo_ft(const XdoFtStatement& st);

}  // namespace qvx
