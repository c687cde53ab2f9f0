#pragma once
// Residual dipolar couplings between a coupled and a detected nucleus seen
// in the tensor frame of a paramagnetic metal: the XRDC statement and term.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/paramagnetic/xtensor.hpp"

namespace qvx {

// Force constant, A1, A2 per class; TOLL of the tensor fit; the fit's
// switches and settings and the last energy.
extern XTensorRecords xrdc_records;

void xrdcinit();
void readxrdc();
void exrdc(R8& slot, std::string_view mode);
void printxrdc(R8 threshold);
void xrdc_reset();

}  // namespace qvx
