/*
 * Pins the JSON text that TJsonWriter and AppendJsonString produce, mostly by comparing whole
 * strings and in two tests by parsing the output with nlohmann::json. A writer is driven as a
 * chain of calls that opens containers, adds keys and values and closes them again, and its layout
 * decides both the white space and the escaping. The last test covers the order of calls: a value
 * in an object needs a key, containers close in kind, and one writer holds one document.
 */
#include "base/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text_encoding.h"

namespace vrk {
namespace {

TEST(TJsonWriter, PrettyLayoutIndentsTwoSpacesPerLevel) {
  TJsonWriter w(TJsonLayout::jlPretty);
  w.BeginObject()
      .Member("name", "speed")
      .Member("count", 3)
      .Key("values").BeginArray().Int(1).Double(2.5).EndArray()
      .Key("empty").BeginObject().EndObject()
      .Key("none").BeginArray().EndArray()
      .Member("ok", true)
      .EndObject();
  // An empty container still gets a line break between its brackets, so "empty" and "none" each
  // take two lines.
  EXPECT_EQ(w.Text(),
            "{\n"
            "  \"name\": \"speed\",\n"
            "  \"count\": 3,\n"
            "  \"values\": [\n"
            "    1,\n"
            "    2.5\n"
            "  ],\n"
            "  \"empty\": {\n"
            "  },\n"
            "  \"none\": [\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}");
}

TEST(TJsonWriter, PrettyLayoutUsesTheGivenLineBreak) {
  TJsonWriter w(TJsonLayout::jlPretty, "\r\n");
  w.BeginArray().BeginObject().Member("a", 1).EndObject().EndArray();
  EXPECT_EQ(w.Text(), "[\r\n  {\r\n    \"a\": 1\r\n  }\r\n]");
  // A second writer is needed because the first already holds a finished document and would refuse
  // another BeginObject.
  TJsonWriter empty(TJsonLayout::jlPretty, "\r\n");
  empty.BeginObject().EndObject();
  EXPECT_EQ(empty.Text(), "{\r\n}");
}

TEST(TJsonWriter, CompactLayoutsHaveNoWhiteSpace) {
  for (TJsonLayout layout : {TJsonLayout::jlCompact, TJsonLayout::jlCompactAscii}) {
    TJsonWriter w(layout);
    // The UInt value is 2^64 - 1, which no signed 64-bit path could carry.
    w.BeginObject()
        .Member("event", "file_started")
        .Member("index", 1)
        .Key("list").BeginArray().Int(-5).UInt(18446744073709551615ULL).Null().EndArray()
        .Key("o").BeginObject().EndObject()
        .EndObject();
    EXPECT_EQ(w.Text(), R"({"event":"file_started","index":1,"list":[-5,18446744073709551615,null],"o":{}})");
  }
}

// NaN and the infinities have no JSON form: null keeps the document valid.
TEST(TJsonWriter, DoublesGetPointZeroUnlessFractionOrExponent) {
  struct TCase {
    double Value;
    const char* Text;
  };
  // Whole numbers gain ".0" so that they still read as floating point, but 1e20 stays "1E20"
  // because the exponent already marks it.
  const TCase cases[] = {
      {3, "3.0"},      {-2, "-2.0"},     {2.5, "2.5"},
      {1e20, "1E20"},  {1e-7, "1E-7"},   {0, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TJsonWriter w(TJsonLayout::jlCompact);
    w.BeginArray().Double(c.Value).EndArray();
    EXPECT_EQ(w.Text(), std::string("[") + c.Text + "]");
  }
}

TEST(AppendJsonString, EscapesByLayout) {
  struct TCase {
    const char* Name;
    std::string Input;
    const char* Plain;  // jlPretty and jlCompact
    const char* Ascii;  // jlCompactAscii
  };
  // Literals such as "a\xFF" "b" are split because a hex escape would otherwise take the following
  // "b" as another digit. The emoji shows the surrogate arithmetic: 0x1F600 - 0x10000 = 0xF600,
  // whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
  const TCase cases[] = {
      {"short escapes", "\"\\\b\t\n\f\r", R"("\"\\\b\t\n\f\r")", R"("\"\\\b\t\n\f\r")"},
      {"other controls", std::string("a\x01\x1F", 3) + std::string(1, '\0'), R"("a\u0001\u001F\u0000")",
       R"("a\u0001\u001F\u0000")"},
      {"slash and DEL", "a/b\x7F", "\"a/b\x7F\"", "\"a/b\x7F\""},
      {"latin letter", "Drehzahl\xC3\xBC", "\"Drehzahl\xC3\xBC\"", R"("Drehzahl\u00FC")"},
      {"basic plane", "\xE2\x82\xAC", "\"\xE2\x82\xAC\"", R"("\u20AC")"},
      {"beyond basic plane", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
      {"ill-formed bytes", "a\xFF" "b\xC3", "\"a\xFF" "b\xC3\"", R"("a\uFFFDb\uFFFD")"},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", "\"\xED\xA0\x80\"", R"("\uFFFD\uFFFD\uFFFD")"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (TJsonLayout layout : {TJsonLayout::jlPretty, TJsonLayout::jlCompact}) {
      std::string out;
      AppendJsonString(out, c.Input, layout);
      EXPECT_EQ(out, c.Plain);
    }
    std::string ascii;
    AppendJsonString(ascii, c.Input, TJsonLayout::jlCompactAscii);
    EXPECT_EQ(ascii, c.Ascii);
  }
}

TEST(TJsonWriter, OutputParsesBackToTheSameValues) {
  // Serves as key and as value below, so both paths must escape alike or the lookup by the
  // original text fails.
  const std::string text = std::string("tab\there \"q\" back\\slash \x01 \xC3\xBC \xF0\x9F\x98\x80 /");
  for (TJsonLayout layout : {TJsonLayout::jlPretty, TJsonLayout::jlCompact, TJsonLayout::jlCompactAscii}) {
    TJsonWriter w(layout);
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly, so a detour through
    // double would change the last digit.
    w.BeginObject().Member(text, text).Member("d", 0.1).Member("i", int64_t{-9007199254740993}).EndObject();
    const nlohmann::json doc = nlohmann::json::parse(w.Text());
    EXPECT_EQ(doc.at(text), text);
    EXPECT_EQ(doc.at("d").get<double>(), 0.1);
    EXPECT_EQ(doc.at("i").get<int64_t>(), -9007199254740993);
  }
}

TEST(TJsonWriter, MemberTakesEveryIntegerType) {
  TJsonWriter w(TJsonLayout::jlCompact);
  // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not
  // fit a signed long long before the minus is applied.
  w.BeginObject()
      .Member("i8", int8_t{-8})
      .Member("u16", uint16_t{65535})
      .Member("u32", 4294967295u)
      .Member("ll", -9223372036854775807LL - 1)
      .Member("ull", 18446744073709551615ULL)
      .Member("size", size_t{3})
      .Member("flag", false)
      .EndObject();
  EXPECT_EQ(w.Text(), R"({"i8":-8,"u16":65535,"u32":4294967295,"ll":-9223372036854775808,)"
                      R"("ull":18446744073709551615,"size":3,"flag":false})");
}

TEST(AppendJsonString, AsciiFormOfEveryCodePointParsesBack) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are left out because AppendUtf8 turns them into U+FFFD.
    if (cp < 0xD800 || cp > 0xDFFF) AppendUtf8(text, cp);
  }
  std::string json;
  AppendJsonString(json, text, TJsonLayout::jlCompactAscii);
  // DEL (0x7F) is within the limit since it is written unescaped. Where char is signed, bytes from
  // 0x80 up are negative and fail the lower bound; where it is unsigned they fail the upper one.
  for (const char c : json) ASSERT_TRUE(c >= 0x20 && c <= 0x7F) << static_cast<int>(c);
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text);
}

TEST(TJsonWriter, RawValueIsInsertedAsItIs) {
  TJsonWriter w(TJsonLayout::jlCompact);
  // Raw fills the place of the value for "meta", so the next member gets its comma as after any
  // other value.
  w.BeginObject().Key("meta").Raw(R"({"x":1})").Member("y", 2).EndObject();
  EXPECT_EQ(w.Text(), R"({"meta":{"x":1},"y":2})");
}

TEST(TJsonWriter, MisuseRaisesArgumentError) {
  // Each misuse gets a fresh writer, so no check depends on the state another one left behind
  // after throwing.
  TJsonWriter valueWithoutKey(TJsonLayout::jlCompact);
  valueWithoutKey.BeginObject();
  EXPECT_THROW(valueWithoutKey.Int(1), EArgumentError);

  TJsonWriter keyInArray(TJsonLayout::jlCompact);
  keyInArray.BeginArray();
  EXPECT_THROW(keyInArray.Key("a"), EArgumentError);

  TJsonWriter mismatched(TJsonLayout::jlCompact);
  mismatched.BeginArray();
  EXPECT_THROW(mismatched.EndObject(), EArgumentError);

  TJsonWriter dangling(TJsonLayout::jlCompact);
  // The key is still waiting for its value, so closing here would leave an incomplete member.
  dangling.BeginObject().Key("a");
  EXPECT_THROW(dangling.EndObject(), EArgumentError);

  TJsonWriter twoDocs(TJsonLayout::jlCompact);
  twoDocs.BeginObject().EndObject();
  EXPECT_THROW(twoDocs.BeginObject(), EArgumentError);
}

}  // namespace
}  // namespace vrk
