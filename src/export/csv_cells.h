#pragma once

// The cell texts shared by the two CSV exporters: sample timestamps read in
// index order, value texts with the chosen decimal separator, and date-time
// cells formatted once per distinct second and reused for later samples.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace vrk {

class TVRKDataChannel;
class TVRKEquidistantDataChannel;
class TVRKTextEncoder;
class TAtomicFileWriter;

// Writes the rows of one CSV file: each row plus CR LF, encoded, into a new
// file beside the target that Commit renames into place. Raises
// EFileNotFound / EInOutError.
class TCsvRowWriter {
 public:
  TCsvRowWriter(const std::string& AFileName, const TVRKTextEncoder& AEncoding);
  ~TCsvRowWriter();
  TCsvRowWriter(const TCsvRowWriter&) = delete;
  TCsvRowWriter& operator=(const TCsvRowWriter&) = delete;

  // Appends CR LF to ARow and writes it; ARow is left changed.
  void WriteRow(std::string& ARow);
  // Completes the file and puts it in place.
  void Commit();
  int64_t RowCount() const { return FRowCount; }
  int64_t ByteCount() const;

 private:
  std::unique_ptr<TAtomicFileWriter> FFile;
  const TVRKTextEncoder& FEncoding;
  std::string FScratch;
  int64_t FRowCount = 0;
};

// Timestamps of one channel's samples, for indices visited in ascending
// order: the stored list of a timestamped channel, or the grid of the
// current run of an equidistant one, with the values TimestampNsAt gives.
class TSampleTimes {
 public:
  explicit TSampleTimes(const TVRKDataChannel& AChannel);
  // Timestamp of sample AIndex (0 <= AIndex < SampleCount); AIndex must not
  // be smaller than the one of the previous call.
  int64_t At(int32_t AIndex);

 private:
  const TVRKDataChannel& FChannel;
  const int64_t* FStored = nullptr;
  const TVRKEquidistantDataChannel* FEquidistant = nullptr;
  size_t FSegment = 0;
};

// Appends the value text of one sample: ValueAsString, with every "." of a
// numeric channel's text replaced by the decimal separator.
class TValueCellWriter {
 public:
  virtual ~TValueCellWriter() = default;
  // 0 <= AIndex < SampleCount of the channel.
  virtual void Append(std::string& AOut, int32_t AIndex) const = 0;
};

// A writer for AChannel, which must outlive it. ADecimalSeparator is one
// character (UTF-8); "." leaves the texts as they are.
std::unique_ptr<TValueCellWriter> CreateValueCellWriter(const TVRKDataChannel& AChannel,
                                                        std::string_view ADecimalSeparator);

// Formats the date-time 25569 + ns / 8.64e13 (rounded to the millisecond)
// with a pattern, reusing the text while the time stays in the same second
// (or millisecond, when the pattern shows milliseconds).
class TTimeCellFormatter {
 public:
  explicit TTimeCellFormatter(std::string_view APattern);
  void Append(std::string& AOut, int64_t ATimestampNs);

 private:
  TDateTimePattern FPattern;
  int64_t FUnitMs;
  int64_t FCachedKey = 0;
  bool FHasCache = false;
  std::string FCachedText;
};

// Calendar fields of whole seconds since 1970-01-01 00:00:00 (floor
// division, so instants before 1970 are correct too).
TDateTimeParts PartsOfUnixSeconds(int64_t ASeconds);

// Floor division and its non-negative remainder.
inline int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0))); }
inline int64_t FloorMod(int64_t A, int64_t B) { return A - FloorDiv(A, B) * B; }

}  // namespace vrk
