#pragma once
// Named text buffers: lines collected piece by piece and written later to
// standard output, the display file, a file of their own or the title block.
#include "engine/core/types.hpp"

namespace qvx {

// Output directions kept in a buffer's record.
inline constexpr I8 BUF_OUTPUT = 1, BUF_DISPLAY = 2, BUF_REMARKS = 3, BUF_FILE = 4;

// Runs one BUFFER statement with the buffer name as the current word.
void dobuffer();
// Writes the buffer's lines in the given direction (unit for BUF_FILE).
void bfodump(I8 buffer, I8 direction, I8 unit);
// Copies a chain of pieces (continuation links) into new records; copy is
// the first of them, 0 when the chain is empty or the pool ran out.
void defcpylst(I8 first, I8& copy);

// The BUFFER statement, entered with its keyword as the current word.
void defbufstmt();

}  // namespace qvx
