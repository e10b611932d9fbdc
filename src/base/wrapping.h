#pragma once

// Timestamp arithmetic on values read from files: damaged anchors, rates and
// counts must not make it undefined, so it wraps around like plain 64-bit
// machine arithmetic (two's complement) instead of overflowing.

#include <cstdint>

namespace vrk {

// ABase + AStep * ACount, wrapping around.
constexpr int64_t WrapMulAdd(int64_t ABase, int64_t AStep, int64_t ACount) {
  return static_cast<int64_t>(static_cast<uint64_t>(ABase) +
                              static_cast<uint64_t>(AStep) * static_cast<uint64_t>(ACount));
}

}  // namespace vrk
