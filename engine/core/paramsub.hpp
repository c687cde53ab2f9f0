#pragma once
// &-parameter substitution inside command lines and the pending-line stacks
// through which procedure, buffer and module texts reach the tokenizer.
#include "engine/core/types.hpp"

namespace qvx {

// Examines line at pos (1-based); when an &-reference (or a scope marker)
// starts there, substitutes it: line and len change, pos does not move.
void defsubpar(char* line, I8 maxlen, I8& len, I8 pos, bool display);
// Pops the top line of the current stream's pending-line stack into line;
// without force a marked line is left in place. got tells whether one was taken.
void defgetlin(char* line, I8 maxlen, I8& len, bool& got, bool force);

}  // namespace qvx
