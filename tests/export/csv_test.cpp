#include "export/csv.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "data/channels.h"
#include "export/csv_cells.h"
#include "export/csv_unified.h"
#include "export/export_fixture.h"
#include "export/text_encoder.h"

namespace vrk::test {
namespace {

// One formatter across the table, so a stale reused text would show.
TEST(CsvTimeCell, RoundsToTheMillisecondAndReusesTextOnlyWithinItsUnit) {
  struct TCase {
    int64_t Ns;
    const char* Text;
  };
  TTimeCellFormatter seconds("dd.MM.yyyy HH:mm:ss");
  const TCase secondCases[] = {
      {kT0, "14.11.2023 22:13:20"},
      {kT0 + 999499999, "14.11.2023 22:13:20"},
      {kT0 + 999500000, "14.11.2023 22:13:21"},
      {kT0 + 1000000000, "14.11.2023 22:13:21"},
      {0, "01.01.1970 00:00:00"},
      {-1, "01.01.1970 00:00:00"},
      {-500000001, "31.12.1969 23:59:59"},
  };
  for (const TCase& c : secondCases) {
    SCOPED_TRACE(c.Ns);
    std::string text;
    seconds.Append(text, c.Ns);
    EXPECT_EQ(text, c.Text);
  }
  TTimeCellFormatter millis("HH:mm:ss.zzz");
  const TCase millisCases[] = {{kT0 + kMs, "22:13:20.001"}, {kT0 + 2 * kMs, "22:13:20.002"}, {kT0 + 2 * kMs + 1, "22:13:20.002"}};
  for (const TCase& c : millisCases) {
    SCOPED_TRACE(c.Ns);
    std::string text;
    millis.Append(text, c.Ns);
    EXPECT_EQ(text, c.Text);
  }
}

class CsvExport : public TExportFixture {
 protected:
  // Speed: double, three samples; Note: string, five samples.
  TRecordingBuilder TwoChannels() {
    TRecordingBuilder b;
    b.AddChannel(1, "Speed", "double").AddChannel(2, "Note", "string", 4);
    b.SetChannelAttr(1, "physicalunit", "km/h").SetChannelAttr(1, "comment", "front;axle");
    b.AbsBlock(1, {kT0, kT0 + 500 * kMs, kT0 + 1000 * kMs}, {1.5, -1.5, 2});
    b.AbsStringBlock(2, {kT0, kT0 + 1, kT0 + 2, kT0 + 3, kT0 + 4}, {"1.5", "x", "y", "z", "\xC3\xBC"});
    return b;
  }
};

TEST_F(CsvExport, WritesHeaderAndColumnPairsOfChannelsOfDifferentLength) {
  const auto data = Load(TwoChannels());
  TVRKCSVExporter exporter(data.get());
  const std::string expected =
            "Name:;time;Speed;time;Note\r\n"
            "Channel-Typ:;XY;;XY;\r\n"
            "Comment:;;\"front;axle\";;\r\n"
            "Unit:;s;km/h;s;\r\n"
            "Start-Timestamp:;14.11.2023 22:13:20;;14.11.2023 22:13:20;\r\n"
            "Last-Timestamp:;14.11.2023 22:13:21;;14.11.2023 22:13:20;\r\n"
            "\r\n"
            ";X-Values;Y-Values;X-Values;Y-Values\r\n"
            ";14.11.2023 22:13:20;1,5;14.11.2023 22:13:20;1.5\r\n"
            ";14.11.2023 22:13:20;-1,5;14.11.2023 22:13:20;x\r\n"
            ";14.11.2023 22:13:21;2;14.11.2023 22:13:20;y\r\n"
            ";;;14.11.2023 22:13:20;z\r\n"
            ";;;14.11.2023 22:13:20;\xFC\r\n";
  EXPECT_EQ(Run(exporter), expected);
  const std::string out = OutPath().string();
  const std::string bytes = std::to_string(expected.size());
  EXPECT_EQ(FLog, (std::vector<std::string>{"I Export started: " + out, "I CSV export started: " + out + "  channels=2",
                                            "I CSV export finished: " + out + "  rows=13  bytes=" + bytes,
                                            "I Export finished: " + out}));
}

TEST_F(CsvExport, DotSeparatorAndUtf8WithoutByteOrderMark) {
  const auto data = Load(TwoChannels());
  TVRKCSVExporter exporter(data.get());
  exporter.SetDecimalSeparator(".");
  exporter.SetEncoding(Utf8Encoder());
  const std::string text = Run(exporter);
  EXPECT_EQ(text.rfind("Name:;time;Speed", 0), 0u);
  EXPECT_NE(text.find(";14.11.2023 22:13:20;-1.5;14.11.2023 22:13:20;x\r\n"), std::string::npos);
  EXPECT_NE(text.find(";;;14.11.2023 22:13:20;\xC3\xBC\r\n"), std::string::npos);
}

TEST_F(CsvExport, NoChannelGivesLabelsOnly) {
  TRecordingBuilder b;
  b.AddChannel(1, "Empty");
  const auto data = Load(b);
  TVRKCSVExporter exporter(data.get());
  const std::string expected =
      "Name:\r\nChannel-Typ:\r\nComment:\r\nUnit:\r\nStart-Timestamp:\r\nLast-Timestamp:\r\n\r\n\r\n";
  EXPECT_EQ(Run(exporter), expected);
  EXPECT_TRUE(Logged("D Skipping empty channel: Empty"));
  EXPECT_TRUE(Logged("I CSV export finished: " + OutPath().string() + "  rows=8  bytes=77"));
}

TEST_F(CsvExport, EmptyChannelKeepsItsColumnsWhenNotExcluded) {
  TRecordingBuilder b;
  b.AddChannel(1, "Empty").AddChannel(2, "Count", "int16");
  b.AbsBlock(2, {kT0, kT0 + 1000 * kMs}, {7, -8});
  const auto data = Load(b);
  TVRKCSVExporter exporter(data.get());
  exporter.SetExcludeEmptyChannels(false);
  const std::string text = Run(exporter);
  EXPECT_NE(text.find("Start-Timestamp:;01.01.1970 00:00:00;;14.11.2023 22:13:20;\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n;;;14.11.2023 22:13:21;-8\r\n"), std::string::npos);
}

TEST_F(CsvExport, PrecisionWarningComesOncePerChannelBeforeTheStartLine) {
  TRecordingBuilder b;
  b.AddChannel(1, "Big", "int64").AddChannel(2, "Huge", "uint64");
  b.AbsInt64Block(1, {kT0, kT0 + 1}, {9007199254740993, -1});
  b.AbsInt64Block(2, {kT0}, {-1});
  const auto data = Load(b);
  TVRKCSVExporter exporter(data.get());
  const std::string text = Run(exporter);
  ASSERT_GE(FLog.size(), 3u);
  EXPECT_EQ(FLog[1], "W Channel [Big] has Int64/UInt64 values - CSV output may lose precision");
  EXPECT_EQ(FLog[2], "W Channel [Huge] has Int64/UInt64 values - CSV output may lose precision");
  EXPECT_NE(text.find(";9007199254740993;14.11.2023 22:13:20;18446744073709551615\r\n"), std::string::npos);
}

TEST_F(CsvExport, MissingDirectoryFailsWithBothErrorLinesAndNoFile) {
  const auto data = Load(TwoChannels());
  TVRKCSVExporter exporter(data.get());
  const std::string target = (FDir / "missing" / "out.csv").string();
  exporter.SetOnLog([this](TVRKLogLevel ALevel, const std::string& AText) {
    if (ALevel == TVRKLogLevel::llError) FLog.push_back(AText);
  });
  EXPECT_THROW(exporter.Export(target), EInOutError);
  ASSERT_EQ(FLog.size(), 1u);
  EXPECT_EQ(FLog[0].rfind("Export failed: " + target + " - ", 0), 0u) << FLog[0];
  EXPECT_FALSE(std::filesystem::exists(FDir / "missing"));
}

TEST_F(CsvExport, ReplacesAnExistingFile) {
  FDir.WriteFile("out.csv", std::string(5000, 'x'));
  TRecordingBuilder b;
  const auto data = Load(b);
  TVRKCSVExporter exporter(data.get());
  EXPECT_EQ(Run(exporter).size(), 77u);
}

// Every kind of value, equidistant runs and timestamped samples, read back
// by pandas: the cells hold the channel's own values and times.
TEST_F(CsvExport, PandasReadsTheValuesAndTimesOfTheRecording) {
  TRecordingBuilder b;
  b.AddChannel(1, "Grid", "double", 2, 250 * kMs).AddChannel(2, "Small", "int16").AddChannel(3, "Flag", "bool");
  b.AddChannel(4, "Text", "string", 4).AddChannel(5, "Ratio", "float");
  b.StartBlock(1, kT0, 4.0, {0.1, 1e-5, -123456.789}).ContinuedBlock(1, {1e20});
  b.StartBlock(1, kT0 + 3600 * 1000 * kMs, 4.0, {2.5, -0.0001});
  b.AbsBlock(2, {kT0 - 5000 * kMs, kT0, kT0 + 1}, {-32768, 0, 32767});
  b.AbsBlock(3, {kT0, kT0 + 2}, {1, 0});
  b.AbsStringBlock(4, {kT0, kT0 + 1, kT0 + 2}, {"a,b", "\xC3\xA9t\xC3\xA9", "3.25"});
  b.AbsBlock(5, {kT0}, {0.1});
  const auto data = Load(b);
  TVRKCSVExporter exporter(data.get());
  Run(exporter);
  const nlohmann::json rows = ReadWithPandas(8, ",", "latin-1");
  ASSERT_EQ(rows.size(), 6u);
  for (size_t c = 0; c < data->Channels().size(); ++c) {
    const TVRKDataChannel& channel = *data->Channels()[c];
    SCOPED_TRACE(channel.Name());
    for (int32_t i = 0; i < 6; ++i) {
      const nlohmann::json& time = rows[i][1 + 2 * c];
      const nlohmann::json& value = rows[i][2 + 2 * c];
      if (i >= channel.SampleCount()) {
        EXPECT_TRUE(time.is_null() && value.is_null());
        continue;
      }
      const int64_t ns = channel.TimestampNsAt(i);
      const std::string expectedTime = TDateTimePattern("dd.mm.yyyy hh:nn:ss").Format(channel.TimestampUtcAt(i));
      EXPECT_EQ(time, expectedTime) << ns;
      if (channel.OriginalDataType() == TVRKDataType::dtString) {
        EXPECT_EQ(value, channel.ValueAsString(i));
      } else if (channel.OriginalDataType() == TVRKDataType::dtBool) {
        EXPECT_EQ(value, channel.ValueAsDouble(i) != 0);
      } else {
        // The text keeps 15 significant digits.
        const double expected = channel.ValueAsDouble(i);
        EXPECT_NEAR(value.get<double>(), expected, std::fabs(expected) * 1e-14) << value;
      }
    }
  }
  EXPECT_EQ(rows[1][8], "\xC3\xA9t\xC3\xA9");  // pandas decodes the ISO-8859-1 bytes
}

// Cells holding the column separator, a double quote, CR or LF are quoted,
// in the header rows and the data rows of both layouts, with the decimal
// separator ";" too: pandas reads every row with the same number of cells
// and gives each text back whole.
TEST_F(CsvExport, CellsWithSeparatorQuoteOrLineEndReadBackWhole) {
  TRecordingBuilder b;
  b.AddChannel(1, "Rig;\"A\"", "string", 4).AddChannel(2, "Speed", "double", 4);
  b.SetChannelAttr(1, "physicalunit", "m\r\ns").SetChannelAttr(1, "comment", "a;b");
  const std::vector<std::string> texts = {"a;b\r\nInjected;Row", "say \"hi\"", "line\nbreak", "plain"};
  b.AbsStringBlock(1, {kT0, kT0 + kMs, kT0 + 2 * kMs, kT0 + 3 * kMs}, texts);
  b.AbsBlock(2, {kT0, kT0 + kMs}, {1.5, -2.25});
  const auto data = Load(b);
  struct TCase {
    bool Unified;
    const char* Decimal;
    size_t Rows;     // blank lines are not rows
    size_t Columns;  // in every row
    std::vector<std::string> Numbers;
  };
  const TCase cases[] = {
      {false, ",", 11, 5, {"1,5", "-2,25"}},
      {false, ";", 11, 5, {"1;5", "-2;25"}},
      {true, ",", 6, 3, {"1,5", "-2,25"}},
      {true, ";", 6, 3, {"1;5", "-2;25"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Unified ? "unified, " : "per channel, ") + c.Decimal);
    std::unique_ptr<TVRKExporter> exporter;
    if (c.Unified) {
      auto unified = std::make_unique<TVRKUnifiedCSVExporter>(data.get());
      unified->SetDecimalSeparator(c.Decimal);
      exporter = std::move(unified);
    } else {
      auto csv = std::make_unique<TVRKCSVExporter>(data.get());
      csv->SetDecimalSeparator(c.Decimal);
      exporter = std::move(csv);
    }
    Run(*exporter);
    const nlohmann::json rows = ReadWithPandas(0, ".", "latin-1", true);
    ASSERT_EQ(rows.size(), c.Rows);
    std::vector<std::string> cells;
    for (const nlohmann::json& row : rows) {
      ASSERT_EQ(row.size(), c.Columns) << row.dump();
      for (const nlohmann::json& cell : row) {
        if (cell.is_string()) cells.push_back(cell.get<std::string>());
      }
    }
    std::vector<std::string> wanted = texts;
    wanted.insert(wanted.end(), {"Rig;\"A\"", "m\r\ns"});
    if (!c.Unified) wanted.push_back("a;b");
    wanted.insert(wanted.end(), c.Numbers.begin(), c.Numbers.end());
    for (const std::string& text : wanted) {
      EXPECT_EQ(std::count(cells.begin(), cells.end(), text), 1) << text;
    }
    EXPECT_EQ(std::count(cells.begin(), cells.end(), "Row"), 0);
  }
}

}  // namespace
}  // namespace vrk::test
