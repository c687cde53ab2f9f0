#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/core/fortfmt.hpp"

namespace qvx {
namespace {

TEST(FortFmt, Basics) {
  EXPECT_EQ(fF(1.5, 8, 3), "   1.500");
  EXPECT_EQ(fI(42, 8), "      42");
}

}  // namespace
}  // namespace qvx
