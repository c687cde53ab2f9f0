#pragma once
// The complete result of a rotation search: the function value at every
// orientation of the grid as a text of named assignments in braces (a title
// comment, five summary values, the axis names and limits, the values nested
// by section, third angle and first angle), and a six-line summary on
// standard output.
#include <string_view>

#include "engine/core/types.hpp"
#include "engine/xray/search/rotation_cluster.hpp"

namespace qvx {

// The grid's sections: n2 of them, section i with n3sec[i] blocks of
// n1sec[i] values in peaks.rf (negated, grid order).
struct GridSections {
  I8 n2 = 0;
  const I8* n1sec = nullptr;
  const I8* n3sec = nullptr;
};

// unit > 0: the file is written there (neither rewound nor closed); otherwise
// only the summary is printed. The statistics are of the function values and
// printed as passed. Counts that do not add up to npeak are a fatal error
// after the file has been written as far as they reach.
void rfwrit(I8 unit, const RotationPeaks& peaks, R8 mean, R8 sigma, R8 minimum, R8 maximum, std::string_view mode,
            const RotationLimits& l, const GridSections& g);

}  // namespace qvx
