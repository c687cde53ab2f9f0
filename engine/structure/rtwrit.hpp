#pragma once
// The residue topology store written back as TOPOlogy sub-statements.
#include <string>
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The whole written form as one text, lines ending in '\n'.
std::string rtwrit_text();
// WRITe TOPOlogy to the named file ("OUTPUT": standard output).
void rtwrit(std::string_view fname);

}  // namespace qvx
