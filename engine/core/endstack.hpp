#pragma once
// Statement blocks. A handler opens its block with pusend(prompt), reads words
// with nextwd, offers them to miscom, tests its own keywords and passes every
// other word to chkend, which closes the block on END and sets lcomnd.done.
// Handlers run this frame through run_block (engine/core/block.hpp):
//
//   pusend("NOE>");
//   while (!lcomnd.done) {
//     nextwd("NOE>");
//     bool used = false;
//     miscom("NOE>", used);
//     if (used) continue;
//     if (wd4("ASSI")) { ... } else chkend("NOE>", lcomnd.done);
//   }
//   lcomnd.done = false;
//
// Each level carries its prompt (which doubles as the block's kind: "IF",
// "LOOP" or a statement prompt) and an action: "GO  " statements run, "SKIP"
// they are read and consumed, "SCAN" an IF none of whose branches ran yet.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

void pusend(std::string_view prompt);
// act is "GO  ", "SKIP" or "SCAN" (4 characters).
void pusact(std::string_view act);
void chkend(std::string_view prompt, bool& done);
void bacend(std::string_view prompt);
// End-of-run report of the levels left open.
void priend();

// True when the innermost action is "GO  " (also true with no level open).
bool block_go();
// The innermost level's prompt, trimmed ("" with no level open).
std::string_view end_prompt();

// Opens a block with prompt and reads its words up to the END that closes it
// (or the end of input), doing nothing with them: the body of a statement
// whose handler is not available.
void consume_block(std::string_view prompt);

}  // namespace qvx
