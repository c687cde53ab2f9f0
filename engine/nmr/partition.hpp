#pragma once
// Random partitions of a restraint table for cross-validation.
#include <string_view>

#include "engine/core/types.hpp"

namespace qvx {

// The module's own words in the partition report.
struct PartitionTexts {
  std::string_view restraints;  // " For set p there are c <restraints>"
  std::string_view routine;     // of the failure's wrndie
  std::string_view failure;
};

// Gives each of the n restraints a partition number 1..parts (parts = 0:
// -1 for all, "not partitioned"). A draw that leaves a set empty is made
// again, ten times at most; the eleventh failure is reported through
// wrndie level -1 and leaves the last draw in place.
void draw_partitions(I8 n, I8* part, I8 parts, const PartitionTexts& texts);

}  // namespace qvx
