#pragma once
// Typed readers of option values, built on nextwd.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// A file name: the next word in file-name mode (case kept, only "(" and "="
// split it), with a leading "~/" and a VAR: prefix expanded. name receives
// maxlen characters, blank padded; len the used length.
void nextfi(std::string_view prompt, char* name, I8 maxlen, I8& len);

}  // namespace qvx
