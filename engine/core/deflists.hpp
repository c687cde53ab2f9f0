#pragma once
// Parameter lists of DEFINE, module files and procedures.

namespace qvx {

// Called right after a command file whose first word is MODULE or MACRO was
// opened as a new stream: reads its declaration list and the call list and
// leaves the streams ready to read the module's body.
void module();

}  // namespace qvx
