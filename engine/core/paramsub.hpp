#pragma once
// &-parameter substitution inside command lines and the pending-line stacks
// through which procedure, buffer and module texts reach the tokenizer.
#include <string_view>

#include "engine/core/defstore.hpp"
#include "engine/core/types.hpp"

namespace qvx {

// Switches of the substitution (part of the command-language state).
struct ParState {
  bool ampsubst = true;  // &-references are expanded (off while a list reads a name)
  bool defmode = false;  // a parameter list is being read: references are captured
};
extern ParState parstate;

// Examines line at pos (1-based); when an &-reference (or a scope marker)
// starts there, substitutes it: line and len change, pos does not move.
void defsubpar(char* line, I8 maxlen, I8& len, I8 pos, bool display);
// Pops the top line of the current stream's pending-line stack into line;
// without force a marked line is left in place. got tells whether one was taken.
void defgetlin(char* line, I8 maxlen, I8& len, bool& got, bool force);
// Frees the whole pending-line stack of a stream level.
void defclose(I8 stream);

// Replaces reflen characters at pos (1-based) of the top pending line of the
// current stream by the value chain of rec. mode 0 a parameter value, 1 the
// declaration part of a procedure text, 2 its body (closed by the scope
// marker). keep: the rest of the name after a leading part stays glued to the
// value; isref: the value is itself a reference and gets flags after its
// first character. Further pieces become lines under the top line.
void defsubexpa(I8 pos, I8 reflen, I8 rec, bool display, bool keep, bool isref, int mode, bool strip,
                bool quote, const DefFlags& flags);

// Pushes a line on the current stream's pending-line stack; mark 0 for a line
// made by a substitution, 1 for procedure text and the rest of a calling line.
// Returns the record (0 when the pool is empty).
I8 defpushline(std::string_view text, I8 mark);

}  // namespace qvx
