// The free-format writer against lines written by a list-directed WRITE(*,*)
// of the gfortran runtime (taken once from it and kept here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/fortfmt.hpp"

namespace qvx {
namespace {

using sv = std::string_view;

R8 fromBits(std::uint64_t b) {
  R8 v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST(FreeFormat, RealsTakeFixedOrExponentForm) {
  struct Case {
    R8 v;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "   0.0000000000000000     "},
      {-0.0, "  -0.0000000000000000     "},
      {1.0, "   1.0000000000000000     "},
      {-1.0, "  -1.0000000000000000     "},
      {0.1, "  0.10000000000000001     "},
      {-0.1, " -0.10000000000000001     "},
      {-0.5, " -0.50000000000000000     "},
      {fromBits(0x3FB9999999999999), "   9.9999999999999992E-002"},  // just below 0.1
      {1.0e-5, "   1.0000000000000001E-005"},
      {-2.5e-300, "  -2.5000000000000000E-300"},
      {fromBits(1), "   4.9406564584124654E-324"},
      {1.7976931348623157e308, "   1.7976931348623157E+308"},
      {1.0e17, "   1.0000000000000000E+017"},
      {99999999999999990.0, "   99999999999999984.     "},  // the largest below 10^17
      {1.0e16, "   10000000000000000.     "},
      {123.456, "   123.45600000000000     "},
      {-123456.789, "  -123456.78900000000     "},
      {9.999999999999999999, "   10.000000000000000     "},
      {3.14159265358979, "   3.1415926535897900     "},
  };
  for (const Case& c : cases) EXPECT_EQ(ffree({c.v}), c.want) << c.want;
}

TEST(FreeFormat, ItemsAndSeparators) {
  EXPECT_EQ(ffree({sv("FVIOLS ="), I8{42}}), " FVIOLS =                   42");
  EXPECT_EQ(ffree({I8{0}, I8{-1}, std::numeric_limits<I8>::max()}),
            "                    0                   -1  9223372036854775807");
  // A text directly after a text is joined; any other item gets one blank.
  EXPECT_EQ(ffree({sv("x"), sv("y"), I8{42}, I8{42}, sv("z")}), " xy                   42                   42 z");
  EXPECT_EQ(ffree({sv("A = "), 1.5, sv(", "), 2.0, sv("E-32")}),
            " A =    1.5000000000000000      ,    2.0000000000000000      E-32");
  EXPECT_EQ(ffree({sv("Name :"), sv("ab        ")}), " Name :ab        ");
  EXPECT_EQ(ffree({}), " ");
}

}  // namespace
}  // namespace qvx
