#pragma once
// The REFLection statement: reads reflection-file text (ANOMalous=/HERMitian=,
// DECLare and GROUp blocks, then INDE records) up to END and merges it into
// the reflection set. A record updates the reflection with its exact indices
// when the data present at entry hold it, else appends a new one; the
// reduction before the next statement maps and merges what was appended.
#include "engine/core/types.hpp"

namespace qvx {

void xrrrr();

// A new reflection (from 0) at the end, partition flag 1, zero in every
// allocated object; the arrays grow by 10000 when full.
I8 append_reflection(I8 h, I8 k, I8 l);

}  // namespace qvx
