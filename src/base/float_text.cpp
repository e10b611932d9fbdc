#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace vrk {

namespace {

constexpr int kDigits = 15;

// The significant digits of a scientific to_chars text ("d.ddde+XX") and
// its decimal exponent; returns the digit count.
int SplitScientific(const char* AText, const char* AEnd, char* ADigits, int& AExponent) {
  const char* e = AText;
  int n = 0;
  for (; e < AEnd && *e != 'e'; ++e) {
    if (*e != '.') ADigits[n++] = *e;
  }
  // The exponent is parsed within the converted text only: the buffer has
  // no terminator, so a C string parser would read on into stale bytes.
  const char* expText = e + 1;
  if (expText < AEnd && *expText == '+') ++expText;
  AExponent = 0;
  std::from_chars(expText, AEnd, AExponent);
  return n;
}

// The digits of AValue (finite, > 0) rounded to 15 significant digits,
// trailing zeros included, and the decimal exponent of the first digit.
//
// The shortest text that reads back as AValue is cheap to make. Its digits
// lie within half a unit in the last place of the exact value, so when it
// has at most 15 digits they are the rounded ones, and when its digits past
// the 15th are clearly on one side of the halfway point the exact value is
// on the same side. Only near the halfway point is the exact value rounded
// directly (correctly rounded, ties to even).
void RoundedDigits(double AValue, char* ADigits, int& AExponent) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific);
  char digits[24];
  int n = SplitScientific(buf, res.ptr, digits, AExponent);
  if (AValue < 0x1p-1022) {
    // Subnormal numbers have fewer significant bits: no shortcut.
    n = kDigits + 1;
  }
  if (n > kDigits && AValue >= 0x1p-1022) {
    const int tailDigits = n - kDigits;
    int tail = 0;
    for (int i = kDigits; i < n; ++i) tail = tail * 10 + (digits[i] - '0');
    const int half = tailDigits == 1 ? 5 : 50;
    // Half a unit in the last place of AValue, counted in units of the
    // shortest text's last digit (AValue = m10 * 10^AExponent = m2 * 2^e,
    // half a unit is 2^(e-53), so the count is m10 / m2 * 10^(n-1) / 2^53;
    // m10 is taken from above), plus one unit of margin.
    int binaryExponent = 0;
    const double m2 = 2 * std::frexp(AValue, &binaryExponent);
    const double m10 = ((digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0') + 1) / 100.0;
    const double window = m10 / m2 * (tailDigits == 1 ? 1e15 : 1e16) * 0x1p-53 + 1.0;
    const int distance = tail - half;
    if (distance > window || -distance > window) {
      n = kDigits;
      if (distance > 0) {
        int i = kDigits - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
          ++digits[i];
        } else {
          digits[0] = '1';
          ++AExponent;
        }
      }
    } else {
      res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific, kDigits - 1);
      n = SplitScientific(buf, res.ptr, digits, AExponent);
    }
  } else if (n > kDigits) {
    res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific, kDigits - 1);
    n = SplitScientific(buf, res.ptr, digits, AExponent);
  }
  for (int i = n; i < kDigits; ++i) digits[i] = '0';
  std::memcpy(ADigits, digits, kDigits);
}

char* Put(char* AOut, std::string_view AText) {
  std::memcpy(AOut, AText.data(), AText.size());
  return AOut + AText.size();
}

}  // namespace

char* WriteGeneralFloatText(char* AOut, double AValue, std::string_view ADecimalPoint) {
  if (std::isnan(AValue)) return Put(AOut, "NAN");
  if (std::isinf(AValue)) return Put(AOut, AValue > 0 ? "INF" : "-INF");
  if (AValue == 0) return Put(AOut, "0");
  char digits[kDigits];
  int exponent = 0;
  RoundedDigits(std::fabs(AValue), digits, exponent);
  int n = kDigits;
  while (n > 0 && digits[n - 1] == '0') --n;
  // Value = 0.d1d2...dn * 10^exp10.
  const int exp10 = exponent + 1;
  char* p = AOut;
  if (AValue < 0) *p++ = '-';
  if (exp10 > 15 || exp10 < -3) {
    *p++ = digits[0];
    if (n > 1) {
      p = Put(p, ADecimalPoint);
      p = Put(p, std::string_view(digits + 1, static_cast<size_t>(n - 1)));
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, exp10 - 1).ptr;
  } else if (exp10 <= 0) {
    *p++ = '0';
    p = Put(p, ADecimalPoint);
    for (int i = exp10; i < 0; ++i) *p++ = '0';
    p = Put(p, std::string_view(digits, static_cast<size_t>(n)));
  } else if (n <= exp10) {
    p = Put(p, std::string_view(digits, static_cast<size_t>(n)));
    for (int i = n; i < exp10; ++i) *p++ = '0';
  } else {
    p = Put(p, std::string_view(digits, static_cast<size_t>(exp10)));
    p = Put(p, ADecimalPoint);
    p = Put(p, std::string_view(digits + exp10, static_cast<size_t>(n - exp10)));
  }
  return p;
}

void AppendGeneralFloatText(std::string& AOut, double AValue) {
  char buf[kMaxGeneralFloatChars];
  AOut.append(buf, WriteGeneralFloatText(buf, AValue, "."));
}

std::string GeneralFloatText(double AValue) {
  std::string text;
  AppendGeneralFloatText(text, AValue);
  return text;
}

}  // namespace vrk
