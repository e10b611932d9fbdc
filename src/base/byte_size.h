#pragma once

// Sizes in bytes as users write them: a whole number, optionally followed
// by K, M or G (either case) for KiB, MiB or GiB ("512M", "1g", "65536").

#include <cstdint>
#include <string_view>

namespace vrk {

// True, with the size in AValue, when AText is a size above 0 that fits 64 bits.
bool TryParseByteSize(std::string_view AText, uint64_t& AValue);

}  // namespace vrk
