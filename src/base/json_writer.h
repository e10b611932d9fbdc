#pragma once

// A streaming writer for the JSON texts the program produces: pretty documents
// on the console and in the settings file, compact JSON lines of progress
// events, and the compact pure-ASCII form of sidecars and JSON meta blocks.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vrk {

enum class TJsonLayout : uint8_t {
  // Two-space indentation, one member or element per line, "key": value.
  // Only " \ \b \t \n \f \r are escaped; other text is written as UTF-8.
  jlPretty,
  // No white space; every character outside printable ASCII is escaped as
  // \uXXXX (upper-case hex, surrogate pairs beyond the basic plane).
  jlCompactAscii,
  // No white space; escaping as jlPretty.
  jlCompact,
};

// Appends AUtf8 as a quoted JSON string in the escaping of ALayout. Control
// characters without a short escape are always written as \u00XX so the text
// stays valid JSON. In jlCompactAscii, bytes that are not valid UTF-8 become
// U+FFFD; the other layouts copy them unchanged.
void AppendJsonString(std::string& AOut, std::string_view AUtf8, TJsonLayout ALayout);

// The JSON number text of a double: GeneralFloatText plus ".0" when the text
// has neither "." nor "E" (3 gives 3.0). NaN and the infinities, which JSON
// cannot express, are written as null.
std::string JsonDoubleText(double AValue);

// Builds one JSON document from a sequence of calls. Values inside an object
// must each be preceded by Key (or use Member). Misuse (a value without a key
// inside an object, unbalanced End*) raises EArgumentError.
class TJsonWriter {
 public:
  // ALineBreak separates the lines of the pretty layout ("\n" on the console,
  // "\r\n" in the settings file); the compact layouts ignore it.
  explicit TJsonWriter(TJsonLayout ALayout, std::string_view ALineBreak = "\n");

  TJsonWriter& BeginObject();
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray();
  TJsonWriter& EndArray();
  TJsonWriter& Key(std::string_view AKey);

  TJsonWriter& String(std::string_view AUtf8);
  TJsonWriter& Int(int64_t AValue);
  TJsonWriter& UInt(uint64_t AValue);
  TJsonWriter& Double(double AValue);
  TJsonWriter& Bool(bool AValue);
  TJsonWriter& Null();
  // A value that is already JSON text, inserted as it is.
  TJsonWriter& Raw(std::string_view AJsonText);

  // Key followed by a value.
  TJsonWriter& Member(std::string_view AKey, std::string_view AValue) { return Key(AKey).String(AValue); }
  TJsonWriter& Member(std::string_view AKey, const char* AValue) { return Key(AKey).String(AValue); }
  TJsonWriter& Member(std::string_view AKey, const std::string& AValue) { return Key(AKey).String(AValue); }
  // Any integer type: signed ones through Int, unsigned ones through UInt.
  template <std::integral TValue>
    requires(!std::same_as<TValue, bool>)
  TJsonWriter& Member(std::string_view AKey, TValue AValue) {
    if constexpr (std::is_signed_v<TValue>) {
      return Key(AKey).Int(static_cast<int64_t>(AValue));
    } else {
      return Key(AKey).UInt(static_cast<uint64_t>(AValue));
    }
  }
  TJsonWriter& Member(std::string_view AKey, double AValue) { return Key(AKey).Double(AValue); }
  TJsonWriter& Member(std::string_view AKey, bool AValue) { return Key(AKey).Bool(AValue); }

  // The document so far; complete once the outermost End* has been written.
  const std::string& Text() const { return FText; }
  // Moves the text out and leaves the writer empty.
  std::string TakeText();

 private:
  struct TLevel {
    bool IsObject;
    bool Empty;
  };
  void BeforeValue();
  void Open(char ABracket, bool AIsObject);
  void Close(char ABracket, bool AIsObject);
  void NewLine(size_t ADepth);

  TJsonLayout FLayout;
  std::string FLineBreak;
  std::string FText;
  std::vector<TLevel> FLevels;
  bool FKeyPending = false;
};

}  // namespace vrk
