#pragma once
// STATistics: per resolution bin, the number of selected reflections and the
// averages of up to 20 real expressions over them, or the completeness of the
// data in the bin; a table to the OUTPut= file (lowest resolution first) and
// the symbols $EXPRESSION<i>, $REFLECTIONS and $STATISTICS.* (bin 1 the
// highest resolution). OVERall takes one bin between the BINResolution limits
// for the statement. The data must be in the standard asymmetric unit.
#include "engine/core/types.hpp"

namespace qvx {

void xstats2();

}  // namespace qvx
