#include "export/csv.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "data/channels.h"
#include "data/manager.h"
#include "export/csv_cells.h"

namespace vrk {

namespace {

// One selected channel with its readers of times and values.
struct TColumn {
  const TVRKDataChannel* Channel;
  int32_t Count;
  TSampleTimes Times;
  TTimeCellFormatter TimeCells;
  std::unique_ptr<TValueCellWriter> Values;
};

}  // namespace

TVRKCSVExporter::TVRKCSVExporter(const TVRKDataManager* ADataManager) : TVRKExporter(ADataManager) {}

void TVRKCSVExporter::DoExport(const std::string& AFileName) {
  std::vector<const TVRKDataChannel*> selected;
  if (DataManager() != nullptr) {
    for (const auto& channel : DataManager()->Channels()) {
      if (ExcludeEmptyChannels() && channel->SampleCount() <= 0) {
        LogFmt(TVRKLogLevel::llDebug, "Skipping empty channel: {}", channel->Name());
        continue;
      }
      if (channel->HasDoublePrecisionLoss()) {
        LogFmt(TVRKLogLevel::llWarning, "Channel [{}] has Int64/UInt64 values - CSV output may lose precision",
               channel->Name());
      }
      selected.push_back(channel.get());
    }
  }
  LogFmt(TVRKLogLevel::llInfo, "CSV export started: {}  channels={}", AFileName, selected.size());

  const std::string& sep = FColumnSeparator;
  int32_t rowCount = 0;
  std::vector<TColumn> columns;
  columns.reserve(selected.size());
  for (const TVRKDataChannel* channel : selected) {
    rowCount = std::max(rowCount, channel->SampleCount());
    columns.push_back({channel, channel->SampleCount(), TSampleTimes(*channel), TTimeCellFormatter(FTimestampFormat, sep),
                       CreateValueCellWriter(*channel, FDecimalSeparator, sep)});
  }

  TCsvRowWriter file(AFileName, Encoding());
  try {
    // Header rows: a label, then per channel a time cell and a value cell.
    auto header = [&](const char* ALabel, auto&& ACells) {
      std::string& row = file.Row();
      row += ALabel;
      for (TColumn& column : columns) ACells(row, column);
      file.EndRow();
    };
    header("Name:", [&](std::string& ARow, TColumn& c) {
      ARow.append(sep).append("time").append(sep);
      AppendCsvCell(ARow, c.Channel->Name(), sep);
    });
    header("Channel-Typ:", [&](std::string& ARow, TColumn&) { ARow.append(sep).append("XY").append(sep); });
    header("Comment:", [&](std::string& ARow, TColumn& c) {
      ARow.append(sep).append(sep);
      AppendCsvCell(ARow, c.Channel->Comment(), sep);
    });
    header("Unit:", [&](std::string& ARow, TColumn& c) {
      ARow.append(sep).append("s").append(sep);
      AppendCsvCell(ARow, c.Channel->PhysicalUnit(), sep);
    });
    header("Start-Timestamp:", [&](std::string& ARow, TColumn& c) {
      ARow.append(sep);
      TTimeCellFormatter(FTimestampFormat, sep).Append(ARow, c.Channel->StartTimestampNs());
      ARow.append(sep);
    });
    header("Last-Timestamp:", [&](std::string& ARow, TColumn& c) {
      ARow.append(sep);
      TTimeCellFormatter(FTimestampFormat, sep).Append(ARow, c.Channel->EndTimestampNs());
      ARow.append(sep);
    });
    header("", [](std::string&, TColumn&) {});
    header("", [&](std::string& ARow, TColumn&) { ARow.append(sep).append("X-Values").append(sep).append("Y-Values"); });

    for (int32_t i = 0; i < rowCount; ++i) {
      std::string& row = file.Row();
      for (TColumn& column : columns) {
        row += sep;
        if (i < column.Count) {
          column.TimeCells.Append(row, column.Times.At(i));
          row += sep;
          column.Values->Append(row, i);
        } else {
          row += sep;
        }
      }
      file.EndRow();
    }
    file.Commit();
  } catch (const std::exception& e) {
    LogFmt(TVRKLogLevel::llError, "CSV export failed: {}", e.what());
    throw;
  }
  SetBytesWritten(file.ByteCount());
  LogFmt(TVRKLogLevel::llInfo, "CSV export finished: {}  rows={}  bytes={}", AFileName, file.RowCount(),
         file.ByteCount());
}

}  // namespace vrk
