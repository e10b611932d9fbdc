#include "base/float_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vrk {
namespace {

TEST(GeneralFloatText, WritesDocumentedExamples) {
  struct TCase {
    double Value;
    const char* Text;
  };
  const TCase cases[] = {
      {1234.5, "1234.5"},
      {100, "100"},
      {0, "0"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1E15"},
      {1152921504606846976.0, "1.15292150460685E18"},
      {0.1 + 0.2, "0.3"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(GeneralFloatText(c.Value), c.Text);
  }
}

TEST(GeneralFloatText, RoundsTo15DigitsAndPicksNotationByExponent) {
  struct TCase {
    double Value;
    const char* Text;
  };
  const TCase cases[] = {
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {-0.00012345, "-0.00012345"},
      {-1.5e-7, "-1.5E-7"},
      {123456789012345678.0, "1.23456789012346E17"},
      {9999999999999999.0, "1E16"},  // rounding carries into a new digit
      {1e100, "1E100"},
      {5e-324, "4.94065645841247E-324"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {120, "120"},
      {-0.0, "0"},
      {8.5, "8.5"},
      {12345678.875, "12345678.875"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(GeneralFloatText(c.Value), c.Text);
  }
}

}  // namespace
}  // namespace vrk
