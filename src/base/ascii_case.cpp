/*
 * Folds and compares text byte by byte without the locale, so results are the same on every
 * system. SameTextAscii and CompareTextAscii share one folding rule and cannot disagree about
 * equality.
 */
#include "base/ascii_case.h"

#include <algorithm>

namespace vrk {
namespace {

unsigned char FoldAscii(char AChar) {
  // Unsigned, so that bytes above 127 sort after ASCII whatever the sign of char.
  const auto c = static_cast<unsigned char>(AChar);
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string AsciiLower(std::string_view AText) {
  std::string result(AText);
  for (char& c : result) c = static_cast<char>(FoldAscii(c));
  return result;
}

bool SameTextAscii(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CompareTextAscii(A, B) == 0;
}

int CompareTextAscii(std::string_view A, std::string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char a = FoldAscii(A[i]);
    const unsigned char b = FoldAscii(B[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // With a common start the shorter text comes first: "ab" before "ABC".
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

}  // namespace vrk
