/*
 * Pins the vocabulary of the format: the names of data and channel types, the multi-value flag,
 * the permitted length field sizes and the file magics, plus the rules for logging. Error texts
 * are compared in full, so rewording a message breaks these tests.
 */
#include "format/types.h"

#include <gtest/gtest.h>

#include "format/log.h"

namespace vrk {
namespace {

// Several spellings lead to one type, but each type is written in one way: "Float32" and "FLOAT"
// both read as dtFloat, which is written "float", and "ByteArray" comes back as "binary".
TEST(StrToDataType, AcceptsNamesIgnoringAsciiCase) {
  struct TCase {
    const char* Text;
    TVRKDataType Type;
  };
  const TCase cases[] = {
      {"Float32", TVRKDataType::dtFloat}, {"FLOAT", TVRKDataType::dtFloat},
      {"float", TVRKDataType::dtFloat},   {"ByteArray", TVRKDataType::dtBinary},
      {"GPSLocation", TVRKDataType::dtGpsLocation}, {"uint64", TVRKDataType::dtUInt64},
      {"Bool", TVRKDataType::dtBool},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(StrToDataType(c.Text), c.Type);
  }
  EXPECT_EQ(DataTypeToStr(TVRKDataType::dtFloat), "float");
  EXPECT_EQ(DataTypeToStr(TVRKDataType::dtBinary), "binary");
}

// Messages quote the name with its case and spaces unchanged. The leading space in " int8" makes
// it unknown, so names are not trimmed before the lookup.
TEST(StrToDataType, RejectsObsoleteAndUnknownNames) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  const TCase cases[] = {
      {"GpsData", "VRK data type \"GpsData\" is no longer supported in this VRK revision"},
      {"pair", "VRK data type \"pair\" is no longer supported in this VRK revision"},
      {"int128", "Unknown VRK data type: \"int128\""},
      {" int8", "Unknown VRK data type: \" int8\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      StrToDataType(c.Text);
      ADD_FAILURE() << "no exception";
    } catch (const EVRKFormatError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(FormatVocabulary, OutOfRangeValuesAndFlags) {
  EXPECT_THROW(DataTypeToStr(static_cast<TVRKDataType>(14)), EVRKFormatError);
  EXPECT_THROW(ChannelTypeToStr(static_cast<TVRKChannelType>(4)), EVRKFormatError);
  EXPECT_EQ(StrToChannelType("Matrix"), TVRKChannelType::ctMatrix);
  // The flag is worth 128 and sits on top of the block type: 135 = 128 + 7, so clearing it gives 7
  // and setting it on 7 gives 135.
  EXPECT_EQ(WithMultiValueFlag(135, false), 7);
  EXPECT_EQ(WithMultiValueFlag(7, true), 135);
  EXPECT_TRUE(IsMultiValueBlock(135));
  EXPECT_EQ(CheckLengthFieldSize(4), 4);
  try {
    CheckLengthFieldSize(3);
    ADD_FAILURE();
  } catch (const EVRKFormatError& e) {
    EXPECT_EQ(e.Message(), "Invalid sizeoflengthvalue 3 - must be 2 or 4");
  }
  // An unrecognised magic gives osvUnknown and not an exception, unlike an unknown type name.
  EXPECT_EQ(MagicToVersion("vrk4"), TVRKVersion::osvUnknown);
  EXPECT_EQ(MagicToVersion("DRAVU_KORMEL4"), TVRKVersion::osvVRK4);
  EXPECT_EQ(MagicToVersion("VRK5"), TVRKVersion::osvVRK5);
}

TEST(Loggable, DebugNeedsSwitchAndRaisingCallbackIsSwallowed) {
  TVRKLoggable log;
  int calls = 0;
  log.SetOnLog([&](TVRKLogLevel, const std::string&) {
    // Counted before the throw, so the counter shows that the callback ran even though its
    // exception does not reach the caller. The dropped debug line adds nothing; the warning and
    // the later debug line make 2.
    ++calls;
    throw std::runtime_error("callback failed");
  });
  log.LogFmt(TVRKLogLevel::llDebug, "x {}", 1);
  EXPECT_EQ(calls, 0);
  EXPECT_NO_THROW(log.LogFmt(TVRKLogLevel::llWarning, "x {}", 1));
  log.SetDebugEnabled(true);
  EXPECT_NO_THROW(log.Log(TVRKLogLevel::llDebug, "y"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vrk
