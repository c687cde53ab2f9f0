#pragma once
// The end of every rotation search: the peaks sorted by function value, the
// highest NLISt grouped greedily into clusters of orientations closer than
// EPSIlon under the proper operators, the clustered list and the cluster
// heads printed, the heads written to a peak-list file and published as
// symbols.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/search/rotation_asu.hpp"

namespace qvx {

// The ways a rotation search hands over its peaks and its settings.
struct RotationPeaks {
  I8 npeak = 0;
  const R8* t1 = nullptr;  // angles, degrees, convention of mode
  const R8* t2 = nullptr;
  const R8* t3 = nullptr;
  const R8* rf = nullptr;  // function values negated, so that ascending is best first
};
struct RotationLimits {
  R8 t1min = 0, t1max = 0, t2min = 0, t2max = 0, t3min = 0, t3max = 0;
};

// unit > 0: the heads are written there (the file is neither rewound nor
// closed). nlist: 0 <= nlist <= npeak (callers clamp it). debug is accepted
// and not used. symbol: blank publishes $RESULT only; symbol_length counts
// the characters of symbol to use. An empty peak list publishes $RESULT = 0.
void rfclus(I8 unit, R8 epsilon, const RotationPeaks& peaks, I8 nlist, std::string_view mode, bool debug,
            bool self, const RotationLimits& limits, std::string_view symbol, I8 symbol_length,
            const RotationSymmetry& sym = crystal_rotation_symmetry());

}  // namespace qvx
