#pragma once

// Per-channel statistics (count, minimum, maximum, mean, sample standard
// deviation) of a recording's numeric samples inside a time interval,
// gathered either from a loaded data manager or block by block while a
// recording streams past (TVRKDataManager::StreamFromFile), with the same
// results to the last bit.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/types.h"

namespace vrk {

class TVRKDataChannel;
class TVRKDataManager;

// One result row per loaded channel.
struct TChannelStat {
  std::string Name;
  TVRKDataType DataType = TVRKDataType::dtDouble;
  std::string PhysicalUnit;
  // Numeric channels: samples inside the interval; others: all samples.
  int64_t SampleCount = 0;
  // Statistics of the samples inside the interval; 0 when not computed.
  double Min = 0;
  double Max = 0;
  double Mean = 0;
  double StdDev = 0;
  // dtBool to dtDouble.
  bool IsNumeric = false;
  // dtInt64 or dtUInt64: values pass through double.
  bool PrecisionLossRisk = false;
};

// Running statistics by Welford's update: one pass, no sample buffer.
struct TStatAccumulator {
  int64_t Count = 0;
  double Mean = 0;
  double M2 = 0;  // sum of squared deviations from the mean
  double Min = 0;
  double Max = 0;

  void Add(double AValue) {
    if (Count == 0) {
      Min = AValue;
      Max = AValue;
    } else {
      if (Min > AValue) Min = AValue;
      if (AValue > Max) Max = AValue;
    }
    ++Count;
    const double delta = AValue - Mean;
    Mean += delta / static_cast<double>(Count);
    M2 += delta * (AValue - Mean);
  }
  // Sample standard deviation (divisor Count - 1); 0 below two samples.
  double StdDev() const;
};

// Collects the statistics of the numeric channels. Values wait in one
// bounded buffer and are then added several channels at a time: each
// channel's values still go through its own accumulator one by one and in
// order, but the updates of different channels overlap in the processor.
class TStatCollector {
 public:
  // Samples count when AStartNs <= t <= AEndNs; a bound of 0 or less is open.
  // AWideLanes runs the channels in groups sized for 512-bit vectors (only
  // where the processor has them).
  TStatCollector(int64_t AStartNs, int64_t AEndNs, bool AWideLanes = WideLanesAvailable());

  // Whether the processor has 512-bit vectors.
  static bool WideLanesAvailable();

  // Takes the values of AChannel's held samples (FirstHeldIndex() ..
  // SampleCount() - 1) that lie inside the interval; nothing for a channel
  // that is not numeric.
  void AddHeld(const TVRKDataChannel& AChannel);
  // The same for a channel whose samples stream past: returns true when done
  // with its held samples, false when it reads them in place later (no
  // interval, values held as doubles) and keeps them held until then; it
  // releases them itself.
  bool TakeHeld(TVRKDataChannel& AChannel);
  // One row per channel of AManager, in its order, with what was added.
  std::vector<TChannelStat> Rows(const TVRKDataManager& AManager);

 private:
  struct TSlot {
    TStatAccumulator Accumulator;
    // The channel whose held values wait in place, or null.
    TVRKDataChannel* Kept = nullptr;
    // Sample count of the kept channel when last seen.
    int32_t Seen = 0;
  };
  // Values of one channel waiting in FPending, in arrival order.
  struct TPendingRun {
    size_t Slot;
    size_t Offset;
    size_t Count;
  };
  size_t SlotOf(const TVRKDataChannel& AChannel);
  void Flush();

  int64_t FStartNs;
  int64_t FEndNs;
  bool FWideLanes;
  std::unordered_map<const TVRKDataChannel*, size_t> FChannelSlots;
  std::vector<TSlot> FSlots;
  std::vector<size_t> FKeptSlots;
  size_t FKeptCount = 0;
  std::vector<double> FPending;
  std::vector<TPendingRun> FRuns;
};

// One row per channel of the loaded AManager, in its order. Numeric channels
// count the samples with AStartNs <= t <= AEndNs; a bound of 0 or less is
// open.
std::vector<TChannelStat> ComputeStats(const TVRKDataManager& AManager, int64_t AStartNs, int64_t AEndNs);

}  // namespace vrk
