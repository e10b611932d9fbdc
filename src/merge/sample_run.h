#pragma once

// Sorted runs of one channel's merged samples and their k-way merge. A run
// holds ascending timestamps, each once; runs are numbered in the order
// their samples arrived, so the strategy for a repeated timestamp picks
// among runs just as it picks among arrivals.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "merge/channel_merge.h"

namespace vrk {

// A cursor over one run.
class ISampleRun {
 public:
  virtual ~ISampleRun() = default;
  virtual bool AtEnd() const = 0;
  // The current sample (not at the end); the value stays valid until Next.
  virtual int64_t Timestamp() const = 0;
  virtual std::string_view Value() const = 0;
  virtual void Next() = 0;
};

// The kept samples of a finished channel merge as a run.
class TChannelMergeRun : public ISampleRun {
 public:
  explicit TChannelMergeRun(const TChannelMerge& AMerge) : FMerge(AMerge) {}
  bool AtEnd() const override { return FIndex >= FMerge.Count(); }
  int64_t Timestamp() const override { return FMerge.TimestampAt(FIndex); }
  std::string_view Value() const override { return FMerge.ValueAt(FIndex); }
  void Next() override { ++FIndex; }

 private:
  const TChannelMerge& FMerge;
  uint64_t FIndex = 0;
};

using TSampleSink = std::function<void(int64_t ATimestampNs, std::string_view AValue)>;

// Hands ASink every timestamp of the runs once, in ascending order, with
// the value of the earliest run that holds it (osSkip) or of the latest
// (osOverwrite).
void MergeRuns(std::span<ISampleRun* const> ARuns, TOverlapStrategy AStrategy, const TSampleSink& ASink);

}  // namespace vrk
