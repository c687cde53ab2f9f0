#pragma once
// Pseudocontact-shift restraints: the XPCS statement and energy term over
// restraints of a nucleus in the tensor frame of a paramagnetic metal.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/paramagnetic/xfamily.hpp"
#include "engine/paramagnetic/xtensor.hpp"

namespace qvx {

extern Ixfam1 ixpcs1;
extern Ixfam2 ixpcs2;
extern Cxfam cxpcs;
extern Rxfam rxpcs;  // force constant, A1, A2
extern Lxfam lxpcs;
extern I8 wxpcs;     // TOLL of the tensor fit
extern Fparam fparam;
extern Ferrore ferrore;
extern R8 xpcsenergy;
extern I8 viol;      // violations of the last PRINt

void xpcsinit();
void xpcsdefaults();
void allocxpcs(I8 old, I8 slots);
void readxpcs();
void expcs(R8& slot, std::string_view mode);
void printxpcs(R8 threshold);
void xpcs_reset();

}  // namespace qvx
