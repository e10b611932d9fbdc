/*
 * Reads a size by turning the unit letter into a bit shift and then the digits into a number.
 * AValue is written on success alone.
 */
#include "base/byte_size.h"

#include <limits>

namespace vrk {

bool TryParseByteSize(std::string_view AText, uint64_t& AValue) {
  int shift = 0;
  if (!AText.empty()) {
    switch (AText.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
  }
  if (shift > 0) AText.remove_suffix(1);
  if (AText.empty()) return false;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t number = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since an unsigned overflow would wrap unnoticed.
    if (number > (kMax - digit) / 10) return false;
    number = number * 10 + digit;
  }
  // The shift must not push bits out: with G the largest number accepted is 17179869183.
  if (number == 0 || number > (kMax >> shift)) return false;
  AValue = number << shift;
  return true;
}

}  // namespace vrk
