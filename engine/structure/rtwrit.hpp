#pragma once
// The residue topology store written back as TOPOlogy sub-statements.
#include <string>

#include "engine/core/types.hpp"

namespace qvx {

// The whole written form as one text, lines ending in '\n'.
std::string rtwrit_text();

}  // namespace qvx
