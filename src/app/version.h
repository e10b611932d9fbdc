#pragma once

#include <string>

namespace vrk {

// The version number, "1.1.0".
std::string VersionString();
// "vrktool 1.1.0", followed by a "Built:" line with the executable's local
// last-write time when that can be read.
std::string VersionLongString();

}  // namespace vrk
