#include "export/csv_cells.h"

#include <charconv>
#include <span>

#include "base/float_text.h"
#include "data/channels.h"
#include "export/exporter.h"
#include "export/text_encoder.h"
#include "platform/files.h"

namespace vrk {

TCsvRowWriter::TCsvRowWriter(const std::string& AFileName, const TVRKTextEncoder& AEncoding)
    : FFile(std::make_unique<TAtomicFileWriter>(std::filesystem::path(AFileName))), FEncoding(AEncoding) {}

TCsvRowWriter::~TCsvRowWriter() = default;

void TCsvRowWriter::WriteRow(std::string& ARow) {
  ARow += "\r\n";
  FFile->Write(FEncoding.Encode(ARow, FScratch));
  ++FRowCount;
}

void TCsvRowWriter::Commit() { FFile->Commit(); }

int64_t TCsvRowWriter::ByteCount() const { return static_cast<int64_t>(FFile->Position()); }

TSampleTimes::TSampleTimes(const TVRKDataChannel& AChannel) : FChannel(AChannel) {
  if (const auto* stamped = dynamic_cast<const TVRKTimestampedDataChannel*>(&AChannel)) {
    FStored = stamped->Timestamps().data();
  } else if (const auto* grid = dynamic_cast<const TVRKEquidistantDataChannel*>(&AChannel)) {
    if (!grid->Segments().empty()) FEquidistant = grid;
  }
}

int64_t TSampleTimes::At(int32_t AIndex) {
  if (FStored != nullptr) return FStored[AIndex];
  if (FEquidistant == nullptr) return FChannel.TimestampNsAt(AIndex);
  // The run of a sample is the first whose end lies beyond it (the last run
  // takes everything after); indices only grow, so the run only moves on.
  const auto& segments = FEquidistant->Segments();
  while (FSegment + 1 < segments.size() &&
         AIndex >= static_cast<int64_t>(segments[FSegment].StartIndex) + segments[FSegment].SampleCount) {
    ++FSegment;
  }
  const TVRKChannelSegment& run = segments[FSegment];
  return run.StartTimestampNs +
         FEquidistant->TimeIncrementNs() * (static_cast<int64_t>(AIndex) - run.StartIndex);
}

namespace {

template <typename T>
void AppendInteger(std::string& AOut, T AValue) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, AValue);
  AOut.append(buf, res.ptr);
}

void AppendValueText(std::string& AOut, double AValue) { AppendGeneralFloatText(AOut, AValue); }
void AppendValueText(std::string& AOut, int32_t AValue) { AppendInteger(AOut, AValue); }
void AppendValueText(std::string& AOut, uint32_t AValue) { AppendInteger(AOut, AValue); }
void AppendValueText(std::string& AOut, int64_t AValue) { AppendInteger(AOut, AValue); }
void AppendValueText(std::string& AOut, uint64_t AValue) { AppendInteger(AOut, AValue); }
void AppendValueText(std::string& AOut, bool AValue) { AOut += AValue ? "True" : "False"; }
void AppendValueText(std::string& AOut, const std::string& AValue) { AOut += AValue; }
template <typename T>
void AppendValueText(std::string& AOut, const T& AValue) {
  AOut += ValueToString(AValue);
}

// Replaces every "." from AStart on by ASeparator.
void ReplaceDots(std::string& AOut, size_t AStart, std::string_view ASeparator) {
  size_t dot = AOut.find('.', AStart);
  if (dot == std::string::npos) return;
  if (ASeparator.size() == 1) {
    for (; dot != std::string::npos; dot = AOut.find('.', dot + 1)) AOut[dot] = ASeparator[0];
    return;
  }
  for (; dot != std::string::npos; dot = AOut.find('.', dot + ASeparator.size())) {
    AOut.replace(dot, 1, ASeparator);
  }
}

// Reads the native values directly, without a virtual call or an index
// check per sample; the texts equal those of ValueAsString.
template <typename T>
class TNativeCellWriter final : public TValueCellWriter {
 public:
  TNativeCellWriter(std::span<const T> AValues, std::string_view ASeparator)
      : FValues(AValues), FSeparator(ASeparator) {}
  void Append(std::string& AOut, int32_t AIndex) const override {
    const size_t start = AOut.size();
    AppendValueText(AOut, FValues[static_cast<size_t>(AIndex)]);
    if (!FSeparator.empty()) ReplaceDots(AOut, start, FSeparator);
  }

 private:
  std::span<const T> FValues;
  std::string FSeparator;  // empty: keep "."
};

// Any other channel class: through ValueAsString.
class TGenericCellWriter final : public TValueCellWriter {
 public:
  TGenericCellWriter(const TVRKDataChannel& AChannel, std::string_view ASeparator)
      : FChannel(AChannel), FSeparator(ASeparator) {}
  void Append(std::string& AOut, int32_t AIndex) const override {
    const size_t start = AOut.size();
    AOut += FChannel.ValueAsString(AIndex);
    if (!FSeparator.empty()) ReplaceDots(AOut, start, FSeparator);
  }

 private:
  const TVRKDataChannel& FChannel;
  std::string FSeparator;
};

template <typename T>
std::unique_ptr<TValueCellWriter> NativeWriter(const TVRKDataChannel& AChannel, std::string_view ASeparator) {
  const TVRKValues<T>* values = AChannel.ValuesAs<T>();
  if (values == nullptr) return std::make_unique<TGenericCellWriter>(AChannel, ASeparator);
  return std::make_unique<TNativeCellWriter<T>>(values->Values(), ASeparator);
}

}  // namespace

std::unique_ptr<TValueCellWriter> CreateValueCellWriter(const TVRKDataChannel& AChannel,
                                                        std::string_view ADecimalSeparator) {
  const std::string_view separator =
      IsNumericDataType(AChannel.OriginalDataType()) && ADecimalSeparator != "." ? ADecimalSeparator
                                                                                 : std::string_view();
  switch (AChannel.ValueKind()) {
    case TVRKValueKind::vkDouble: return NativeWriter<double>(AChannel, separator);
    case TVRKValueKind::vkInt32: return NativeWriter<int32_t>(AChannel, separator);
    case TVRKValueKind::vkUInt32: return NativeWriter<uint32_t>(AChannel, separator);
    case TVRKValueKind::vkInt64: return NativeWriter<int64_t>(AChannel, separator);
    case TVRKValueKind::vkUInt64: return NativeWriter<uint64_t>(AChannel, separator);
    case TVRKValueKind::vkBool: return NativeWriter<bool>(AChannel, separator);
    case TVRKValueKind::vkString: return NativeWriter<std::string>(AChannel, separator);
    case TVRKValueKind::vkBinary: return NativeWriter<TVRKBytes>(AChannel, separator);
    case TVRKValueKind::vkGps: return NativeWriter<TVRKGpsLocation>(AChannel, separator);
  }
  return std::make_unique<TGenericCellWriter>(AChannel, separator);
}

TTimeCellFormatter::TTimeCellFormatter(std::string_view APattern)
    : FPattern(APattern),
      FUnitMs(APattern.find_first_of("zZ") == std::string_view::npos ? 1000 : 1) {}

void TTimeCellFormatter::Append(std::string& AOut, int64_t ATimestampNs) {
  // Nearest millisecond, halves away from zero, as the day-count formatter does.
  const int64_t ms = ATimestampNs >= 0 ? (ATimestampNs + 500000) / 1000000 : -((-ATimestampNs + 500000) / 1000000);
  const int64_t key = FloorDiv(ms, FUnitMs);
  if (!FHasCache || key != FCachedKey) {
    FCachedText.clear();
    TDateTimeParts parts = PartsOfUnixSeconds(FloorDiv(ms, 1000));
    parts.Millisecond = static_cast<int>(FloorMod(ms, 1000));
    FPattern.AppendTo(FCachedText, parts);
    FCachedKey = key;
    FHasCache = true;
  }
  AOut += FCachedText;
}

TDateTimeParts PartsOfUnixSeconds(int64_t ASeconds) {
  const int64_t days = FloorDiv(ASeconds, 86400);
  const int64_t secondOfDay = ASeconds - days * 86400;
  TDateTimeParts parts = DecodeDateTime(kUnixEpochDays + static_cast<double>(days));
  parts.Hour = static_cast<int>(secondOfDay / 3600);
  parts.Minute = static_cast<int>(secondOfDay / 60 % 60);
  parts.Second = static_cast<int>(secondOfDay % 60);
  parts.Millisecond = 0;
  return parts;
}

}  // namespace vrk
