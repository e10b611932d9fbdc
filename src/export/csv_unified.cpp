#include "export/csv_unified.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "base/date_time.h"
#include "data/channels.h"
#include "export/csv_cells.h"

namespace vrk {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

void AppendZeroPadded(std::string& AOut, int64_t AValue, int ADigits) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, AValue);
  for (auto n = res.ptr - buf; n < ADigits; ++n) AOut += '0';
  AOut.append(buf, res.ptr);
}

// First-column texts; the date and time of day are formatted once per
// second and reused for the following rows of the same second.
class TTimelineCells {
 public:
  // With a column separator that can occur in a time text, every cell is
  // quoted as AppendCsvCell does.
  explicit TTimelineCells(TUnifiedCSVTimestampFormat AFormat, std::string_view AColumnSeparator = {})
      : FFormat(AFormat),
        FPattern(AFormat == TUnifiedCSVTimestampFormat::tfISO8601 ? "yyyy-mm-dd\"T\"hh:nn:ss" : "dd.mm.yyyy hh:nn:ss"),
        FSeparator(AColumnSeparator),
        FMayQuote(!AColumnSeparator.empty() && AColumnSeparator.find_first_of("0123456789.:- TZ\"\r\n") !=
                                                   std::string_view::npos) {}

  void Append(std::string& AOut, int64_t ATimestampNs) {
    const size_t start = AOut.size();
    AppendText(AOut, ATimestampNs);
    if (FMayQuote) QuoteCsvCellFrom(AOut, start, FSeparator);
  }

 private:
  void AppendText(std::string& AOut, int64_t ATimestampNs) {
    if (FFormat == TUnifiedCSVTimestampFormat::tfNanoseconds) {
      AppendZeroPadded(AOut, ATimestampNs, 1);
      return;
    }
    const int64_t second = FloorDiv(ATimestampNs, kNsPerSecond);
    const int64_t fraction = ATimestampNs - second * kNsPerSecond;
    // 0 means "no time": the day-count origin, not 1970-01-01.
    const bool origin = ATimestampNs == 0;
    if (!FHasCache || origin != FCachedOrigin || second != FCachedSecond) {
      FCachedText.clear();
      FPattern.AppendTo(FCachedText, origin ? TDateTimeParts() : PartsOfUnixSeconds(second));
      FHasCache = true;
      FCachedOrigin = origin;
      FCachedSecond = second;
    }
    AOut += FCachedText;
    switch (FFormat) {
      case TUnifiedCSVTimestampFormat::tfDateTime:
        AOut += '.';
        AppendZeroPadded(AOut, fraction / 1000000, 3);
        break;
      case TUnifiedCSVTimestampFormat::tfISO8601:
        AOut += '.';
        AppendZeroPadded(AOut, fraction, 9);
        AOut += 'Z';
        break;
      default: break;
    }
  }

  TUnifiedCSVTimestampFormat FFormat;
  TDateTimePattern FPattern;
  std::string FSeparator;
  bool FMayQuote;
  bool FHasCache = false;
  bool FCachedOrigin = false;
  int64_t FCachedSecond = 0;
  std::string FCachedText;
};

// One selected channel and the read cursor of a pass over the rows. The
// timestamps are read where the channel keeps them (the stored list, or the
// grid of an equidistant channel's runs) when they are strictly ascending;
// otherwise the channel's samples are put in timestamp order, keeping the
// first sample of each timestamp, in a list of its own.
struct TUnifiedColumn {
  const TVRKDataChannel* Channel = nullptr;
  int32_t Count = 0;
  std::span<const int64_t> Stored;
  std::vector<int64_t> OwnTimes;
  std::vector<int32_t> Order;
  std::unique_ptr<TValueCellWriter> Values;

  // Cursor: the position in timestamp order and its timestamp.
  int32_t Cursor = 0;
  int64_t Head = 0;
  std::optional<TSampleTimes> Grid;

  int32_t Length() const { return Order.empty() ? Count : static_cast<int32_t>(Order.size()); }
  int64_t TimeAt(int32_t APosition) {
    if (!Order.empty()) return OwnTimes[static_cast<size_t>(APosition)];
    if (!Stored.empty()) return Stored[static_cast<size_t>(APosition)];
    return Grid->At(APosition);
  }
  // Starts a pass; false when the column has no samples.
  bool Rewind() {
    Cursor = 0;
    if (Order.empty() && Stored.empty()) Grid.emplace(*Channel);
    if (Length() == 0) return false;
    Head = TimeAt(0);
    return true;
  }
  // Moves past the current sample; false at the end.
  bool Advance() {
    if (++Cursor >= Length()) return false;
    Head = TimeAt(Cursor);
    return true;
  }
  int32_t SampleIndex() const { return Order.empty() ? Cursor : Order[static_cast<size_t>(Cursor)]; }
};

// Puts the samples in timestamp order (keeping the sample order among equal
// timestamps) and keeps the first sample of each timestamp. Returns whether
// any sample was dropped.
bool SortAndDropRepeats(TUnifiedColumn& AColumn) {
  std::vector<int64_t> times;
  times.reserve(static_cast<size_t>(AColumn.Count));
  for (bool more = AColumn.Rewind(); more; more = AColumn.Advance()) times.push_back(AColumn.Head);
  std::vector<int32_t> order(times.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) { return times[A] < times[B]; });
  std::vector<int64_t> sorted;
  sorted.reserve(order.size());
  size_t kept = 0;
  for (const int32_t index : order) {
    if (!sorted.empty() && sorted.back() == times[index]) continue;
    sorted.push_back(times[index]);
    order[kept++] = index;
  }
  order.resize(kept);
  const bool dropped = kept < times.size();
  AColumn.OwnTimes = std::move(sorted);
  AColumn.Order = std::move(order);
  return dropped;
}

// Whether the column's timestamps, as TSampleTimes reads them, rise strictly.
bool StrictlyAscending(TUnifiedColumn& AColumn) {
  if (!AColumn.Rewind()) return true;
  int64_t previous = AColumn.Head;
  while (AColumn.Advance()) {
    if (AColumn.Head <= previous) return false;
    previous = AColumn.Head;
  }
  return true;
}

TUnifiedColumn MakeColumn(const TVRKDataChannel& AChannel, const std::string& ADecimalSeparator,
                          const std::string& AColumnSeparator) {
  TUnifiedColumn column;
  column.Channel = &AChannel;
  column.Values = CreateValueCellWriter(AChannel, ADecimalSeparator, AColumnSeparator);
  column.Count = std::max(AChannel.SampleCount(), 0);
  if (const auto* stamped = dynamic_cast<const TVRKTimestampedDataChannel*>(&AChannel)) {
    column.Stored = stamped->Timestamps().first(static_cast<size_t>(column.Count));
  }
  return column;
}

// Walks the distinct timestamps of the columns in ascending order: the
// smallest head of all columns is the next row. Calls ARow(timestamp) with
// the columns' cursors on that row (a column whose head equals the
// timestamp has a value there), then moves those columns on.
template <typename TRow>
void ForEachRow(std::vector<TUnifiedColumn>& AColumns, TRow&& ARow) {
  std::vector<TUnifiedColumn*> live;
  for (TUnifiedColumn& column : AColumns) {
    if (column.Rewind()) live.push_back(&column);
  }
  while (!live.empty()) {
    int64_t t = live.front()->Head;
    for (const TUnifiedColumn* column : live) t = std::min(t, column->Head);
    ARow(t);
    size_t kept = 0;
    for (TUnifiedColumn* column : live) {
      if (column->Head != t || column->Advance()) live[kept++] = column;
    }
    live.resize(kept);
  }
}

}  // namespace

const char* UnifiedTimestampFormatLabel(TUnifiedCSVTimestampFormat AFormat) {
  switch (AFormat) {
    case TUnifiedCSVTimestampFormat::tfDateTime: return "dd.MM.yyyy HH:mm:ss.zzz";
    case TUnifiedCSVTimestampFormat::tfSeconds: return "dd.MM.yyyy HH:mm:ss";
    case TUnifiedCSVTimestampFormat::tfISO8601: return "ISO 8601";
    case TUnifiedCSVTimestampFormat::tfNanoseconds: return "ns";
  }
  return "";
}

void AppendUnifiedTimestamp(std::string& AOut, TUnifiedCSVTimestampFormat AFormat, int64_t ATimestampNs) {
  TTimelineCells(AFormat).Append(AOut, ATimestampNs);
}

TVRKUnifiedCSVExporter::TVRKUnifiedCSVExporter(const TVRKDataManager* ADataManager) : TVRKExporter(ADataManager) {}

void TVRKUnifiedCSVExporter::DoExport(const std::string& AFileName) {
  const std::vector<const TVRKDataChannel*> selected = SelectChannels();
  LogFmt(TVRKLogLevel::llInfo, "Unified CSV export started: {}  channels={}", AFileName, selected.size());
  try {
    std::vector<TUnifiedColumn> columns;
    columns.reserve(selected.size());
    for (const TVRKDataChannel* channel : selected) {
      columns.push_back(MakeColumn(*channel, FDecimalSeparator, FColumnSeparator));
      if (!StrictlyAscending(columns.back()) && SortAndDropRepeats(columns.back())) {
        LogFmt(TVRKLogLevel::llWarning,
               "Channel [{}] has several samples at one timestamp - only the first of each is written",
               channel->Name());
      }
    }
    int64_t rowCount = 0;
    ForEachRow(columns, [&](int64_t) { ++rowCount; });
    LogFmt(TVRKLogLevel::llInfo, "Timeline: {} unique timestamps across all channels", rowCount);

    TCsvRowWriter file(AFileName, Encoding());
    const std::string& sep = FColumnSeparator;
    std::string* row = &file.Row();
    *row += "Timestamp";
    for (const TUnifiedColumn& column : columns) {
      *row += sep;
      AppendCsvCell(*row, column.Channel->Name(), sep);
    }
    file.EndRow();
    row = &file.Row();
    AppendCsvCell(*row, UnifiedTimestampFormatLabel(FTimestampFormat), sep);
    for (const TUnifiedColumn& column : columns) {
      *row += sep;
      AppendCsvCell(*row, column.Channel->PhysicalUnit(), sep);
    }
    file.EndRow();

    TTimelineCells timeCells(FTimestampFormat, sep);
    ForEachRow(columns, [&](int64_t t) {
      std::string& cells = file.Row();
      timeCells.Append(cells, t);
      for (TUnifiedColumn& column : columns) {
        cells += sep;
        if (column.Cursor < column.Length() && column.Head == t) column.Values->Append(cells, column.SampleIndex());
      }
      file.EndRow();
    });
    file.Commit();
    SetBytesWritten(file.ByteCount());
    LogFmt(TVRKLogLevel::llInfo, "Unified CSV export finished: {}  rows={}  bytes={}", AFileName,
           file.RowCount() - 2, file.ByteCount());
  } catch (const std::exception& e) {
    LogFmt(TVRKLogLevel::llError, "Unified CSV export failed: {}", e.what());
    throw;
  }
}

}  // namespace vrk
