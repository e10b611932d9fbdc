#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vrk {

void AppendGeneralFloatText(std::string& AOut, double AValue) {
  if (std::isnan(AValue)) {
    AOut += "NAN";
    return;
  }
  if (std::isinf(AValue)) {
    AOut += AValue > 0 ? "INF" : "-INF";
    return;
  }
  // to_chars rounds correctly to 15 significant digits: "d.dddddddddddddde+XX".
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(AValue), std::chars_format::scientific, 14);
  const char* e = buf;
  while (e < res.ptr && *e != 'e') ++e;
  char digits[16];
  int n = 0;
  for (const char* p = buf; p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  while (n > 0 && digits[n - 1] == '0') --n;
  if (n == 0) {
    AOut += '0';
    return;
  }
  // Value = 0.d1d2...dn * 10^exp10.
  // The exponent is parsed within the converted text only: the buffer has
  // no terminator, so a C string parser would read on into stale bytes.
  const char* expText = e + 1;
  if (expText < res.ptr && *expText == '+') ++expText;
  int exponent = 0;
  std::from_chars(expText, res.ptr, exponent);
  const int exp10 = exponent + 1;
  if (AValue < 0) AOut += '-';
  if (exp10 > 15 || exp10 < -3) {
    AOut += digits[0];
    if (n > 1) {
      AOut += '.';
      AOut.append(digits + 1, static_cast<size_t>(n - 1));
    }
    AOut += 'E';
    char expBuf[8];
    const auto expRes = std::to_chars(expBuf, expBuf + sizeof expBuf, exp10 - 1);
    AOut.append(expBuf, expRes.ptr);
  } else if (exp10 <= 0) {
    AOut += "0.";
    AOut.append(static_cast<size_t>(-exp10), '0');
    AOut.append(digits, static_cast<size_t>(n));
  } else if (n <= exp10) {
    AOut.append(digits, static_cast<size_t>(n));
    AOut.append(static_cast<size_t>(exp10 - n), '0');
  } else {
    AOut.append(digits, static_cast<size_t>(exp10));
    AOut += '.';
    AOut.append(digits + exp10, static_cast<size_t>(n - exp10));
  }
}

std::string GeneralFloatText(double AValue) {
  std::string text;
  AppendGeneralFloatText(text, AValue);
  return text;
}

}  // namespace vrk
