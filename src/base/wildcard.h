#pragma once

// Whole-name wildcard matching of channel names: "*" matches any run of
// characters (also none), "?" exactly one character, and "[...]" one
// character of a set of characters and ranges such as a-z, negated by a
// leading "!". ASCII letters match regardless of case; other characters
// match only themselves. Characters are UTF-8 code points.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

class TWildcardMask {
 public:
  // Compiles AMask. A malformed mask raises EConvertError
  // "'<mask>' is an invalid mask at (<n>)", where n is the 1-based character
  // position of the fault: the "[" of a set that is never closed, or the "]"
  // of an empty set.
  explicit TWildcardMask(std::string_view AMask);

  // True when the whole of AName matches the mask.
  bool Matches(std::string_view AName) const;

 private:
  enum class TKind : uint8_t { Char, AnyOne, AnyRun, Set };
  struct TRange {
    char32_t Low;
    char32_t High;
  };
  struct TToken {
    explicit TToken(TKind AKind, char32_t AChar = 0) : Kind(AKind), Char(AChar) {}
    TKind Kind;
    char32_t Char = 0;  // Char: the character, ASCII letters lower-cased
    bool Negated = false;
    std::vector<TRange> Ranges;  // Set: its members
  };
  bool TokenMatches(const TToken& AToken, char32_t AChar) const;

  std::vector<TToken> FTokens;
};

// Compiles AMask and matches AName against it (raises as TWildcardMask).
bool MatchesMask(std::string_view AName, std::string_view AMask);

}  // namespace vrk
