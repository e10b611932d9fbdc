#include "export/csv_unified.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <numeric>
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
  explicit TTimelineCells(TUnifiedCSVTimestampFormat AFormat)
      : FFormat(AFormat),
        FPattern(AFormat == TUnifiedCSVTimestampFormat::tfISO8601 ? "yyyy-mm-dd\"T\"hh:nn:ss" : "dd.mm.yyyy hh:nn:ss") {}

  void Append(std::string& AOut, int64_t ATimestampNs) {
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

 private:
  TUnifiedCSVTimestampFormat FFormat;
  TDateTimePattern FPattern;
  bool FHasCache = false;
  bool FCachedOrigin = false;
  int64_t FCachedSecond = 0;
  std::string FCachedText;
};

// One selected channel: its timestamps in ascending order without repeats,
// the sample index behind each (when that is not the position itself) and
// the read cursor of the row pass.
struct TUnifiedColumn {
  const TVRKDataChannel* Channel = nullptr;
  std::span<const int64_t> Times;
  std::vector<int64_t> OwnTimes;
  std::vector<int32_t> Order;
  size_t Cursor = 0;
  std::unique_ptr<TValueCellWriter> Values;
};

bool StrictlyAscending(std::span<const int64_t> ATimes) {
  return std::adjacent_find(ATimes.begin(), ATimes.end(), [](int64_t A, int64_t B) { return A >= B; }) ==
         ATimes.end();
}

// Puts the samples in timestamp order (keeping the sample order among equal
// timestamps) and keeps the first sample of each timestamp. Returns whether
// any sample was dropped.
bool SortAndDropRepeats(TUnifiedColumn& AColumn) {
  const std::span<const int64_t> times = AColumn.Times;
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
  AColumn.Times = AColumn.OwnTimes;
  return dropped;
}

TUnifiedColumn MakeColumn(const TVRKDataChannel& AChannel, const std::string& ADecimalSeparator) {
  TUnifiedColumn column;
  column.Channel = &AChannel;
  column.Values = CreateValueCellWriter(AChannel, ADecimalSeparator);
  const auto count = static_cast<size_t>(std::max(AChannel.SampleCount(), 0));
  if (const auto* stamped = dynamic_cast<const TVRKTimestampedDataChannel*>(&AChannel)) {
    column.Times = stamped->Timestamps().first(count);
  } else {
    TSampleTimes times(AChannel);
    column.OwnTimes.resize(count);
    for (size_t i = 0; i < count; ++i) column.OwnTimes[i] = times.At(static_cast<int32_t>(i));
    column.Times = column.OwnTimes;
  }
  return column;
}

// Every distinct timestamp of the columns, ascending: pairwise unions of
// the sorted columns, O(n log k) for k columns.
std::vector<int64_t> BuildTimeline(const std::vector<TUnifiedColumn>& AColumns) {
  std::vector<std::vector<int64_t>> runs;
  runs.reserve(AColumns.size());
  for (const TUnifiedColumn& column : AColumns) runs.emplace_back(column.Times.begin(), column.Times.end());
  while (runs.size() > 1) {
    std::vector<std::vector<int64_t>> next;
    next.reserve((runs.size() + 1) / 2);
    for (size_t i = 0; i + 1 < runs.size(); i += 2) {
      std::vector<int64_t> merged;
      merged.reserve(runs[i].size() + runs[i + 1].size());
      std::set_union(runs[i].begin(), runs[i].end(), runs[i + 1].begin(), runs[i + 1].end(),
                     std::back_inserter(merged));
      next.push_back(std::move(merged));
      std::vector<int64_t>().swap(runs[i]);
      std::vector<int64_t>().swap(runs[i + 1]);
    }
    if (runs.size() % 2 == 1) next.push_back(std::move(runs.back()));
    runs = std::move(next);
  }
  return runs.empty() ? std::vector<int64_t>() : std::move(runs.front());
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
      columns.push_back(MakeColumn(*channel, FDecimalSeparator));
      if (!StrictlyAscending(columns.back().Times) && SortAndDropRepeats(columns.back())) {
        LogFmt(TVRKLogLevel::llWarning,
               "Channel [{}] has several samples at one timestamp - only the first of each is written",
               channel->Name());
      }
    }
    const std::vector<int64_t> timeline = BuildTimeline(columns);
    LogFmt(TVRKLogLevel::llInfo, "Timeline: {} unique timestamps across all channels", timeline.size());

    TCsvRowWriter file(AFileName, Encoding());
    const std::string& sep = FColumnSeparator;
    std::string row = "Timestamp";
    for (const TUnifiedColumn& column : columns) row.append(sep).append(column.Channel->Name());
    file.WriteRow(row);
    row = UnifiedTimestampFormatLabel(FTimestampFormat);
    for (const TUnifiedColumn& column : columns) row.append(sep).append(column.Channel->PhysicalUnit());
    file.WriteRow(row);

    TTimelineCells timeCells(FTimestampFormat);
    for (const int64_t t : timeline) {
      row.clear();
      timeCells.Append(row, t);
      for (TUnifiedColumn& column : columns) {
        row += sep;
        if (column.Cursor < column.Times.size() && column.Times[column.Cursor] == t) {
          const size_t k = column.Cursor++;
          column.Values->Append(row, column.Order.empty() ? static_cast<int32_t>(k) : column.Order[k]);
        }
      }
      file.WriteRow(row);
    }
    file.Commit();
    LogFmt(TVRKLogLevel::llInfo, "Unified CSV export finished: {}  rows={}  bytes={}", AFileName,
           file.RowCount() - 2, file.ByteCount());
  } catch (const std::exception& e) {
    LogFmt(TVRKLogLevel::llError, "Unified CSV export failed: {}", e.what());
    throw;
  }
}

}  // namespace vrk
