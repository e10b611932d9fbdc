/*
 * Covers decoding, encoding and measuring of UTF-8 and its conversion to and from Latin-1.
 * Decoding and the conversion to Latin-1 replace each bad byte on its own, with U+FFFD or a
 * question mark, so one broken sequence can yield several replacements. Encoding and decoding are
 * also checked against each other over the whole code point range.
 */
#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace vrk {
namespace {

TEST(DecodeUtf8, AcceptsWellFormedAndReplacesEachBadByte) {
  struct TCase {
    const char* Name;
    std::string Input;
    std::u32string CodePoints;
    bool Valid;
  };
  // A sequence that breaks off is not merged into one replacement: "\xE2\x82" at the end gives two
  // U+FFFD, one per byte.
  const TCase cases[] = {
      {"ascii", "aZ", U"aZ", true},
      {"two to four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00FC\u20AC\U0001F600", true},
      {"stray continuation", "a\x80" "b", U"a\uFFFDb", false},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD", false},
      {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
      {"cut short", "a\xE2\x82", U"a\uFFFD\uFFFD", false},
      {"lead without continuation", "\xC3" "a", U"\uFFFDa", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::u32string decoded;
    size_t pos = 0;
    // Ends only because DecodeUtf8 moves pos forward on bad input too.
    while (pos < c.Input.size()) {
      char32_t cp;
      DecodeUtf8(c.Input, pos, cp);
      decoded.push_back(cp);
    }
    EXPECT_EQ(decoded, c.CodePoints);
    EXPECT_EQ(IsValidUtf8(c.Input), c.Valid);
    EXPECT_EQ(Utf8Length(c.Input), c.CodePoints.size());
  }
}

TEST(Utf8PrefixBytes, CountsWholeCodePoints) {
  const std::string text = "a\xC3\xBC\xE2\x82\xAC" "b";
  EXPECT_EQ(Utf8PrefixBytes(text, 0), 0u);
  // Two code points are "a" with one byte and U+00FC with two, hence 3; the three bytes of U+20AC
  // bring it to 6. A count beyond the end stops at the text's size.
  EXPECT_EQ(Utf8PrefixBytes(text, 2), 3u);
  EXPECT_EQ(Utf8PrefixBytes(text, 3), 6u);
  EXPECT_EQ(Utf8PrefixBytes(text, 10), text.size());
}

TEST(AppendUtf8, EncodesEveryLengthAndReplacesNonCharacters) {
  std::string out;
  for (char32_t cp : {U'A', U'\u00FC', U'\u20AC', U'\U0001F600'}) AppendUtf8(out, cp);
  EXPECT_EQ(out, "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  // A surrogate and the first value past U+10FFFF both become U+FFFD, which is EF BF BD.
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AppendUtf8, EveryCodePointDecodesBackWhole) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    AppendUtf8(text, cp);
    size_t pos = 0;
    char32_t decoded = 0;
    ASSERT_TRUE(DecodeUtf8(text, pos, decoded)) << static_cast<uint32_t>(cp);
    ASSERT_EQ(static_cast<uint32_t>(decoded), static_cast<uint32_t>(cp));
    ASSERT_EQ(pos, text.size());
  }
}

TEST(Utf8ToLatin1, KeepsLatin1AndWritesQuestionMarkForTheRest) {
  EXPECT_EQ(Utf8ToLatin1("Temp \xC2\xB0" "C \xC3\xBC\xC3\xBF"), "Temp \xB0" "C \xFC\xFF");
  // "\xC4\x80" is U+0100, the first code point that Latin-1 cannot hold.
  EXPECT_EQ(Utf8ToLatin1("5 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC4\x80"), "5 ? ? ?");
  EXPECT_EQ(Utf8ToLatin1("bad\xFF" "byte"), "bad?byte");
  EXPECT_EQ(Latin1ToUtf8("\xB0" "C\xFC"), "\xC2\xB0" "C\xC3\xBC");
}

}  // namespace
}  // namespace vrk
