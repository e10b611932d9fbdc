/*
 * Checks the text form of doubles with up to 15 significant digits. Fixed tables pin the notation
 * and the special values, a randomized sweep compares digits and exponent with what printf
 * produces, and a last table covers a decimal point chosen by the caller. The sweep says nothing
 * about notation or sign, because DecimalOf reduces both texts to the same normalized TDecimal
 * first, so those two rest on the tables.
 */
#include "base/float_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vrk {
namespace {

TEST(GeneralFloatText, WritesDocumentedExamples) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // The rows sit on both sides of each switch in notation: 0.0001 stays plain while 0.00001 takes
  // an exponent, and 15 integer digits stay plain while 1e15, which needs 16, does not.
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

// Significant digits (no trailing zeros) and the exponent of the first
// digit, from a general text or from printf's "%.14e".
struct TDecimal {
  std::string Digits;
  int Exponent = 0;
  bool operator==(const TDecimal&) const = default;
};

// The text must hold a nonzero digit, since otherwise first is npos and substr throws.
// "-0.00012345" loses its sign and point to become "000012345"; with intDigits 1 and first 4 the
// result is Digits "12345" and Exponent 0 + 1 - 1 - 4 = -4.
TDecimal DecimalOf(const std::string& AText) {
  TDecimal d;
  std::string mantissa = AText;
  int exponent = 0;
  if (const size_t e = AText.find_first_of("Ee"); e != std::string::npos) {
    mantissa = AText.substr(0, e);
    exponent = std::stoi(AText.substr(e + 1));
  }
  if (!mantissa.empty() && mantissa[0] == '-') mantissa.erase(0, 1);
  const size_t point = mantissa.find('.');
  // Has to be taken before the point is erased, as the position of the point is lost afterwards.
  const int intDigits = static_cast<int>(point == std::string::npos ? mantissa.size() : point);
  if (point != std::string::npos) mantissa.erase(point, 1);
  const size_t first = mantissa.find_first_not_of('0');
  d.Digits = mantissa.substr(first);
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  d.Exponent = exponent + intDigits - 1 - static_cast<int>(first);
  return d;
}

TDecimal PrintfDecimal(double AValue) {
  char buf[64];
  // One digit before the point and 14 after it make the 15 digits under test.
  std::snprintf(buf, sizeof buf, "%.14e", AValue);
  return DecimalOf(buf);
}

// The digits must be the correctly rounded ones (ties to even) for every
// magnitude, also where the 16th and 17th digits lie close to halfway.
TEST(GeneralFloatText, DigitsAreCorrectlyRoundedAcrossMagnitudes) {
  std::mt19937_64 random(20240301);
  std::vector<double> values = {100000000000000.5, 100000000000001.5, 0.30000000000000004, 1.0000000000000051,
                                2.0000000000000049, 9.9999999999999947, 5e-324, 2.2250738585072014e-308,
                                4503599627370495.5, 123456789012345.25, 0.123456789012345049999};
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns spread the values over all exponents, which a uniform range of doubles
    // would not.
    uint64_t bits = random();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    // NaN and the infinities have no digits, and zero would break the precondition of DecimalOf.
    if (!std::isfinite(v) || v == 0) continue;
    values.push_back(v);
  }
  // Short decimals with a 5 in the 16th place, as data often holds them.
  for (int i = 0; i < 20000; ++i) values.push_back(static_cast<double>(random() % 10000000000000000) * 1e-10 + 5e-25);
  for (const double v : values) {
    const std::string text = GeneralFloatText(v);
    ASSERT_EQ(DecimalOf(text), PrintfDecimal(v)) << text;
  }
}

TEST(GeneralFloatText, WritesAnyDecimalPointInPlace) {
  struct TCase {
    double Value;
    const char* Point;
    const char* Text;
  };
  const TCase cases[] = {
      {1234.5, ",", "1234,5"},
      {-0.00012345, ",", "-0,00012345"},
      {-1.5e-7, ",", "-1,5E-7"},
      {100, ",", "100"},
      {12345678.875, "\xC2\xB7", "12345678\xC2\xB7" "875"},
      {-1.7976931348623157e-307, "\xF0\x9F\x98\x80", "-1\xF0\x9F\x98\x80" "79769313486232E-307"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The string is built from the writer's return value, so no terminating zero is assumed. The
    // longest row needs 25 bytes: sign, 15 digits, a four-byte point and "E-307".
    char buf[kMaxGeneralFloatChars];
    EXPECT_EQ(std::string(buf, WriteGeneralFloatText(buf, c.Value, c.Point)), c.Text);
  }
}

}  // namespace
}  // namespace vrk
