#pragma once
// The common statements that every statement loop offers its words to (SET,
// DISPlay, IF, WHILE, FOR, @-streams, procedures, buffers, OPEN/CLOSe, SYSTem
// and others). In a block whose action is not GO it consumes every word, so no
// handler runs inside skipped code.
#include <string_view>

namespace qvx {

// used is set when the word was taken.
void miscom(std::string_view prompt, bool& used);

}  // namespace qvx
