/*
 * Checks masks with "*", "?" and bracketed sets against whole names, first for the match result,
 * then for the error text of malformed masks and last for long inputs. Matching works on
 * characters rather than bytes and ignores case for ASCII letters only.
 */
#include "base/wildcard.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace vrk {
namespace {

TEST(TWildcardMask, MatchesWholeNames) {
  struct TCase {
    const char* Mask;
    const char* Name;
    bool Match;
  };
  const TCase cases[] = {
      {"GPS.*", "GPS.Lat", true},
      {"GPS.*", "gps.lon", true},
      {"GPS.*", "VehicleGPS", false},
      {"GPS.*", "GPS.", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"?", "\xC3\xBC", true},  // one character, two bytes
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*speed", "EngineSpeed", true},
      {"*speed", "EngineSpeed2", false},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXcYYb", false},
      {"**a**", "bab", true},
      {"[a-c]x", "Bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "Ax", false},
      {"[xyz]", "Y", true},
      {"[c-a]", "b", true},  // reversed range
      {"[-a]", "-", true},   // leading dash is itself
      {"[a-]", "-", true},   // dash before "]" is itself
      {"[a-]", "b", false},
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      {"]", "]", true},
      {"Drehzahl\xC3\xBC", "DREHZAHL\xC3\xBC", true},
      {"\xC3\xBC", "\xC3\x9C", false},  // no case folding beyond ASCII
      {"[\xC3\xA4-\xC3\xBC]", "\xC3\xB6", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mask) + " / " + c.Name);
    EXPECT_EQ(TWildcardMask(c.Mask).Matches(c.Name), c.Match);
    // The free function takes the name first and the mask second, the reverse of the reading order
    // above, and must agree with the class.
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Match);
  }
}

TEST(TWildcardMask, MalformedMaskNamesThePosition) {
  struct TCase {
    const char* Mask;
    const char* Message;
  };
  // Positions start at 1 and count characters, so the bracket after the two-byte U+00FC is at 2.
  // An unclosed set is reported at its "[", an empty one at its "]".
  const TCase cases[] = {
      {"[abc", "'[abc' is an invalid mask at (1)"},
      {"GPS.[a-", "'GPS.[a-' is an invalid mask at (5)"},
      {"x[]", "'x[]' is an invalid mask at (3)"},
      {"x[!]y", "'x[!]y' is an invalid mask at (4)"},
      {"\xC3\xBC[", "'\xC3\xBC[' is an invalid mask at (2)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mask);
    try {
      TWildcardMask mask(c.Mask);
      // Reached only if the constructor accepts the mask; without it such a row would pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(TWildcardMask, LongRunsOfStarsStayFast) {
  // Trying every way to spread eight "a" over 2000 places would practically never finish. There is
  // no time limit here, so a slow matcher shows up as a hanging test.
  const std::string name(2000, 'a');
  EXPECT_FALSE(TWildcardMask("*a*a*a*a*a*a*a*a*b").Matches(name));
  EXPECT_TRUE(TWildcardMask("*a*a*a*a*a*a*a*a").Matches(name));
}

}  // namespace
}  // namespace vrk
