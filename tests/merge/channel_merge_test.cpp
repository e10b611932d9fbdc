#include "merge/channel_merge.h"

#include <gtest/gtest.h>

#include "format/channel.h"

namespace vrk {
namespace {

std::span<const uint8_t> Bytes(const std::string& AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

TEST(ChannelMerge, UnorderedArrivalsComeOutAscendingWithOneValuePerTimestamp) {
  struct TCase {
    TOverlapStrategy Strategy;
    std::vector<std::string> Values;
  };
  const TCase cases[] = {
      {TOverlapStrategy::osSkip, {"first-10", "", "first-30"}},
      {TOverlapStrategy::osOverwrite, {"last-10", "twenty", "last-30"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Strategy));
    TChannelMerge merge(std::make_unique<TVRKChannelDef>(0, "Note", TVRKChannelType::ctScalar, TVRKDataType::dtString));
    const std::pair<int64_t, std::string> arrivals[] = {
        {30, "first-30"}, {10, "first-10"}, {20, ""}, {10, "mid-10"}, {30, "last-30"}, {10, "last-10"}, {20, "twenty"},
    };
    for (const auto& [stamp, text] : arrivals) merge.AddSample(stamp, Bytes(text));
    const std::vector<TMergedSample> samples = merge.GetSortedSamples(c.Strategy);
    ASSERT_EQ(samples.size(), 3u);
    for (size_t i = 0; i < samples.size(); ++i) {
      EXPECT_EQ(samples[i].TimestampNs, static_cast<int64_t>(10 * (i + 1)));
      EXPECT_EQ(std::string(samples[i].Value.begin(), samples[i].Value.end()), c.Values[i]);
    }
  }
}

}  // namespace
}  // namespace vrk
