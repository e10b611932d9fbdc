#pragma once

// Writes recordings byte by byte for tests, without the program's own writer
// or encoders: the magic line, an XML or JSON meta block and data blocks of
// every layout, plus damaged variants (raw bytes, wrong lengths, bad type
// bytes, cut files, bad meta text).
//
//   TRecordingBuilder b(TVRKVersion::osvVRK5);        // JSON meta
//   b.AddChannel(1, "Speed", "double", 2, 1000000);    // equidistant, 1 ms
//   b.AddChannel(2, "Note", "string", 4);
//   b.StartBlock(1, 1'700'000'000'000'000'000, 1000.0, {1.5, 2.5});
//   b.ContinuedBlock(1, {3.5});
//   b.AbsStringBlock(2, {1'700'000'000'000'000'000}, {"hello"});
//   b.SaveTo(dir / "a.vrk");  b.SaveGzipped(dir / "a.vrkz");

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/types.h"

namespace vrk::test {

// Overrides for one block, to write unusual or damaged layouts.
struct TBlockOptions {
  // Multi-value flag; by default set when the block holds more or fewer
  // than one sample.
  std::optional<bool> MultiValue;
  // Sample count written in the count field instead of the real one.
  std::optional<uint32_t> CountField;
  // Content length written in the length field instead of the real one.
  std::optional<uint64_t> LengthField;
  // Length field width instead of the channel's (2 or 4; other widths write
  // that many bytes).
  std::optional<int> LengthWidth;
};

class TRecordingBuilder {
 public:
  // AVersion picks the magic token (VRK4 or VRK5) and, unless AMetaFormat is
  // given, the meta syntax (XML for version 4, JSON for version 5).
  explicit TRecordingBuilder(TVRKVersion AVersion = TVRKVersion::osvVRK5,
                             std::optional<TVRKMetaFormat> AMetaFormat = std::nullopt);

  // ---- meta block ----
  // Adds a channel entry with the attributes index, name, channeltype
  // (scalar), datatype, sizeoflengthvalue and, when not 0, timeincrement.
  // ADataType is written as given; blocks encode values by it.
  TRecordingBuilder& AddChannel(int AIndex, const std::string& AName, const std::string& ADataType = "double",
                                int ALengthFieldSize = 2, int64_t ATimeIncrement = 0);
  // Adds or replaces an attribute of the channel entry with that index
  // (written as a JSON string unless AIsNumber).
  TRecordingBuilder& SetChannelAttr(int AIndex, const std::string& AKey, const std::string& AValue,
                                    bool AIsNumber = false);
  // Adds an info item (name, value, datatype, unit when not empty).
  TRecordingBuilder& AddInfo(const std::string& AName, const std::string& AValue,
                             const std::string& ADataType = "string", const std::string& AUnit = "");
  // A file-level attribute: creator, created_utc, tag, reason, comment,
  // namespacesep, longitude/latitude/altitude (XML) or the created_at_* keys
  // (JSON). Numbers are written as given when AIsNumber.
  TRecordingBuilder& SetFileAttr(const std::string& AKey, const std::string& AValue, bool AIsNumber = false);
  // Replaces the generated meta block with this text.
  TRecordingBuilder& SetMetaText(std::string AText);
  // Replaces the generated magic line (give it with its line end).
  TRecordingBuilder& SetMagicLine(std::string ALine);

  // ---- data blocks (values encoded by the channel's declared data type) ----
  // bcStartData with start time and sample rate.
  TRecordingBuilder& StartBlock(int AIndex, int64_t AStartNs, double ARate, const std::vector<double>& AValues,
                                const TBlockOptions& AOptions = {});
  // bcContinuedData.
  TRecordingBuilder& ContinuedBlock(int AIndex, const std::vector<double>& AValues,
                                    const TBlockOptions& AOptions = {});
  // bcContinuedRelStampData: per sample a u32 delta and the value.
  TRecordingBuilder& RelBlock(int AIndex, const std::vector<uint32_t>& ADeltas, const std::vector<double>& AValues,
                              const TBlockOptions& AOptions = {});
  // bcAbsTimeStampData of a fixed-size type.
  TRecordingBuilder& AbsBlock(int AIndex, const std::vector<int64_t>& ATimestamps, const std::vector<double>& AValues,
                              const TBlockOptions& AOptions = {});
  // bcAbsTimeStampData of a string or binary channel: with several samples
  // each value is preceded by a u32 length (bytes + 1); every value is
  // followed by a 0x00 terminator.
  TRecordingBuilder& AbsStringBlock(int AIndex, const std::vector<int64_t>& ATimestamps,
                                    const std::vector<std::string>& AValues, const TBlockOptions& AOptions = {});
  // bcAbsTimeStampData of 64-bit integers, exact (no detour through double).
  TRecordingBuilder& AbsInt64Block(int AIndex, const std::vector<int64_t>& ATimestamps,
                                   const std::vector<int64_t>& AValues, const TBlockOptions& AOptions = {});
  // A data block with any type byte and content after it (the count field,
  // start header and payload are part of AContentAfterType).
  TRecordingBuilder& RawBlock(int AIndex, uint8_t ATypeByte, const std::string& AContentAfterType,
                              const TBlockOptions& AOptions = {});
  // An info block (index 0xFFFF, u32 length, type byte, payload).
  TRecordingBuilder& InfoBlock(uint8_t ATypeByte, const std::string& APayload);
  // An info block of length 0.
  TRecordingBuilder& EmptyInfoBlock();
  // Arbitrary bytes after the blocks so far.
  TRecordingBuilder& RawBytes(const std::string& ABytes);

  // ---- output ----
  std::string MetaText() const;
  std::string Bytes() const;
  // Offset in Bytes() of the first data block.
  size_t DataStart() const;
  // Offsets in Bytes() where each block added so far begins.
  std::vector<size_t> BlockOffsets() const;
  void SaveTo(const std::filesystem::path& APath) const;
  // Compresses Bytes() with the real gzip program into APath.
  void SaveGzipped(const std::filesystem::path& APath) const;

  // Encoded bytes of one value of a data type name (bool, int8 ... double).
  static std::string EncodeValue(const std::string& ADataType, double AValue);
  // Little-endian bytes of an integer of AWidth bytes.
  static std::string LittleEndian(uint64_t AValue, int AWidth);

 private:
  struct TAttr {
    std::string Key;
    std::string Value;
    bool IsNumber;
  };
  struct TChannel {
    int Index;
    std::string DataType;
    int LengthFieldSize;
    std::vector<TAttr> Attrs;
  };
  const TChannel* FindChannel(int AIndex) const;
  TChannel& ChannelOrThrow(int AIndex);
  std::string Values(int AIndex, const std::vector<double>& AValues) const;
  TRecordingBuilder& AddBlock(int AIndex, uint8_t AType, size_t ASampleCount, const std::string& AHeader,
                              const std::string& APayload, const TBlockOptions& AOptions);
  TRecordingBuilder& Frame(uint16_t AIndex, int AWidth, uint64_t ALength, const std::string& AContent);
  std::string XmlMeta() const;
  std::string JsonMeta() const;

  TVRKVersion FVersion;
  TVRKMetaFormat FMetaFormat;
  std::vector<TChannel> FChannels;
  std::vector<std::vector<TAttr>> FInfos;
  std::vector<TAttr> FFileAttrs;
  std::optional<std::string> FMetaText;
  std::optional<std::string> FMagicLine;
  std::string FBlocks;
  std::vector<size_t> FBlockOffsets;  // relative to the first data block
};

}  // namespace vrk::test
