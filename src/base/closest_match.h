#pragma once

// Suggestions for a mistyped name ("did you mean ...?"): the known name a
// typed one most likely stands for, by edit distance with letter case folded.

#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// Edits (insert, delete, replace, swap of neighbours) that turn A into B,
// ASCII letters compared without case.
size_t EditDistance(std::string_view A, std::string_view B);

// The candidate closest to AText, or empty when none is close enough to be
// a likely meaning. A candidate that starts with AText's first letter and
// contains the others in order (an abbreviation such as "fmt" for "format")
// is preferred; otherwise at most
// a third of the longer text may differ (at least one edit). The first of
// equally close candidates wins.
std::string ClosestMatch(std::string_view AText, const std::vector<std::string>& ACandidates);

}  // namespace vrk
