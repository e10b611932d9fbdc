#include "merge/channel_merge.h"

#include <cstring>

#include <gtest/gtest.h>

#include "format/channel.h"

namespace vrk {
namespace {

// A value's bytes: the decimal text for a string channel, eight bytes for
// an int64 channel.
std::vector<uint8_t> Encode(TVRKDataType AType, int AValue) {
  if (AType == TVRKDataType::dtString) {
    const std::string text = std::to_string(AValue);
    return {text.begin(), text.end()};
  }
  std::vector<uint8_t> bytes(8);
  const int64_t wide = AValue;
  std::memcpy(bytes.data(), &wide, 8);
  return bytes;
}

// Samples first extend an ascending run (repeats of it are settled at
// once), then older and newer ones wait in a tail that Finish orders; both
// paths must give the same first-or-last rule.
TEST(ChannelMerge, RepeatedTimestampsKeepTheFirstOrLastValueInAscendingOrder) {
  const std::pair<int64_t, int> arrivals[] = {
      {10, 1}, {20, 2}, {30, 3}, {20, 22}, {5, 5}, {40, 4}, {5, 55}, {30, 33}, {40, 44},
  };
  struct TCase {
    TOverlapStrategy Strategy;
    std::vector<int> Values;  // at 5, 10, 20, 30, 40
  };
  const TCase cases[] = {
      {TOverlapStrategy::osSkip, {5, 1, 2, 3, 4}},
      {TOverlapStrategy::osOverwrite, {55, 1, 22, 33, 44}},
  };
  for (const TVRKDataType type : {TVRKDataType::dtString, TVRKDataType::dtInt64}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(DataTypeToStr(type) + (c.Strategy == TOverlapStrategy::osSkip ? " skip" : " overwrite"));
      TChannelMerge merge(std::make_unique<TVRKChannelDef>(0, "C", TVRKChannelType::ctScalar, type), c.Strategy);
      for (const auto& [stamp, value] : arrivals) merge.AddSample(stamp, Encode(type, value));
      const std::vector<TMergedSample> samples = merge.GetSortedSamples();
      ASSERT_EQ(samples.size(), 5u);
      const int64_t stamps[] = {5, 10, 20, 30, 40};
      for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].TimestampNs, stamps[i]);
        EXPECT_EQ(samples[i].Value, Encode(type, c.Values[i])) << "at " << stamps[i];
      }
    }
  }
}

TEST(ChannelMerge, OverlappingAscendingFilesStoreNoRepeats) {
  TChannelMerge merge(std::make_unique<TVRKChannelDef>(0, "C", TVRKChannelType::ctScalar, TVRKDataType::dtInt64),
                      TOverlapStrategy::osOverwrite);
  for (int file = 0; file < 3; ++file) {
    const TChannelMerge::TFixedSlots slots = merge.ReserveFixed(100);
    for (int i = 0; i < 100; ++i) {
      slots.Timestamps[i] = (file * 50 + i) * 10;
      const int64_t value = file;
      std::memcpy(slots.Values + i * 8, &value, 8);
    }
    merge.CommitFixed(100);
  }
  EXPECT_EQ(merge.ArrivalCount(), 200u);
  merge.Finish();
  ASSERT_EQ(merge.Count(), 200u);
  EXPECT_EQ(merge.TimestampAt(60), 600);
  int64_t value = 0;
  std::memcpy(&value, merge.ValueAt(60).data(), 8);
  EXPECT_EQ(value, 1);  // file 1 overwrote file 0 at 600
}

}  // namespace
}  // namespace vrk
