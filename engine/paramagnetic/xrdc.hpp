#pragma once
// Residual dipolar couplings between a coupled and a detected nucleus seen
// in the tensor frame of a paramagnetic metal: the XRDC statement and term.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/paramagnetic/xtensor.hpp"

namespace qvx {

extern Ixfam1 ixrdc1;
extern Ixfam2 ixrdc2;
extern Cxfam cxrdc;
extern Rxfam rxrdc;  // force constant, A1, A2
extern Lxfam lxrdc;
extern I8 wxrdc;     // TOLL of the tensor fit
extern Fparam fdparam;
extern Ferrore fderrore;
extern R8 dipoenergy;

void xrdcinit();
void xrdcdefaults();
void allocxrdc(I8 old, I8 slots);
void readxrdc();
void exrdc(R8& slot, std::string_view mode);
void printxrdc(R8 threshold);
void xrdc_reset();

}  // namespace qvx
