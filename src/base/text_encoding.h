#pragma once

// Text encodings: the program holds text as UTF-8; CSV files may be written
// in ISO-8859-1, and the pure-ASCII JSON form needs the code points.

#include <cstddef>
#include <string>
#include <string_view>

namespace vrk {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point that starts at byte APos of AText and advances APos
// past it. A byte that does not start a well-formed sequence (stray
// continuation, overlong form, surrogate, beyond U+10FFFF, cut short) is
// consumed alone and gives kReplacementChar with a false result.
// APos must be less than AText.size().
bool DecodeUtf8(std::string_view AText, size_t& APos, char32_t& ACodePoint);

// True when AText is well-formed UTF-8.
bool IsValidUtf8(std::string_view AText);

// Number of code points (each ill-formed byte counts as one).
size_t Utf8Length(std::string_view AText);

// Byte length of the first ACount code points of AText (all of it when shorter).
size_t Utf8PrefixBytes(std::string_view AText, size_t ACount);

// Appends the UTF-8 bytes of ACodePoint (kReplacementChar for surrogates and
// values beyond U+10FFFF).
void AppendUtf8(std::string& AOut, char32_t ACodePoint);

// Appends AUtf8 converted to ISO-8859-1: characters above U+00FF and
// ill-formed bytes become "?".
void AppendUtf8AsLatin1(std::string& AOut, std::string_view AUtf8);
std::string Utf8ToLatin1(std::string_view AUtf8);

// ISO-8859-1 bytes as UTF-8 text.
std::string Latin1ToUtf8(std::string_view ALatin1);

}  // namespace vrk
