/*
 * Checks the text of single timestamps first, then complete CSV files byte for byte. The export
 * tests share one path: describe a recording in the builder, load it through the fixture, set
 * options on an exporter and compare the bytes that Run returns. Log lines gather in FLog for the
 * length of a test, so a test that exports repeatedly clears it to look at one run alone. The
 * pandas test instead reads the written file back and compares it with the loaded channels.
 */
#include "export/csv_unified.h"

#include <gtest/gtest.h>

#include "data/channels.h"
#include "export/export_fixture.h"
#include "export/text_encoder.h"

namespace vrk::test {
namespace {

using enum TUnifiedCSVTimestampFormat;

TEST(UnifiedTimestampCell, EveryFormat) {
  struct TCase {
    TUnifiedCSVTimestampFormat Format;
    int64_t Ns;
    const char* Text;
  };
  // One nanosecond separates 0, printed as 1899, from 1, printed as 1970. Negative instants round
  // the seconds down: -1500 ms is -2 s plus 500 ms, hence 23:59:58.500.
  const TCase cases[] = {
      // 0 stands for "no time": the day-count origin.
      {tfDateTime, 0, "30.12.1899 00:00:00.000"},
      {tfSeconds, 0, "30.12.1899 00:00:00"},
      {tfISO8601, 0, "1899-12-30T00:00:00.000000000Z"},
      {tfNanoseconds, 0, "0"},
      {tfDateTime, 1, "01.01.1970 00:00:00.000"},
      {tfDateTime, 1700000000123456789, "14.11.2023 22:13:20.123"},
      {tfSeconds, 1700000000123456789, "14.11.2023 22:13:20"},
      {tfISO8601, 1700000000123456789, "2023-11-14T22:13:20.123456789Z"},
      {tfNanoseconds, 1700000000123456789, "1700000000123456789"},
      // The fraction is cut, never rounded into the next second.
      {tfDateTime, 1700000000999999999, "14.11.2023 22:13:20.999"},
      {tfSeconds, 1700000000999999999, "14.11.2023 22:13:20"},
      {tfISO8601, 1700000000999999999, "2023-11-14T22:13:20.999999999Z"},
      // Before 1970: the instant itself, with a positive fraction.
      {tfISO8601, -1, "1969-12-31T23:59:59.999999999Z"},
      {tfDateTime, -1500 * kMs, "31.12.1969 23:59:58.500"},
      {tfNanoseconds, -1500 * kMs, "-1500000000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string text;
    AppendUnifiedTimestamp(text, c.Format, c.Ns);
    EXPECT_EQ(text, c.Text);
  }
}

class UnifiedCsvExport : public TExportFixture {};

// The axis is the union of the channels' timestamps: {0, 10, 20} and {5, 10} give four rows, with
// 10 shared. A channel without a sample in a row leaves its cell empty but keeps its separator, so
// the columns stay aligned.
TEST_F(UnifiedCsvExport, ChannelsShareOneTimeAxis) {
  TRecordingBuilder b;
  b.AddChannel(1, "A", "double").AddChannel(2, "B", "int32");
  b.SetChannelAttr(1, "physicalunit", "V");
  b.AbsBlock(1, {0, 10, 20}, {0.5, 1.25, -3});
  b.AbsBlock(2, {5, 10}, {7, 8});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  exporter.SetTimestampFormat(tfNanoseconds);
  const std::string expected =
      "Timestamp;A;B\r\n"
      "ns;V;\r\n"
      "0;0,5;\r\n"
      "5;;7\r\n"
      "10;1,25;8\r\n"
      "20;-3;\r\n";
  EXPECT_EQ(Run(exporter), expected);
  const std::string out = OutPath().string();
  // The whole log is compared in order, so one extra line fails the test, even a debug line, which
  // Run has switched on.
  EXPECT_EQ(FLog, (std::vector<std::string>{
                      "I Export started: " + out, "I Unified CSV export started: " + out + "  channels=2",
                      "I Timeline: 4 unique timestamps across all channels",
                      "I Unified CSV export finished: " + out + "  rows=4  bytes=" + std::to_string(expected.size()),
                      "I Export finished: " + out}));
}

TEST_F(UnifiedCsvExport, DecimalSeparatorLeavesTheTimeFractionAlone) {
  TRecordingBuilder b;
  b.AddChannel(1, "A", "double").AddChannel(2, "Note", "string", 4);
  b.AbsBlock(1, {kT0 + 250 * kMs, kT0 + 1250 * kMs}, {2.5, 3});
  // The default encoding turns the euro sign into a question mark. The dot in this text stays,
  // since the decimal separator applies to numeric cells.
  b.AbsStringBlock(2, {kT0 + 250 * kMs}, {"1.5 \xE2\x82\xAC"});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  EXPECT_EQ(Run(exporter),
            "Timestamp;A;Note\r\n"
            "dd.MM.yyyy HH:mm:ss.zzz;;\r\n"
            "14.11.2023 22:13:20.250;2,5;1.5 ?\r\n"
            "14.11.2023 22:13:21.250;3;\r\n");
  // The same exporter runs again with three settings changed, and its output replaces the first
  // file at the same path.
  exporter.SetDecimalSeparator(".");
  exporter.SetEncoding(Utf8Encoder());
  exporter.SetTimestampFormat(tfISO8601);
  EXPECT_EQ(Run(exporter),
            "Timestamp;A;Note\r\n"
            "ISO 8601;;\r\n"
            "2023-11-14T22:13:20.250000000Z;2.5;1.5 \xE2\x82\xAC\r\n"
            "2023-11-14T22:13:21.250000000Z;3;\r\n");
}

// A channel without samples is left out by default, so neither header row has a separator after
// the time column.
TEST_F(UnifiedCsvExport, NoChannelGivesTheTwoHeaderRowsOnly) {
  TRecordingBuilder b;
  b.AddChannel(1, "Empty");
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  exporter.SetTimestampFormat(tfSeconds);
  EXPECT_EQ(Run(exporter), "Timestamp\r\ndd.MM.yyyy HH:mm:ss\r\n");
  EXPECT_TRUE(Logged("I Timeline: 0 unique timestamps across all channels"));
}

TEST_F(UnifiedCsvExport, EmptyChannelKeepsAnEmptyColumnWhenNotExcluded) {
  TRecordingBuilder b;
  b.AddChannel(1, "Empty").AddChannel(2, "B", "uint8");
  b.SetChannelAttr(1, "physicalunit", "m");
  b.AbsBlock(2, {kT0}, {255});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  exporter.SetExcludeEmptyChannels(false);
  exporter.SetTimestampFormat(tfNanoseconds);
  EXPECT_EQ(Run(exporter), "Timestamp;Empty;B\r\nns;m;\r\n1700000000000000000;;255\r\n");
}

// Samples out of time order still land in the rows of their timestamps; of
// several samples at one timestamp the first is written, with one warning.
TEST_F(UnifiedCsvExport, UnorderedAndRepeatedTimestampsKeepEverySampleInItsRow) {
  TRecordingBuilder b;
  b.AddChannel(1, "Jumpy", "int16").AddChannel(2, "Steady", "int16");
  // Timestamp 10 carries 2 and then 4, timestamp 30 carries 1 and then 6. First means first in
  // recorded order, so those rows show 2 and 1.
  b.AbsBlock(1, {30, 10, 20, 10, 40, 30}, {1, 2, 3, 4, 5, 6});
  b.AbsBlock(2, {10, 20, 30, 40}, {-1, -2, -3, -4});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  exporter.SetTimestampFormat(tfNanoseconds);
  EXPECT_EQ(Run(exporter), "Timestamp;Jumpy;Steady\r\nns;;\r\n10;2;-1\r\n20;3;-2\r\n30;1;-3\r\n40;5;-4\r\n");
  int warnings = 0;
  // Each comparison adds 0 or 1. Two timestamps repeat, yet the count must be one: the warning is
  // given per channel.
  for (const std::string& line : FLog) warnings += line.rfind("W ", 0) == 0;
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(Logged("W Channel [Jumpy] has several samples at one timestamp - only the first of each is written"));
}

// Equidistant runs (a gap, then a new start block) and timestamped samples
// read back by pandas: every row holds exactly the samples of its instant.
TEST_F(UnifiedCsvExport, PandasSeesEverySampleAtItsOwnInstant) {
  if (!HostReadersReachable()) GTEST_SKIP() << kHostReadersUnreachable;
  TRecordingBuilder b;
  b.AddChannel(1, "Grid", "float", 2, 100 * kMs).AddChannel(2, "Events", "int64");
  // Grid has samples at 0, 100, 200, 300 and 60000 ms after kT0, Events at 150, 200 and 60000 ms.
  // Together that makes six distinct instants.
  b.StartBlock(1, kT0, 10.0, {0.5, 1.5, 2.5}).ContinuedBlock(1, {3.5});
  b.StartBlock(1, kT0 + 60000 * kMs, 10.0, {-0.25});
  b.AbsInt64Block(2, {kT0 + 150 * kMs, kT0 + 200 * kMs, kT0 + 60000 * kMs}, {-5, 6, 7});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  exporter.SetTimestampFormat(tfNanoseconds);
  Run(exporter);
  const nlohmann::json rows = ReadWithPandas(2, ",", "latin-1");
  std::vector<std::vector<std::pair<int64_t, double>>> seen(2);
  int64_t previous = 0;
  for (const nlohmann::json& row : rows) {
    const int64_t t = row[0].get<int64_t>();
    // Strictly rising times rule out a repeated row as well as a wrong order. Zero works as the
    // start because the stamps begin at kT0.
    EXPECT_GT(t, previous);
    previous = t;
    for (size_t c = 0; c < 2; ++c) {
      if (!row[1 + c].is_null()) seen[c].emplace_back(t, row[1 + c].get<double>());
    }
  }
  EXPECT_EQ(rows.size(), 6u);
  for (size_t c = 0; c < 2; ++c) {
    const TVRKDataChannel& channel = *data->Channels()[c];
    SCOPED_TRACE(channel.Name());
    // Stops the test when the counts differ, because the loop below indexes seen[c] by the
    // channel's sample numbers.
    ASSERT_EQ(seen[c].size(), static_cast<size_t>(channel.SampleCount()));
    for (int32_t i = 0; i < channel.SampleCount(); ++i) {
      EXPECT_EQ(seen[c][i].first, channel.TimestampNsAt(i));
      EXPECT_DOUBLE_EQ(seen[c][i].second, channel.ValueAsDouble(i));
    }
  }
}

// Rows formatted in pieces on several threads make the same file as one
// pass on the calling thread, wherever the pieces start: inside an
// equidistant run, at the gap before the next run, on a row that only the
// unordered or the text channel fills, or past the end of some channels.
TEST_F(UnifiedCsvExport, PiecesOnWorkersGiveTheSameFile) {
  TRecordingBuilder b;
  b.AddChannel(1, "Grid", "double", 2, 100 * kMs).AddChannel(2, "Jumpy", "int16");
  b.AddChannel(3, "Note", "string", 4).AddChannel(4, "Late", "int32");
  b.StartBlock(1, kT0, 10.0, {0.5, 1.5, 2.5}).ContinuedBlock(1, {3.5, 4.5});
  b.StartBlock(1, kT0 + 2000 * kMs, 10.0, {-0.25, 1e20});
  b.AbsBlock(2, {kT0 + 300 * kMs, kT0 + 50 * kMs, kT0 + 300 * kMs, kT0 + 2100 * kMs}, {1, 2, 3, 4});
  b.AbsStringBlock(3, {kT0 + 150 * kMs, kT0 + 400 * kMs}, {"a;b", "c"});
  b.AbsBlock(4, {kT0 + 3000 * kMs}, {9});
  const auto data = Load(b);
  TVRKUnifiedCSVExporter exporter(data.get());
  const std::string expected =
      "Timestamp;Grid;Jumpy;Note;Late\r\n"
      "dd.MM.yyyy HH:mm:ss.zzz;;;;\r\n"
      "14.11.2023 22:13:20.000;0,5;;;\r\n"
      "14.11.2023 22:13:20.050;;2;;\r\n"
      "14.11.2023 22:13:20.100;1,5;;;\r\n"
      "14.11.2023 22:13:20.150;;;\"a;b\";\r\n"
      "14.11.2023 22:13:20.200;2,5;;;\r\n"
      "14.11.2023 22:13:20.300;3,5;1;;\r\n"
      "14.11.2023 22:13:20.400;4,5;;c;\r\n"
      "14.11.2023 22:13:22.000;-0,25;;;\r\n"
      "14.11.2023 22:13:22.100;1E20;4;;\r\n"
      "14.11.2023 22:13:23.000;;;;9\r\n";
  struct TCase {
    int Threads;
    int64_t PieceRows;
  };
  // With ten rows, pieces of 3 start at rows 0, 3, 6 and 9: row 3 is filled only by the text
  // channel, row 9 only by Late. Pieces of 4 start at 0, 4 and 8 and leave a short last one. A
  // size of 100 exceeds the file.
  const TCase cases[] = {{1, 0}, {2, 1}, {2, 2}, {3, 3}, {2, 4}, {1, 2}, {4, 100}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Threads << " threads, " << c.PieceRows << " rows per piece");
    exporter.SetThreads(c.Threads);
    exporter.SetPieceRows(c.PieceRows);
    // Without this, the timeline line of an earlier case would satisfy the check below.
    FLog.clear();
    EXPECT_EQ(Run(exporter), expected);
    EXPECT_TRUE(Logged("I Timeline: 10 unique timestamps across all channels"));
  }
}

}  // namespace
}  // namespace vrk::test
