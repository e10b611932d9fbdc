/*
 * Converts the names, sizes and flag bits of the recording format to and from its enums. Names are
 * looked up in constant tables whose row number is the enum value, so one table serves both
 * directions: a search yields the row to cast to the enum, and an enum value picks its row. Names,
 * enum values and length sizes that do not fit raise EVRKFormatError, while an unknown magic token
 * yields osvUnknown. The functions keep no state and can be called in any order.
 */
#include "format/types.h"

#include <array>

#include <fmt/format.h>

#include "base/ascii_case.h"

namespace vrk {
namespace {

// Size is the encoded bytes per value; 0 marks a type whose values carry their own length.
struct TDataTypeInfo {
  std::string_view Name;
  std::string_view Alias;  // second accepted name, empty when none
  int Size;
};

// Rows must stay in the order of TVRKDataType: dtFloat is 9, so "float" has to be row 9.
constexpr std::array<TDataTypeInfo, kDataTypeCount> kDataTypes{{
    {"bool", "", 1},    {"int8", "", 1},    {"int16", "", 2},   {"int32", "", 4},
    {"int64", "", 8},   {"uint8", "", 1},   {"uint16", "", 2},  {"uint32", "", 4},
    {"uint64", "", 8},  {"float", "float32", 4}, {"double", "", 8},
    {"string", "", 0},  {"binary", "bytearray", 0}, {"gpslocation", "", 24},
}};

// Types of an earlier revision of the format that are no longer read.
constexpr std::array<std::string_view, 4> kObsoleteTypes{"pair", "triple", "candata", "gpsdata"};

constexpr std::array<std::string_view, 4> kChannelTypes{"scalar", "vector", "matrix", "binary"};

const TDataTypeInfo& InfoOf(TVRKDataType AValue) {
  const auto index = static_cast<unsigned>(AValue);
  if (index >= kDataTypes.size()) {
    throw EVRKFormatError(fmt::format("Unhandled TVRKDataType value: {}", index));
  }
  return kDataTypes[index];
}

}  // namespace

// "Float32" is lowered to "float32", matches the alias in row 9 and gives dtFloat; DataTypeToStr
// then writes it as "float".
TVRKDataType StrToDataType(std::string_view AValue) {
  const std::string lower = AsciiLower(AValue);
  for (size_t i = 0; i < kDataTypes.size(); ++i) {
    // Without the test for an empty alias, an empty name would match row 0 and be read as bool.
    if (lower == kDataTypes[i].Name || (!kDataTypes[i].Alias.empty() && lower == kDataTypes[i].Alias)) {
      return static_cast<TVRKDataType>(i);
    }
  }
  for (std::string_view obsolete : kObsoleteTypes) {
    if (lower == obsolete) {
      throw EVRKFormatError(
          fmt::format("VRK data type \"{}\" is no longer supported in this VRK revision", AValue));
    }
  }
  throw EVRKFormatError(fmt::format("Unknown VRK data type: \"{}\"", AValue));
}

std::string DataTypeToStr(TVRKDataType AValue) { return std::string(InfoOf(AValue).Name); }

int DataTypeSize(TVRKDataType AValue) { return InfoOf(AValue).Size; }

bool IsVariableLengthType(TVRKDataType AValue) {
  return AValue == TVRKDataType::dtString || AValue == TVRKDataType::dtBinary;
}

TVRKChannelType StrToChannelType(std::string_view AValue) {
  const std::string lower = AsciiLower(AValue);
  for (size_t i = 0; i < kChannelTypes.size(); ++i) {
    if (lower == kChannelTypes[i]) return static_cast<TVRKChannelType>(i);
  }
  throw EVRKFormatError(fmt::format("Unknown VRK channel type: \"{}\"", AValue));
}

std::string ChannelTypeToStr(TVRKChannelType AValue) {
  const auto index = static_cast<unsigned>(AValue);
  if (index >= kChannelTypes.size()) {
    throw EVRKFormatError(fmt::format("Unhandled TVRKChannelType value: {}", index));
  }
  return std::string(kChannelTypes[index]);
}

bool IsMultiValueBlock(uint8_t ABlockType) { return (ABlockType & 0x80) != 0; }

// Clearing bit 7 first lets the flag be removed as well as set: 0x05 with true gives 0x85, and
// 0x85 with false gives 0x05.
uint8_t WithMultiValueFlag(uint8_t ABlockType, bool AMultiValue) {
  return static_cast<uint8_t>((ABlockType & 0x7F) | (AMultiValue ? 0x80 : 0));
}

int CheckLengthFieldSize(int ASize) {
  if (ASize != 2 && ASize != 4) {
    throw EVRKFormatError(fmt::format("Invalid sizeoflengthvalue {} - must be 2 or 4", ASize));
  }
  return ASize;
}

TVRKVersion MagicToVersion(std::string_view AToken) {
  if (AToken == "VRK4" || AToken == "DRAVU_KORMELIN4" || AToken == "DRAVU_KORMEL4") {
    return TVRKVersion::osvVRK4;
  }
  if (AToken == "VRK5") return TVRKVersion::osvVRK5;
  return TVRKVersion::osvUnknown;
}

}  // namespace vrk
