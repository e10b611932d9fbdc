/*
 * Ranks known names by how likely a typed text stands for them. ClosestMatch lowers the case,
 * drops candidates that are neither abbreviations nor near enough by EditDistance, and keeps the
 * best of the rest.
 */
#include "base/closest_match.h"

#include <algorithm>
#include <limits>

#include "base/ascii_case.h"

namespace vrk {
namespace {

// True when AShort starts like ALong and its other characters occur in
// ALong in the same order.
bool IsAbbreviation(std::string_view AShort, std::string_view ALong) {
  if (AShort.size() < 2 || ALong.empty() || AShort[0] != ALong[0]) return false;
  size_t pos = 0;
  for (const char c : AShort) {
    // Each search starts behind the last hit, so one letter cannot serve twice: "ff" does not
    // abbreviate "format".
    pos = ALong.find(c, pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  return true;
}

}  // namespace

size_t EditDistance(std::string_view A, std::string_view B) {
  const std::string a = AsciiLower(A);
  const std::string b = AsciiLower(B);
  // Three rows of the distance table suffice for swaps of neighbours.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row zero: reaching the first j characters of B from nothing takes j inserts.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // A swap of neighbours counts as one edit and builds on the row two back, so "fromat" is 1
      // away from "format", not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows; the oldest becomes the buffer that the next round overwrites in full.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string ClosestMatch(std::string_view AText, const std::vector<std::string>& ACandidates) {
  const std::string text = AsciiLower(AText);
  std::string best;
  // Abbreviations rank before every other candidate, then the distance.
  std::pair<bool, size_t> bestRank{true, std::numeric_limits<size_t>::max()};
  for (const std::string& candidate : ACandidates) {
    const std::string lower = AsciiLower(candidate);
    const bool abbreviation = IsAbbreviation(text, lower);
    const size_t distance = EditDistance(text, lower);
    const size_t allowed = std::max<size_t>(1, std::max(text.size(), lower.size()) / 3);
    if (!abbreviation && distance > allowed) continue;
    // Pairs compare by their first member, and false sorts before true, hence the negation. "fmt"
    // is 3 edits from "format" where 2 are allowed, yet it is accepted as an abbreviation.
    const std::pair<bool, size_t> rank{!abbreviation, distance};
    if (rank < bestRank) {
      bestRank = rank;
      best = candidate;
    }
  }
  return best;
}

}  // namespace vrk
