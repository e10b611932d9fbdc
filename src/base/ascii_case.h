#pragma once

// Case folding of ASCII letters only, the rule every name comparison of the
// program follows (channel names, options, subcommands, file extensions).

#include <string>
#include <string_view>

namespace vrk {

// AText with the letters A-Z turned into a-z; every other byte unchanged.
std::string AsciiLower(std::string_view AText);
// True when A and B are equal once ASCII letters are folded.
bool SameTextAscii(std::string_view A, std::string_view B);
// Ordinal comparison (-1, 0, 1) of the texts with ASCII letters folded.
int CompareTextAscii(std::string_view A, std::string_view B);

}  // namespace vrk
