#pragma once
// Pseudocontact-shift restraints: the XPCS statement and energy term over
// restraints of a nucleus in the tensor frame of a paramagnetic metal.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/paramagnetic/xtensor.hpp"

namespace qvx {

// Force constant, A1, A2 per class; TOLL of the tensor fit; the fit's
// switches and settings, the last energy and the last PRINt's violations.
extern XTensorRecords xpcs_records;

void xpcsinit();
void readxpcs();
void expcs(R8& slot, std::string_view mode);
void printxpcs(R8 threshold);
void xpcs_reset();

}  // namespace qvx
