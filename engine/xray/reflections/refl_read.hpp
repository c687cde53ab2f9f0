#pragma once
// The REFLection statement: reads reflection-file text (ANOMalous=/HERMitian=,
// DECLare and GROUp blocks, then INDE records) up to END and merges it into
// the reflection set. A record updates the reflection with its exact indices
// when the data present at entry hold it, else appends a new one; the
// reduction before the next statement maps and merges what was appended.
namespace qvx {

void xrrrr();

}  // namespace qvx
