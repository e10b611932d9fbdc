// The cache builder on recordings written byte by byte: counting, timing of
// equidistant runs and timestamped blocks, truncation and the log lines.

#include "cache/builder.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "format/types.h"
#include "platform/files.h"
#include "support/recording_builder.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

using test::TRecordingBuilder;
using test::TTempDir;

constexpr int64_t kSecond = 1000000000;
// Nanoseconds since 1970, as are all timestamps here; both constants are 64-bit, so sums and
// products with them do not overflow int.
constexpr int64_t kT0 = 1715936580 * kSecond;  // 2024-05-17T09:03:00Z

struct TLogLine {
  TVRKLogLevel Level;
  std::string Text;
  bool operator==(const TLogLine&) const = default;
};

// Runs the builder on files in a temporary directory and collects its log. FLog gathers the lines
// of every build within a test in the order they arrive, so a test that builds several files sees
// them all together unless it clears the list.
class CacheBuilder : public ::testing::Test {
 protected:
  std::unique_ptr<TVRKMetaCache> Build(const TRecordingBuilder& ARecording, const std::string& AName = "rec.vrk",
                                       bool ADebug = false) {
    ARecording.SaveTo(FDir / AName);
    return BuildFile(FDir / AName, ADebug);
  }
  std::unique_ptr<TVRKMetaCache> BuildFile(const std::filesystem::path& APath, bool ADebug = false) {
    TVRKMetaCacheBuilder builder;
    // The callback holds the fixture's this pointer; the builder is local to this call and so
    // cannot outlive it.
    builder.SetOnLog([this](TVRKLogLevel ALevel, const std::string& AText) { FLog.push_back({ALevel, AText}); });
    builder.SetDebugEnabled(ADebug);
    return builder.BuildFromFile(APath);
  }
  std::vector<std::string> Lines(TVRKLogLevel ALevel) const {
    std::vector<std::string> result;
    for (const TLogLine& line : FLog) {
      if (line.Level == ALevel) result.push_back(line.Text);
    }
    return result;
  }
  // The builder's summary line.
  std::string CacheBuiltLine() const {
    for (const std::string& line : Lines(TVRKLogLevel::llInfo)) {
      // rfind with position 0 can match only at the start, which makes it a prefix test. The first
      // hit wins, so after several builds this is the line of the earliest one.
      if (line.rfind("Cache built: ", 0) == 0) return line;
    }
    // Not an empty string, so that a failed comparison shows plainly that no summary was logged.
    return "(none)";
  }

  TTempDir FDir;
  std::vector<TLogLine> FLog;
};

struct TChannelFigures {
  int64_t Count;
  int64_t First;
  int64_t Last;
};

// APosition is the place in the cache's channel list, not the index declared in the recording. A
// failed ASSERT leaves only this function, which guards the access below while the calling test
// goes on. The UTC fields are expected to be the nanosecond values converted, so they need no
// figures of their own.
void ExpectChannel(const TVRKMetaCache& ACache, size_t APosition, TChannelFigures AExpected) {
  ASSERT_LT(APosition, ACache.Channels().size());
  const TVRKCacheChannel& c = ACache.Channels()[APosition];
  SCOPED_TRACE(c.Name);
  EXPECT_EQ(c.SampleCount, AExpected.Count);
  EXPECT_EQ(c.FirstTimestampNs, AExpected.First);
  EXPECT_EQ(c.LastTimestampNs, AExpected.Last);
  EXPECT_EQ(c.FirstTimestampUtc, NsToDateTime(AExpected.First));
  EXPECT_EQ(c.LastTimestampUtc, NsToDateTime(AExpected.Last));
}

TEST_F(CacheBuilder, EquidistantRunsAreTimedFromAnchorAndRate) {
  TRecordingBuilder r;
  r.AddChannel(1, "speed", "double", 2, 10000000).AddChannel(2, "third", "float", 4).AddChannel(3, "restart", "int16");
  // 100 Hz gives a step of 10,000,000 ns. The continued block brings no time of its own and
  // carries on the run, so the last of the 100 samples lies 99 steps after the anchor.
  r.StartBlock(1, kSecond, 100, std::vector<double>(50, 1.0)).ContinuedBlock(1, std::vector<double>(50, 2.0));
  r.StartBlock(2, kSecond, 3, {1, 2, 3});
  // A second start block restarts the run; the earlier extremes stay.
  r.StartBlock(3, 10 * kSecond, 10, {1, 2}).ContinuedBlock(3, {3});
  // The first run covers 10.0 to 10.2 s and this one 5.0 to 5.2 s. The channel therefore starts at
  // 5 s and ends at 10.2 s, although the later end was read first.
  r.StartBlock(3, 5 * kSecond, 10, {4}).ContinuedBlock(3, {5, 6});
  const auto cache = Build(r);
  ASSERT_EQ(cache->Channels().size(), 3u);
  ExpectChannel(*cache, 0, {100, kSecond, kSecond + 99 * 10000000});
  // The step is cut to whole nanoseconds before it is multiplied: 2 * 333333333 = 666666666, where
  // rounding the exact time would give 666666667.
  ExpectChannel(*cache, 1, {3, kSecond, kSecond + 2 * 333333333});
  ExpectChannel(*cache, 2, {6, 5 * kSecond, 10 * kSecond + 2 * 100000000});
  // The range of the recording runs from the smallest first to the largest last timestamp of its
  // channels.
  EXPECT_EQ(cache->FirstTimestampNs(), kSecond);
  EXPECT_EQ(cache->LastTimestampNs(), 10 * kSecond + 2 * 100000000);
  EXPECT_FALSE(cache->Truncated());
}

TEST_F(CacheBuilder, UntimedEquidistantSamplesAreNotCounted) {
  TRecordingBuilder r;
  r.AddChannel(1, "early").AddChannel(2, "zerorate").AddChannel(3, "keepsrate");
  // The continued block comes before any start block, so its two samples have no anchor and are
  // dropped; only the 3 counts.
  r.ContinuedBlock(1, {1, 2}).StartBlock(1, kT0, 10, {3});
  // With no earlier run to take an increment from, a rate of 0 leaves this channel without timing,
  // and the continued block cannot supply one.
  r.StartBlock(2, kT0, 0, {1, 2}).ContinuedBlock(2, {3});
  // A start block without a rate keeps the increment of the previous run.
  r.StartBlock(3, kT0, 10, {1}).StartBlock(3, kT0 + kSecond, 0, {2, 3});
  test::TBlockOptions multi;
  // The multi-value block is empty and must leave channel 1 at one sample.
  multi.MultiValue = true;
  r.StartBlock(1, kT0, 10, {}, multi);
  // Damaged rates and anchors: no usable period, and arithmetic that wraps.
  r.AddChannel(4, "tinyrate").StartBlock(4, kT0, 1e-20, {1, 2});
  // The second sample would lie 10^9 ns after INT64_MAX - 5, past the range of int64_t. Only the
  // count is checked for this channel further down, as the wrapped timestamps have no meaningful
  // value.
  r.AddChannel(5, "wraps").StartBlock(5, INT64_MAX - 5, 1, {1, 2, 3});
  const auto cache = Build(r);
  ExpectChannel(*cache, 0, {1, kT0, kT0});
  ExpectChannel(*cache, 1, {0, 0, 0});
  // Three samples: one at kT0, then two from kT0 + 1 s, the last of them 100 ms later by the
  // increment kept from 10 Hz.
  ExpectChannel(*cache, 2, {3, kT0, kT0 + kSecond + 100000000});
  ExpectChannel(*cache, 3, {0, 0, 0});
  EXPECT_EQ(cache->Channels()[4].SampleCount, 3);
}

TEST_F(CacheBuilder, TimestampedBlocksContributeFirstAndLastTimestamp) {
  TRecordingBuilder r;
  r.AddChannel(1, "value").AddChannel(2, "note", "string", 4).AddChannel(3, "single", "string");
  r.AddChannel(4, "short").AddChannel(5, "overcounted", "int32");
  // Only the ends of a block are looked at: the 3 s in the middle does not lower the first
  // timestamp, which stays at 5 s.
  r.AbsBlock(1, {5 * kSecond, 3 * kSecond, 9 * kSecond}, {1, 2, 3});
  // Strings of 1, 300 and 0 characters put the timestamps at uneven distances, so the last one
  // cannot be found with a fixed stride.
  r.AbsStringBlock(2, {kT0 + 10, kT0 + 20, kT0 + 30}, {"a", std::string(300, 'x'), ""});
  r.AbsStringBlock(3, {kT0 + 7}, {"rest of the payload"}).AbsStringBlock(3, {kT0 + 4}, {""});
  // Payload shorter than one timestamp, and a block without samples.
  r.RawBlock(4, 0x88, TRecordingBuilder::LittleEndian(1, 4) + "1234567");
  r.AbsBlock(4, {}, {});
  // The count field promises more samples than the payload holds.
  test::TBlockOptions overcount;
  overcount.CountField = 5;
  r.AbsBlock(5, {kT0, kT0 + 1}, {1, 2}, overcount);
  const auto cache = Build(r);
  ExpectChannel(*cache, 0, {3, 5 * kSecond, 9 * kSecond});
  ExpectChannel(*cache, 1, {3, kT0 + 10, kT0 + 30});
  // The second block is earlier than the first, so the range widens downwards from 7 to 4 ns after
  // kT0.
  ExpectChannel(*cache, 2, {2, kT0 + 4, kT0 + 7});
  // The sample counts although its timestamp is one byte short of eight; the times then stay 0.
  ExpectChannel(*cache, 3, {1, 0, 0});
  // The count comes from the block's count field, 5, while the last timestamp is that of the
  // second sample, the last one the payload holds.
  ExpectChannel(*cache, 4, {5, kT0, kT0 + 1});
}

TEST_F(CacheBuilder, RelativeInfoAndEmptyChannelsStayOutOfTheRange) {
  TRecordingBuilder r(TVRKVersion::osvVRK4);
  r.AddChannel(1, "relative", "double", 2).AddChannel(2, "empty").AddChannel(3, "real", "uint8");
  r.SetChannelAttr(3, "physicalunit", "km/h");
  // Only the sample of the start block counts; the two relative ones add neither to the count nor
  // to the times.
  r.StartBlock(1, kT0, 10, {1}).RelBlock(1, {5, 5}, {1, 2});
  r.InfoBlock(0x03, "status").EmptyInfoBlock();
  r.AbsBlock(3, {kT0 + kSecond}, {7});
  const auto cache = Build(r, "rel.vrk");
  ExpectChannel(*cache, 0, {1, kT0, kT0});
  ExpectChannel(*cache, 1, {0, 0, 0});
  // Channel 2 has no samples and reports 0 for both times. Were it part of the range, the
  // recording would seem to begin at 0.
  EXPECT_EQ(cache->FirstTimestampNs(), kT0);
  EXPECT_EQ(cache->LastTimestampNs(), kT0 + kSecond);

  TRecordingBuilder onlyRelative;
  onlyRelative.AddChannel(1, "relative").RelBlock(1, {5}, {1});
  const auto none = Build(onlyRelative, "norel.vrk");
  ExpectChannel(*none, 0, {0, 0, 0});
  EXPECT_EQ(none->FirstTimestampNs(), 0);
  EXPECT_EQ(none->FirstTimestampUtc(), 0.0);
}

TEST_F(CacheBuilder, FillsSourceFieldsAndChannelDefinitions) {
  TRecordingBuilder r(TVRKVersion::osvVRK4);
  // Index 7 is declared before index 2, and the cache keeps that order, so "Vehicle.Speed" is at
  // position 0.
  r.AddChannel(7, "Vehicle.Speed", "float", 4).SetChannelAttr(7, "physicalunit", "km/h").AddChannel(2, "gear", "int32");
  r.AbsBlock(7, {kT0}, {1.0});
  // The extra dot checks that the stored name is the full file name, without the directory but
  // with everything up to the last extension.
  r.SaveTo(FDir / "sub.dir.vrk");
  SetLastWriteTimeLocal(FDir / "sub.dir.vrk", EncodeDateTime({2024, 3, 5, 14, 7, 9, 500}));
  const auto cache = BuildFile(FDir / "sub.dir.vrk");
  EXPECT_EQ(cache->SourceFile(), "sub.dir.vrk");
  EXPECT_EQ(cache->SourceSize(), static_cast<int64_t>(r.Bytes().size()));
  // The time was set as local time and comes back with the same digits, so no time zone shift may
  // creep in between.
  EXPECT_EQ(FormatIsoUtc(cache->SourceModified()), "2024-03-05T14:07:09.500Z");
  ASSERT_EQ(cache->Channels().size(), 2u);
  const TVRKCacheChannel& speed = cache->Channels()[0];
  EXPECT_EQ(speed.Index, 7);
  EXPECT_EQ(speed.Name, "Vehicle.Speed");
  EXPECT_EQ(speed.DataType, "float");
  EXPECT_EQ(speed.PhysicalUnit, "km/h");
  EXPECT_EQ(cache->Channels()[1].DataType, "int32");
  EXPECT_EQ(cache->Channels()[1].PhysicalUnit, "");
  EXPECT_EQ(CacheBuiltLine(),
            "Cache built: sub.dir.vrk  channels=2  2024-05-17T09:03:00.000Z .. 2024-05-17T09:03:00.000Z");
}

TEST_F(CacheBuilder, RecordingWithoutSamplesLogsEmptyRange) {
  TRecordingBuilder r;
  r.AddChannel(1, "a").AddChannel(2, "b");
  const auto cache = Build(r, "empty.vrk");
  EXPECT_EQ(cache->FirstTimestampNs(), 0);
  EXPECT_EQ(cache->LastTimestampNs(), 0);
  // Both ends of the range are empty text, which leaves the two spaces after the count directly
  // before " .. ".
  EXPECT_EQ(CacheBuiltLine(), "Cache built: empty.vrk  channels=2   .. ");
  EXPECT_TRUE(Lines(TVRKLogLevel::llWarning).empty());
}

TEST_F(CacheBuilder, TruncatedRecordingKeepsBlocksReadAndWarnsTwice) {
  TRecordingBuilder r;
  r.AddChannel(1, "speed").StartBlock(1, kT0, 10, {1, 2}).StartBlock(1, kT0 + kSecond, 10, {3, 4});
  const std::string bytes = r.Bytes();
  const size_t cutBlock = r.BlockOffsets()[1];
  // Three bytes less cut into the second block. It is dropped as a whole, so neither of its
  // samples counts, and the cache ends at the second sample of the first block, 100 ms after kT0.
  FDir.WriteFile("cut.vrk", bytes.substr(0, bytes.size() - 3));
  const auto cache = BuildFile(FDir / "cut.vrk");
  EXPECT_TRUE(cache->Truncated());
  ExpectChannel(*cache, 0, {2, kT0, kT0 + 100000000});
  const std::vector<std::string> expected = {
      "Truncated block at offset " + std::to_string(cutBlock) + " - stopping",
      "VRK source was truncated; cache saved with truncated=true"};
  EXPECT_EQ(Lines(TVRKLogLevel::llWarning), expected);
  // The builder's warning follows its summary line.
  size_t built = 0, warned = 0;
  // Both positions start at 0, so if neither line is found the check below compares 0 with 1 and
  // still fails.
  for (size_t i = 0; i < FLog.size(); ++i) {
    if (FLog[i].Text.rfind("Cache built: cut.vrk  channels=1  ", 0) == 0) built = i;
    if (FLog[i].Text == expected[1]) warned = i;
  }
  EXPECT_EQ(warned, built + 1);
}

TEST_F(CacheBuilder, UnknownChannelIndexStopsTheScan) {
  TRecordingBuilder r;
  r.AddChannel(1, "speed").AbsBlock(1, {kT0}, {1});
  r.AddChannel(9, "undeclared");
  r.AbsBlock(9, {kT0 + 5}, {2}).AbsBlock(1, {kT0 + 9}, {3});
  // Rewrite the meta block without channel 9 but keep its block.
  TRecordingBuilder meta;
  meta.AddChannel(1, "speed");
  const std::string bytes = r.Bytes();
  // The blocks refer to channels by index only, so they can be placed behind another recording's
  // meta block.
  const std::string blocks = bytes.substr(r.DataStart());
  FDir.WriteFile("unknown.vrk", meta.Bytes() + blocks);
  const auto cache = BuildFile(FDir / "unknown.vrk");
  ASSERT_EQ(cache->Channels().size(), 1u);
  // The last block belongs to the known channel 1 but lies behind the unknown one and is never
  // read; otherwise the count would be 2 and the end kT0 + 9.
  ExpectChannel(*cache, 0, {1, kT0, kT0});
  EXPECT_TRUE(cache->Truncated());
  const std::vector<std::string> warnings = Lines(TVRKLogLevel::llWarning);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Block references unknown channel index 9 - skipping");
  EXPECT_EQ(warnings[1].rfind("Truncated block at offset ", 0), 0u);
}

TEST_F(CacheBuilder, CompressedRecordingGivesTheSameSummary) {
  TRecordingBuilder r;
  r.AddChannel(1, "speed").AddChannel(2, "note", "string");
  r.StartBlock(1, kT0, 100, std::vector<double>(1000, 1.5)).ContinuedBlock(1, std::vector<double>(500, 2.5));
  r.AbsStringBlock(2, {kT0 + 3, kT0 + 8}, {"x", "y"});
  r.SaveTo(FDir / "plain.vrk");
  r.SaveGzipped(FDir / "packed.vrkz");
  const auto plain = BuildFile(FDir / "plain.vrk");
  const auto packed = BuildFile(FDir / "packed.vrkz");
  EXPECT_EQ(packed->SourceFile(), "packed.vrkz");
  // The source size is that of the compressed file on disk, not of the data inside it.
  EXPECT_EQ(packed->SourceSize(), FileSizeOrMinusOne(FDir / "packed.vrkz"));
  EXPECT_LT(packed->SourceSize(), plain->SourceSize());
  // 1500 samples at 100 Hz end 1499 steps after the anchor. The product is about 1.5 * 10^10, too
  // large for a 32-bit int, hence the int64_t.
  ExpectChannel(*packed, 0, {1500, kT0, kT0 + 1499 * int64_t{10000000}});
  ExpectChannel(*packed, 1, {2, kT0 + 3, kT0 + 8});
  EXPECT_EQ(packed->FirstTimestampNs(), plain->FirstTimestampNs());
  EXPECT_EQ(packed->LastTimestampNs(), plain->LastTimestampNs());
}

TEST_F(CacheBuilder, OpeningErrorsPropagate) {
  EXPECT_THROW(BuildFile(FDir / "missing.vrk"), EFileNotFound);
  FDir.WriteFile("text.vrk", "hello world\n");
  EXPECT_THROW(BuildFile(FDir / "text.vrk"), EVRKException);
  TRecordingBuilder r;
  test::TBlockOptions zeroLength;
  // A length of zero counts as a format error and not as truncation: the build throws, even though
  // a good block comes before it, instead of returning a partial cache.
  zeroLength.LengthField = 0;
  r.AddChannel(1, "speed").AbsBlock(1, {kT0}, {1}).RawBlock(1, 0x88, "", zeroLength);
  r.SaveTo(FDir / "zero.vrk");
  EXPECT_THROW(BuildFile(FDir / "zero.vrk"), EVRKFormatError);
}

TEST_F(CacheBuilder, EnsureCacheBuildsOnlyWhenNeeded) {
  TRecordingBuilder r;
  r.AddChannel(1, "speed").AbsBlock(1, {kT0}, {1});
  r.SaveTo(FDir / "run.vrk");
  // The cache lies beside the recording under the same name with the extension json.
  const std::filesystem::path sidecar = FDir / "run.json";
  TVRKMetaCacheBuilder builder;
  builder.SetOnLog([this](TVRKLogLevel ALevel, const std::string& AText) { FLog.push_back({ALevel, AText}); });

  builder.EnsureCache(FDir / "run.vrk", false);
  ASSERT_TRUE(FileExists(sidecar));
  EXPECT_TRUE(TVRKMetaCache::IsValid(FDir / "run.vrk"));

  // A valid sidecar stays untouched; the debug line appears only when enabled.
  FDir.WriteFile("run.json", test::ReadFileBytes(sidecar) + " ");
  for (bool debug : {false, true}) {
    // Cleared in each round so that the size below counts the lines of this call alone.
    FLog.clear();
    builder.SetDebugEnabled(debug);
    builder.EnsureCache(FDir / "run.vrk", false);
      EXPECT_EQ(FLog.size(), debug ? 1u : 0u);
  }
  EXPECT_EQ(Lines(TVRKLogLevel::llDebug), std::vector<std::string>{"Cache reused (still valid): run.vrk"});
  // The added space serves as a marker: it does not harm the JSON, but any rewrite of the file
  // would remove it.
  EXPECT_EQ(test::ReadFileBytes(sidecar).back(), ' ');

  // The second argument forces a rebuild although the sidecar is still valid, and the missing
  // marker shows that the file was written anew.
  builder.EnsureCache(FDir / "run.vrk", true);
  EXPECT_NE(test::ReadFileBytes(sidecar).back(), ' ');
}

}  // namespace
}  // namespace vrk
