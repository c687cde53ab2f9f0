#pragma once
// Sizes derived from input (an index box, a grid, a count of orientations) are
// multiplied and summed here without overflow and compared with what the heap
// can serve, before a statement allocates or loops over them: a size that
// cannot be held is refused at once instead of running until memory runs out.
#include <string>

#include "engine/core/types.hpp"

namespace qvx {

// a * b or a + b into out; false, with out untouched, when the result leaves
// the I8 range.
bool checked_mul(I8 a, I8 b, I8& out);
bool checked_add(I8 a, I8 b, I8& out);

// The most bytes a heap request could ever be backed by: the machine's memory
// and swap together, or less where the process was given less.
I8 heap_limit_bytes();
// Sets the limit to `bytes`, at most the machine's, for a process that runs
// the engine inside a smaller memory budget than the machine's (a fuzzing
// harness stops the process at its own).
void limit_heap_bytes(I8 bytes);
// n elements of `bytes` bytes each (n, bytes >= 0) fit within heap_limit_bytes().
bool heap_can_hold(I8 n, I8 bytes);

// A count for a message (a whole number, perhaps beyond the integer range):
// every digit while a real holds it exactly, else in exponent form.
std::string count_text(R8 n);

}  // namespace qvx
