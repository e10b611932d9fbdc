#pragma once

// Shared words of the recording format: versions, meta syntaxes, block
// types, sample data types with their names and sizes, channel types, the
// GPS and info-item records and the exception family of the format layer.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vrk {

enum class TVRKVersion : uint8_t { osvUnknown = 0, osvVRK4 = 1, osvVRK5 = 2 };

enum class TVRKMetaFormat : uint8_t { mfXML = 0, mfJSON = 1 };

// Block type, stored in the low seven bits of a block's type byte; bit 7 is
// the multi-value flag.
enum class TBlockContent : uint8_t {
  bcReserved = 0,
  bcTrustedTimestamp = 1,
  bcTimebaseRealign = 2,
  bcStatusEvent = 3,
  bcMessageEvent = 4,
  bcContinuedData = 5,
  bcStartData = 6,
  bcContinuedRelStampData = 7,
  bcAbsTimeStampData = 8,
};

enum class TVRKDataType : uint8_t {
  dtBool = 0,
  dtInt8 = 1,
  dtInt16 = 2,
  dtInt32 = 3,
  dtInt64 = 4,
  dtUInt8 = 5,
  dtUInt16 = 6,
  dtUInt32 = 7,
  dtUInt64 = 8,
  dtFloat = 9,
  dtDouble = 10,
  dtString = 11,
  dtBinary = 12,
  dtGpsLocation = 13,
};
constexpr int kDataTypeCount = 14;

enum class TVRKChannelType : uint8_t { ctScalar = 0, ctVector = 1, ctMatrix = 2, ctBinary = 3 };

// One GPS position: three doubles, 24 bytes when encoded.
struct TVRKGpsLocation {
  double Latitude = 0;
  double Longitude = 0;
  double Altitude = 0;
};

// One info item of a file's meta block.
struct TVRKMetaItem {
  std::string Name;
  std::string Value;
  std::string DataType;  // data type name as written in the file
  std::string UnitStr;   // physical unit, may be empty
};

// Base of the format layer's exceptions.
class EVRKException : public EVrkError {
 public:
  using EVrkError::EVrkError;
  const char* ClassName() const noexcept override { return "EVRKException"; }
};

// The content of a file or a name does not follow the format.
class EVRKFormatError : public EVRKException {
 public:
  using EVRKException::EVRKException;
  const char* ClassName() const noexcept override { return "EVRKFormatError"; }
};

// The file is of a version the reader does not handle.
class EVRKVersionError : public EVRKException {
 public:
  using EVRKException::EVRKException;
  const char* ClassName() const noexcept override { return "EVRKVersionError"; }
};

// Data type from its name (ASCII case-insensitive, no trimming). Raises
// EVRKFormatError for obsolete or unknown names.
TVRKDataType StrToDataType(std::string_view AValue);
// Written name of a data type; raises EVRKFormatError outside 0..13.
std::string DataTypeToStr(TVRKDataType AValue);
// Encoded size of one value in bytes, 0 for variable-length types; raises
// EVRKFormatError outside 0..13.
int DataTypeSize(TVRKDataType AValue);
// True for string and binary.
bool IsVariableLengthType(TVRKDataType AValue);

// Channel type from its name (ASCII case-insensitive); raises EVRKFormatError.
TVRKChannelType StrToChannelType(std::string_view AValue);
// Written name of a channel type; raises EVRKFormatError outside 0..3.
std::string ChannelTypeToStr(TVRKChannelType AValue);

// Bit 7 of a block type byte.
bool IsMultiValueBlock(uint8_t ABlockType);
// The low seven bits of ABlockType, with bit 7 set when AMultiValue.
uint8_t WithMultiValueFlag(uint8_t ABlockType, bool AMultiValue);
// ASize when it is 2 or 4; raises EVRKFormatError otherwise.
int CheckLengthFieldSize(int ASize);

// Version of a magic token, compared exactly; osvUnknown when unknown.
TVRKVersion MagicToVersion(std::string_view AToken);

}  // namespace vrk
