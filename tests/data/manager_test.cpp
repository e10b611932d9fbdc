/*
 * Checks that the data manager turns recordings into channels with the right samples, times and
 * log lines. A test composes a recording with TRecordingBuilder, loads it from memory or from a
 * file, and reads the channels back. The fixture's manager may load several times in one test,
 * each load replacing the last, while FLog keeps collecting until a test clears it. The closing
 * test streams the recordings of StreamingCases and compares the result with a complete load of
 * the same file.
 */
#include "data/manager.h"

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "format/channel.h"
#include "format/stream.h"
#include "support/recording_builder.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TBlockOptions;
using test::TRecordingBuilder;

// Nanoseconds since 1970, equal to 2023-11-14T22:13:20Z as the debug line in Int64ValuesStayExact
// shows. At this size a step of 1 ns is lost in a double, so times must stay integers throughout.
constexpr int64_t kT0 = 1'700'000'000'000'000'000;

struct TLogLine {
  TVRKLogLevel Level;
  std::string Text;
};

class DataManagerLoading : public ::testing::Test {
 protected:
  DataManagerLoading() {
    FManager.SetOnLog([this](TVRKLogLevel ALevel, const std::string& AText) { FLog.push_back({ALevel, AText}); });
  }

  // The stream ends with this call, while the tests read the channels afterwards. The manager must
  // therefore have taken over what it needs by the time LoadFromStream returns.
  void Load(const TRecordingBuilder& ABuilder) {
    TMemoryStream stream(ABuilder.Bytes());
    FManager.LoadFromStream(stream);
  }

  std::vector<int64_t> Timestamps(const TVRKDataChannel& AChannel) const {
    std::vector<int64_t> result;
    for (int32_t i = 0; i < AChannel.SampleCount(); ++i) result.push_back(AChannel.TimestampNsAt(i));
    return result;
  }

  std::vector<std::string> Texts(const TVRKDataChannel& AChannel) const {
    std::vector<std::string> result;
    for (int32_t i = 0; i < AChannel.SampleCount(); ++i) result.push_back(AChannel.ValueAsString(i));
    return result;
  }

  std::vector<std::string> Warnings() const {
    std::vector<std::string> result;
    for (const TLogLine& line : FLog) {
      if (line.Level == TVRKLogLevel::llWarning) result.push_back(line.Text);
    }
    return result;
  }

  // Level and whole text must match exactly, so the wording of a log line is part of what the
  // tests fix.
  bool Logged(TVRKLogLevel ALevel, const std::string& AText) const {
    for (const TLogLine& line : FLog) {
      if (line.Level == ALevel && line.Text == AText) return true;
    }
    return false;
  }

  test::TTempDir FDir;
  TVRKDataManager FManager;
  std::vector<TLogLine> FLog;
};

TEST_F(DataManagerLoading, EquidistantRunsAndContinuations) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 2, 1000000);
  b.StartBlock(1, 5000000, 1000.0, {1, 2, 3});
  // The continued block carries no time of its own. It resumes after the three samples of the
  // start block, at 5000000 + 3 * 1000000, and lengthens that run to 5 samples instead of opening
  // another.
  b.ContinuedBlock(1, {4, 5});
  b.StartBlock(1, 20000000, 1000.0, {6});
  Load(b);
  ASSERT_EQ(FManager.ChannelCount(), 1);
  const TVRKDataChannel& channel = *FManager.Channels()[0];
  EXPECT_EQ(Timestamps(channel), (std::vector<int64_t>{5000000, 6000000, 7000000, 8000000, 9000000, 20000000}));
  EXPECT_EQ(channel.EndTimestampNs(), 20000000);
  const auto& segments = dynamic_cast<const TVRKEquidistantDataChannel&>(channel).Segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].StartIndex, 0);
  EXPECT_EQ(segments[0].SampleCount, 5);
  EXPECT_EQ(segments[1].StartIndex, 5);
  EXPECT_EQ(Texts(channel)[4], "5");
}

TEST_F(DataManagerLoading, WithoutTimeIncrementTheStartBlocksRateTimesTheSamples) {
  // The period is 1e9 / rate rounded to the nearest integer, ties to even,
  // and holds for the continued blocks that follow its start block.
  struct TCase {
    const char* Name;
    double Rate;
    std::vector<int64_t> Expected;
  };
  // 1e9 / 1024 is 976562.5, a tie that goes to the even 976562. Times are multiples of the rounded
  // period, so the rounding adds up: at 3 Hz the fourth sample lies at 999999999 and not at a full
  // second.
  const TCase cases[] = {
      {"1024 Hz", 1024.0, {kT0, kT0 + 976562, kT0 + 2 * 976562, kT0 + 3 * 976562}},
      {"3 Hz", 3.0, {kT0, kT0 + 333333333, kT0 + 666666666, kT0 + 999999999}},
      {"period 2.5 ns rounds to 2", 4e8, {kT0, kT0 + 2, kT0 + 4, kT0 + 6}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingBuilder b;
    b.AddChannel(1, "Rig.Eq0", "double", 2);
    b.StartBlock(1, kT0, c.Rate, {1, 2});
    b.ContinuedBlock(1, {3, 4});
    Load(b);
    ASSERT_EQ(FManager.ChannelCount(), 1);
    EXPECT_EQ(Timestamps(*FManager.Channels()[0]), c.Expected);
    EXPECT_EQ(FManager.Channels()[0]->EndTimestampNs(), c.Expected.back());
  }
  // A new start block brings its own rate; a time increment in the meta
  // block still rules over the blocks' rates.
  TRecordingBuilder b;
  b.AddChannel(1, "Free", "double", 2).AddChannel(2, "Fixed", "double", 2, 100);
  // The rate 1e6 gives a period of 1000 ns and 1e7 gives 100 ns. The continued block uses the
  // later one, so its sample follows 9100 at 9200.
  b.StartBlock(1, 1000, 1e6, {1, 2}).StartBlock(1, 9000, 1e7, {3, 4}).ContinuedBlock(1, {5});
  // This rate would mean 1000 ns, but the channel's own increment of 100 wins, hence 1100 for the
  // second sample.
  b.StartBlock(2, 1000, 1e6, {1, 2});
  Load(b);
  EXPECT_EQ(Timestamps(*FManager.Channels()[0]), (std::vector<int64_t>{1000, 2000, 9000, 9100, 9200}));
  EXPECT_EQ(Timestamps(*FManager.Channels()[1]), (std::vector<int64_t>{1000, 1100}));
}

TEST_F(DataManagerLoading, ContinuedBlockWithoutStartBeginsOneIncrementAfterZero) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "int16", 2, 250);
  // With no earlier sample the last time counts as 0, and a continued block begins one increment
  // after it: 0 + 250, then 500.
  b.ContinuedBlock(1, {7, 8});
  Load(b);
  const TVRKDataChannel& channel = *FManager.Channels()[0];
  EXPECT_EQ(Timestamps(channel), (std::vector<int64_t>{250, 500}));
  EXPECT_EQ(channel.EndTimestampNs(), 500);
}

TEST_F(DataManagerLoading, ShortPayloadGivesTheSamplesThatFitButCountsTheDeclaredOnes) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "int32", 4, 10);
  TBlockOptions announceFive;
  // The count field says 5 while the payload holds two int32 values. Two samples are decoded, but
  // the run is recorded with the announced 5.
  announceFive.CountField = 5;
  TBlockOptions multiValue;
  multiValue.MultiValue = true;
  b.StartBlock(1, 1000, 1e8, {1, 2}, announceFive);
  b.StartBlock(1, 9000, 1e8, {3}, multiValue);
  Load(b);
  const TVRKDataChannel& channel = *FManager.Channels()[0];
  // The first run announced 5 samples, so index 2 still lies on its grid.
  EXPECT_EQ(Timestamps(channel), (std::vector<int64_t>{1000, 1010, 1020}));
  EXPECT_EQ(dynamic_cast<const TVRKEquidistantDataChannel&>(channel).Segments()[0].SampleCount, 5);
  // A payload shorter than announced is accepted silently. Only the run's sample count shows the
  // difference.
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(DataManagerLoading, RelativeBlocksAddDeltasToTheLastSample) {
  TRecordingBuilder b;
  b.AddChannel(2, "Temp", "float", 2);
  b.AbsBlock(2, {1000}, {20.5});
  // Each delta counts from the sample before it, not from the start of the block: 1000 + 10 =
  // 1010, then 1010 + 20 = 1030.
  b.RelBlock(2, {10, 20}, {21.5, 22.5});
  Load(b);
  const TVRKDataChannel& channel = *FManager.Channels()[0];
  EXPECT_EQ(Timestamps(channel), (std::vector<int64_t>{1000, 1010, 1030}));
  EXPECT_EQ(Texts(channel), (std::vector<std::string>{"20.5", "21.5", "22.5"}));
}

TEST_F(DataManagerLoading, TimestampedVariableLengthValues) {
  TRecordingBuilder b;
  b.AddChannel(3, "Note", "string", 4);
  b.AddChannel(4, "Blob", "binary", 4);
  b.AbsStringBlock(3, {kT0, kT0 + 1}, {"abc", "hello"});
  b.AbsStringBlock(3, {kT0 + 2}, {"single"});
  // Two samples announced; the first length prefix is 0, which ends the block.
  b.RawBlock(3, 0x88,
             TRecordingBuilder::LittleEndian(2, 4) + TRecordingBuilder::LittleEndian(kT0 + 3, 8) +
                 TRecordingBuilder::LittleEndian(0, 4) + TRecordingBuilder::LittleEndian(kT0 + 4, 8) +
                 TRecordingBuilder::LittleEndian(2, 4) + std::string("x\0", 2));
  // String and binary values have no place in equidistant blocks.
  b.StartBlock(4, kT0, 1.0, {});
  b.AbsStringBlock(4, {kT0}, {std::string("\x01\x02\x03", 3)});
  Load(b);
  ASSERT_EQ(FManager.ChannelCount(), 2);
  // Nothing of the raw block appears. The zero length ends it, so its second sample is dropped as
  // well, although that one has a proper length of 2 and a payload.
  EXPECT_EQ(Texts(*FManager.Channels()[0]), (std::vector<std::string>{"abc", "hello", "single"}));
  EXPECT_EQ(Texts(*FManager.Channels()[1]), (std::vector<std::string>{"<3 bytes>"}));
}

TEST_F(DataManagerLoading, Int64ValuesStayExact) {
  TRecordingBuilder b;
  b.AddChannel(5, "Count", "int64", 2);
  // 2^60 + 1 cannot be held by a double and would come out as 2^60, so the exact text below proves
  // that the value never went through one.
  b.AbsInt64Block(5, {kT0, kT0 + 5}, {(int64_t{1} << 60) + 1, -3});
  // Must be set before loading, because the debug lines checked below are written during the load.
  FManager.SetDebugEnabled(true);
  Load(b);
  const TVRKDataChannel& channel = *FManager.Channels()[0];
  EXPECT_EQ(channel.ValuesAs<int64_t>()->Values()[0], (int64_t{1} << 60) + 1);
  EXPECT_EQ(Texts(channel), (std::vector<std::string>{"1152921504606846977", "-3"}));
  EXPECT_TRUE(Logged(TVRKLogLevel::llDebug,
                     "Channel [Count] uses Int64/UInt64 - ValueAsDouble may lose precision for values > 2^53"));
  // The summary prints milliseconds, so the two samples, 5 ns apart, show the same time at both
  // ends.
  EXPECT_TRUE(Logged(TVRKLogLevel::llDebug,
                     "  [Count]  2 samples  2023-11-14T22:13:20.000Z .. 2023-11-14T22:13:20.000Z"));
}

TEST_F(DataManagerLoading, FilterLoadsNamedChannelsAndTruncationCountsEveryBlock) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 2);
  b.AddChannel(2, "Temp", "double", 2);
  b.AbsBlock(1, {kT0}, {1.5});
  b.AbsBlock(2, {kT0}, {20});
  b.InfoBlock(4, "note");
  b.AbsBlock(1, {kT0 + 1}, {2.5});
  b.AbsBlock(1, {kT0 + 2}, {3.5});
  std::string bytes = b.Bytes();
  bytes.pop_back();  // cut inside the last block
  // The filter ignores case, and naming a channel twice does not load it twice.
  FManager.SetChannelFilter({"speed", "SPEED"});
  TMemoryStream stream(bytes);
  FManager.LoadFromStream(stream);
  ASSERT_EQ(FManager.ChannelCount(), 1);
  EXPECT_EQ(FManager.Channels()[0]->Name(), "Speed");
  // The third Speed block lost its last byte and is dropped as a whole. The samples read before
  // the cut are kept, and loading raises no error.
  EXPECT_EQ(FManager.Channels()[0]->SampleCount(), 2);
  const std::vector<std::string> warnings = Warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Truncated block at offset", 0), 0u);
  // Only two blocks gave samples to the loaded channel, yet the count is 3: it is not limited to
  // what passes the filter.
  EXPECT_EQ(warnings[1], "Truncated or partial file - 3 complete blocks read");
  EXPECT_TRUE(Logged(TVRKLogLevel::llInfo, "Loaded 1 channels"));
}

TEST_F(DataManagerLoading, EveryCutOfARecordingLoadsOrFailsCleanly) {
  TRecordingBuilder b(TVRKVersion::osvVRK4);
  b.AddChannel(1, "Speed", "double", 2, 1000);
  b.AddChannel(2, "Note", "string", 4);
  b.StartBlock(1, kT0, 1e6, {1, 2, 3});
  b.AbsStringBlock(2, {kT0, kT0 + 1}, {"ab", "cd"});
  b.RelBlock(1, {5}, {4});
  const std::string bytes = b.Bytes();
  // Runs from the empty stream up to one byte short of the full recording. The same manager is
  // used throughout, so a failed load must leave it fit for the next one.
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    TMemoryStream stream(bytes.substr(0, length));
    try {
      FManager.LoadFromStream(stream);
      // Reached only when loading returned normally, which is required once the cut lies at or
      // after the start of the data blocks. A shorter input has an incomplete header part and must
      // raise EVrkError.
      ASSERT_GE(length, b.DataStart());
    } catch (const EVrkError&) {
      ASSERT_LT(length, b.DataStart());
    }
  }
}

TEST_F(DataManagerLoading, LoadFromFileReadsPlainAndCompressedRecordings) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "uint16", 2, 1000);
  b.SetFileAttr("creator", "bench rig");
  b.StartBlock(1, kT0, 1e6, {1, 2, 65535});
  b.SaveTo(FDir / "a.vrk");
  b.SaveGzipped(FDir / "a.vrkz");
  for (const char* name : {"a.vrk", "a.vrkz"}) {
    SCOPED_TRACE(name);
    const std::string path = (FDir / name).string();
    FManager.LoadFromFile(path);
    EXPECT_EQ(FManager.SourceFileName(), path);
    // For the compressed file this is the size on disk, not that of the unpacked recording.
    EXPECT_EQ(FManager.SourceFileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(FManager.Version(), TVRKVersion::osvVRK5);
    EXPECT_EQ(FManager.Creator(), "bench rig");
    ASSERT_EQ(FManager.ChannelCount(), 1);
    EXPECT_EQ(Texts(*FManager.Channels()[0]), (std::vector<std::string>{"1", "2", "65535"}));
    EXPECT_TRUE(Logged(TVRKLogLevel::llInfo, "Loading VRK file: " + path));
  }
  EXPECT_THROW(FManager.LoadFromFile((FDir / "missing.vrk").string()), EFileNotFound);
}

TEST_F(DataManagerLoading, SecondLoadReplacesTheFirst) {
  TRecordingBuilder first;
  first.AddChannel(1, "Speed", "double", 2);
  first.AbsBlock(1, {kT0}, {1});
  TRecordingBuilder second;
  // No data block follows for this channel. It still appears after loading, since channels come
  // from their definitions and not from their samples.
  second.AddChannel(9, "Temp", "double", 2);
  FManager.SetDebugEnabled(true);
  Load(first);
  // The log is emptied so that the "DataManager cleared" line can come only from the second load.
  FLog.clear();
  Load(second);
  EXPECT_TRUE(Logged(TVRKLogLevel::llDebug, "DataManager cleared"));
  ASSERT_EQ(FManager.ChannelCount(), 1);
  EXPECT_EQ(FManager.Channels()[0]->Name(), "Temp");
}

TEST_F(DataManagerLoading, LookupsByNameAndByFileIndex) {
  TRecordingBuilder b;
  b.AddChannel(7, "Speed", "double", 2);
  b.AddChannel(2, "Temp", "double", 2);
  Load(b);
  FLog.clear();
  // Unlike the filter, the lookup by name respects case. A miss gives a null pointer and also logs
  // a warning.
  EXPECT_EQ(FManager.ChannelByName("SPEED"), nullptr);
  EXPECT_TRUE(Logged(TVRKLogLevel::llWarning, "Channel not found by name: \"SPEED\""));
  TVRKDataChannel* found = nullptr;
  EXPECT_TRUE(FManager.TryGetChannel("Temp", found));
  EXPECT_EQ(found, FManager.Channels()[1].get());
  // The number is the channel's index in the file, not its position in the list: 7 belongs to the
  // first channel, at position 0.
  EXPECT_EQ(FManager.ChannelByIndex(7), FManager.Channels()[0].get());
  FLog.clear();
  // Position 1 is occupied, but no channel has the file index 1. This miss is silent, unlike the
  // lookup by name.
  EXPECT_EQ(FManager.ChannelByIndex(1), nullptr);
  EXPECT_TRUE(FLog.empty());
}

TEST_F(DataManagerLoading, CloneOwnsItsDefinitionsAndChannels) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 2, 1000);
  b.SetFileAttr("tag", "run 4");
  b.StartBlock(1, kT0, 1e6, {1, 2});
  Load(b);
  const std::unique_ptr<TVRKDataManager> clone = FManager.Clone();
  ASSERT_EQ(clone->ChannelCount(), 1);
  EXPECT_EQ(clone->Tag(), "run 4");
  // Cloning the manager copies the definitions too and binds the new channels to the copies.
  // Cloning a single channel keeps the old pointer, so the manager has to rebind it, or the clone
  // would depend on the source.
  EXPECT_EQ(clone->Channels()[0]->ChannelDef(), clone->ChannelDefs()[0].get());
  clone->ChannelDefs()[0]->SetName("Changed");
  EXPECT_EQ(FManager.Channels()[0]->Name(), "Speed");
  EXPECT_EQ(clone->Channels()[0]->TimestampNsAt(1), kT0 + 1000);
  // Clearing the source removes its channels and attributes. A clone that still referred to any of
  // them could not give the value read next.
  FManager.Clear();
  EXPECT_EQ(clone->Channels()[0]->ValueAsString(1), "2");
  EXPECT_EQ(FManager.ChannelCount(), 0);
  EXPECT_EQ(FManager.Tag(), "");
}


// What a consumer of a recording sees per channel: timestamp and value text of
// every sample, in index order.
using TSeen = std::vector<std::pair<int64_t, std::string>>;

// Recordings whose timestamps depend on more than the block at hand.
std::vector<std::pair<std::string, TRecordingBuilder>> StreamingCases() {
  std::vector<std::pair<std::string, TRecordingBuilder>> cases;
  {
    TRecordingBuilder b;
    b.AddChannel(1, "Grid", "double", 2, 1000000);
    b.AddChannel(2, "Note", "string", 4);
    b.StartBlock(1, 5000000, 1000.0, {1, 2, 3});
    // A block of another channel lies between the start block and its continuation, so the
    // position in a run must be remembered per channel.
    b.AbsStringBlock(2, {7, 9}, {"a", "b"});
    b.ContinuedBlock(1, {4, 5});
    b.StartBlock(1, 20000000, 1000.0, {6});
    cases.emplace_back("runs and continuations", std::move(b));
  }
  {
    TRecordingBuilder b;
    b.AddChannel(1, "Short", "int32", 4, 10);
    TBlockOptions announceFive;
    announceFive.CountField = 5;
    b.StartBlock(1, 1000, 1e8, {1, 2}, announceFive);
    // Indexes 2 and 3 lie within the five announced samples, so they are timed 1020 and 1030, as
    // if they belonged to the first block.
    b.ContinuedBlock(1, {3, 4});
    cases.emplace_back("short payload, declared count rules the grid", std::move(b));
  }
  {
    // Samples beyond every announced run take their timestamps from a run
    // that starts later.
    TRecordingBuilder b;
    b.AddChannel(1, "Mixed", "double", 2, 10);
    b.AbsBlock(1, {500, 600}, {1, 2});
    b.ContinuedBlock(1, {3});
    b.StartBlock(1, 9000, 1e8, {4, 5});
    b.RelBlock(1, {3}, {6});
    cases.emplace_back("samples before the first run", std::move(b));
  }
  {
    // No time increment in the meta block: the start blocks' rates time the runs.
    TRecordingBuilder b;
    b.AddChannel(3, "Rate", "int16", 2);
    b.StartBlock(3, 1000, 1e6, {1, 2});
    b.ContinuedBlock(3, {3});
    // The rate 2e5 gives 5000 ns, so these samples lie at 50000 and 55000, while the run before
    // used 1000 ns.
    b.StartBlock(3, 50000, 2e5, {4, 5});
    cases.emplace_back("rate only in the start blocks", std::move(b));
  }
  {
    TRecordingBuilder b;
    b.AddChannel(2, "Temp", "float", 2);
    b.AbsBlock(2, {1000}, {20.5});
    b.RelBlock(2, {10, 20}, {21.5, 22.5});
    cases.emplace_back("relative blocks", std::move(b));
  }
  return cases;
}

// Streaming hands every sample over once, with the timestamp and value of
// a complete load, whether the consumer lets the samples go at once, keeps
// them for a while, or takes them block by block before their times settle
// (then reading an equidistant channel's times from its runs at the end);
// the channels end with the counts, time ranges and log lines of a complete
// load.
TEST_F(DataManagerLoading, StreamingSeesWhatACompleteLoadHolds) {
  struct TMode {
    const char* Name;
    bool KeepSome;
    bool Early;
  };
  const TMode modes[] = {
      {"releasing at once", false, false},
      {"keeping every other hand-over", true, false},
      {"handed over before the times settle", false, true},
  };
  for (auto& [name, builder] : StreamingCases()) {
    SCOPED_TRACE(name);
    const std::string path = (FDir / "s.vrk").string();
    builder.SaveTo(path);
    FLog.clear();
    FManager.LoadFromFile(path);
    // Takes the lines of the complete load and leaves FLog empty, so the next recording starts
    // with a fresh log.
    const std::vector<TLogLine> loadLog = std::exchange(FLog, {});
    // Expected data is kept by channel position, because the streaming manager has channel objects
    // of its own with other addresses.
    std::vector<TSeen> expected;
    for (const auto& channel : FManager.Channels()) {
      TSeen seen;
      for (int32_t i = 0; i < channel->SampleCount(); ++i) {
        seen.emplace_back(channel->TimestampNsAt(i), channel->ValueAsString(i));
      }
      expected.push_back(seen);
    }
    for (const TMode& mode : modes) {
      SCOPED_TRACE(mode.Name);
      TVRKDataManager streamed;
      // The mode must be chosen before StreamFromFile, which hands the samples over while it
      // reads.
      streamed.SetEarlyHandOver(mode.Early);
      std::vector<TLogLine> streamLog;
      streamed.SetOnLog([&](TVRKLogLevel ALevel, const std::string& AText) { streamLog.push_back({ALevel, AText}); });
      std::map<const TVRKDataChannel*, TSeen> seen;
      bool channelsReady = false;
      int calls = 0;
      int32_t mostHeld = 0;
      // In early mode an equidistant channel's times may still change with later blocks, so only
      // its values are taken at once. Timestamped channels carry final times in either mode.
      const auto timesLater = [&](const TVRKDataChannel& AChannel) {
        return mode.Early && dynamic_cast<const TVRKEquidistantDataChannel*>(&AChannel) != nullptr;
      };
      streamed.StreamFromFile(
          path, [&] { channelsReady = streamed.ChannelCount() > 0; },
          [&](TVRKDataChannel& AChannel) {
            // Indexes are not renumbered when samples are let go, and SampleCount goes on counting
            // the released ones. The number already taken is therefore the next index to read.
            TSeen& into = seen[&AChannel];
            // Kept samples come again: take each index once. A sample let go
            // unseen would be out of reach here (EListError).
            for (int32_t i = static_cast<int32_t>(into.size()); i < AChannel.SampleCount(); ++i) {
              // The 0 is a placeholder, replaced after streaming by the time read from the runs.
              into.emplace_back(timesLater(AChannel) ? 0 : AChannel.TimestampNsAt(i), AChannel.ValueAsString(i));
            }
            mostHeld = std::max(mostHeld, AChannel.SampleCount() - AChannel.FirstHeldIndex());
            // True lets the samples go and false keeps them for the next call. When keeping some,
            // odd calls return false and even ones true, counted over all channels together.
            return !mode.KeepSome || ++calls % 2 == 0;
          });
      EXPECT_TRUE(channelsReady);
      // Early, nothing waits for a later block (the largest holds 3 samples).
      if (mode.Early) {
        EXPECT_LE(mostHeld, 3);
      }
      ASSERT_EQ(streamed.ChannelCount(), FManager.ChannelCount());
      for (int32_t c = 0; c < streamed.ChannelCount(); ++c) {
        const TVRKDataChannel& channel = *streamed.Channels()[static_cast<size_t>(c)];
        const TVRKDataChannel& full = *FManager.Channels()[static_cast<size_t>(c)];
        // A channel that was never handed over gets an empty entry here, so missing samples show
        // up as a difference and not as a failed lookup.
        TSeen& got = seen[&channel];
        if (timesLater(channel)) {
          // The samples may be released by now, but the runs remain, and they are enough to time
          // each index.
          for (size_t i = 0; i < got.size(); ++i) got[i].first = channel.TimestampNsAt(static_cast<int32_t>(i));
        }
        EXPECT_EQ(got, expected[static_cast<size_t>(c)]) << channel.Name();
        EXPECT_EQ(channel.SampleCount(), full.SampleCount());
        EXPECT_EQ(channel.StartTimestampNs(), full.StartTimestampNs());
        EXPECT_EQ(channel.EndTimestampNs(), full.EndTimestampNs());
      }
      // The sizes must agree before the loop, which indexes both logs by the length of the first.
      // Texts are compared in order; levels are not.
      ASSERT_EQ(streamLog.size(), loadLog.size());
      for (size_t i = 0; i < loadLog.size(); ++i) EXPECT_EQ(streamLog[i].Text, loadLog[i].Text);
    }
  }
}

}  // namespace
}  // namespace vrk
