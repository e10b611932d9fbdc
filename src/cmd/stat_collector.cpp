#include "cmd/stat_collector.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>
#include <utility>

#include "data/channels.h"
#include "data/manager.h"

namespace vrk {
namespace {

// Values wait until this many are pending over all channels (2 MiB).
constexpr size_t kFlushThreshold = size_t{1} << 18;
// Vectors of lanes per group: of eight where 512-bit vectors are at hand,
// else of two.
constexpr int kWideVectors = 2;
constexpr int kBaseVectors = 2;

bool IsNumericType(TVRKDataType AType) {
  return static_cast<uint8_t>(AType) <= static_cast<uint8_t>(TVRKDataType::dtDouble);
}

// The values of one channel still to be added: the current piece and the
// pieces that follow it, in order.
struct TPiece {
  const double* Values;
  size_t Count;
};
struct TLane {
  TStatAccumulator* Accumulator = nullptr;
  const double* Values = nullptr;
  size_t Count = 0;
  const TPiece* NextPiece = nullptr;
  const TPiece* EndPiece = nullptr;

  // Moves on to the next non-empty piece; false when there is none.
  bool Advance() {
    while (Count == 0 && NextPiece != EndPiece) {
      Values = NextPiece->Values;
      Count = NextPiece->Count;
      ++NextPiece;
    }
    return Count > 0;
  }
};

// Adds ASteps values of each of ALanes accumulators, in lock step. The
// operations per lane are exactly those of TStatAccumulator::Add (the
// running count is a double, exact below 2^53), so the results are the same
// to the bit; running independent updates side by side lets their divisions
// overlap. The lanes are N vectors of W doubles; the kernels are inlined
// into entry points compiled for the processor's vector width.
template <int W>
struct TLaneVector;
template <>
struct TLaneVector<2> {
  typedef double TType __attribute__((vector_size(sizeof(double) * 2)));
  typedef double TUnaligned __attribute__((vector_size(sizeof(double) * 2), aligned(alignof(double))));
};
template <>
struct TLaneVector<8> {
  typedef double TType __attribute__((vector_size(sizeof(double) * 8)));
  typedef double TUnaligned __attribute__((vector_size(sizeof(double) * 8), aligned(alignof(double))));
};

// The values of W lanes at step AStep, one per lane.
template <typename TVec, size_t... I>
[[gnu::always_inline]] inline void Gather(TVec& AOut, const double* const* AValues, size_t AStep,
                                          std::index_sequence<I...>) {
  AOut = TVec{AValues[I][AStep]...};
}

// W steps of W lanes at once: row l holds lane l's values at steps AStep ..
// AStep + W - 1; transposed, vector j holds every lane's value at step
// AStep + j.
template <int W>
[[gnu::always_inline]] inline void LoadTransposed(typename TLaneVector<W>::TType* AOut, const double* const* AValues,
                                                  size_t AStep) {
  using TVec = typename TLaneVector<W>::TType;
  using TUnaligned = typename TLaneVector<W>::TUnaligned;
  TVec r[W];
  for (int l = 0; l < W; ++l) r[l] = *reinterpret_cast<const TUnaligned*>(AValues[l] + AStep);
  if constexpr (W == 2) {
    AOut[0] = __builtin_shufflevector(r[0], r[1], 0, 2);
    AOut[1] = __builtin_shufflevector(r[0], r[1], 1, 3);
  } else {
    static_assert(W == 8, "transposes of 2 or 8 lanes");
    TVec t[8], u[8];
    for (int p = 0; p < 8; p += 2) {
      t[p] = __builtin_shufflevector(r[p], r[p + 1], 0, 8, 2, 10, 4, 12, 6, 14);
      t[p + 1] = __builtin_shufflevector(r[p], r[p + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int p = 0; p < 8; p += 4) {
      u[p] = __builtin_shufflevector(t[p], t[p + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[p + 2] = __builtin_shufflevector(t[p], t[p + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      u[p + 1] = __builtin_shufflevector(t[p + 1], t[p + 3], 0, 1, 8, 9, 4, 5, 12, 13);
      u[p + 3] = __builtin_shufflevector(t[p + 1], t[p + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int c = 0; c < 4; ++c) {
      AOut[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
      AOut[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  }
}

// AValue = AIf where AMask, else unchanged (mask elements are all ones or
// zero).
template <typename TVec, typename TMask>
[[gnu::always_inline]] inline void Blend(const TMask& AMask, const TVec& AIf, TVec& AValue) {
  AValue = reinterpret_cast<TVec>((reinterpret_cast<TMask>(AIf) & AMask) | (reinterpret_cast<TMask>(AValue) & ~AMask));
}

template <int W, int N>
[[gnu::always_inline]] inline void AddLockStep(TLane* ALanes, size_t ASteps) {
  using TVec = typename TLaneVector<W>::TType;
  using TMask = decltype(TVec{} > TVec{});
  TVec mean[N], m2[N], low[N], high[N], count[N];
  const double* values[W * N];
  for (int v = 0; v < N; ++v) {
    for (int w = 0; w < W; ++w) {
      TLane& lane = ALanes[v * W + w];
      TStatAccumulator& acc = *lane.Accumulator;
      if (acc.Count == 0) {
        acc.Min = lane.Values[0];
        acc.Max = lane.Values[0];
      }
      mean[v][w] = acc.Mean;
      m2[v][w] = acc.M2;
      low[v][w] = acc.Min;
      high[v][w] = acc.Max;
      count[v][w] = static_cast<double>(acc.Count);
      values[v * W + w] = lane.Values;
    }
  }
  TVec one{};
  one += 1.0;
  // One update of vector AV of lanes with their values AX.
  const auto update = [&](int AV, const TVec& AX) {
    // Min = x where Min > x, Max = x where x > Max, as bit masks: NaNs
    // compare false and leave the old value, as in Add.
    const TMask lower = low[AV] > AX;
    const TMask higher = AX > high[AV];
    Blend(lower, AX, low[AV]);
    Blend(higher, AX, high[AV]);
    count[AV] += one;
    const TVec delta = AX - mean[AV];
    mean[AV] += delta / count[AV];
    m2[AV] += delta * (AX - mean[AV]);
  };
  // W steps at a time from transposed loads, then the rest one by one.
  const size_t blocked = ASteps - ASteps % W;
  for (size_t k = 0; k < blocked; k += W) {
    TVec x[N][W];
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) LoadTransposed<W>(x[v], values + v * W, k);
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) {
#pragma GCC unroll 8
      for (int v = 0; v < N; ++v) update(v, x[v][j]);
    }
  }
  for (size_t k = blocked; k < ASteps; ++k) {
#pragma GCC unroll 8
    for (int v = 0; v < N; ++v) {
      TVec x;
      Gather(x, values + v * W, k, std::make_index_sequence<W>{});
      update(v, x);
    }
  }
  for (int v = 0; v < N; ++v) {
    for (int w = 0; w < W; ++w) {
      TLane& lane = ALanes[v * W + w];
      TStatAccumulator& acc = *lane.Accumulator;
      acc.Mean = mean[v][w];
      acc.M2 = m2[v][w];
      acc.Min = low[v][w];
      acc.Max = high[v][w];
      acc.Count += static_cast<int64_t>(ASteps);
      lane.Values += ASteps;
      lane.Count -= ASteps;
    }
  }
}

// Runs the widest group of N vectors of W lanes (N halved down to 1, then
// W halved down to 2) that AActive lanes fill, for as long as all of its
// lanes have values; a single lane runs dry alone.
template <int W, int N>
[[gnu::always_inline]] inline void RunGroup(TLane* ALanes, size_t AActive) {
  constexpr size_t kLanes = static_cast<size_t>(W) * N;
  if (AActive >= kLanes) {
    size_t steps = ALanes[0].Count;
    for (size_t l = 1; l < kLanes; ++l) steps = std::min(steps, ALanes[l].Count);
    AddLockStep<W, N>(ALanes, steps);
  } else if constexpr (N > 1) {
    RunGroup<W, N / 2>(ALanes, AActive);
  } else if constexpr (W > 2) {
    RunGroup<2, W / 2>(ALanes, AActive);
  } else {
    for (size_t k = 0; k < ALanes[0].Count; ++k) ALanes[0].Accumulator->Add(ALanes[0].Values[k]);
    ALanes[0].Values += ALanes[0].Count;
    ALanes[0].Count = 0;
  }
}

// Adds every value of ALanes; lanes run in groups of up to L, and a lane
// that runs dry makes room for the next.
template <int W, int N>
[[gnu::always_inline]] inline void RunAllLanes(std::span<TLane> ALanes) {
  constexpr size_t L = static_cast<size_t>(W) * N;
  size_t next = 0;
  size_t active = 0;
  TLane group[L];
  while (true) {
    while (active < L && next < ALanes.size()) {
      group[active] = ALanes[next++];
      if (group[active].Advance()) ++active;
    }
    if (active == 0) break;
    RunGroup<W, N>(group, active);
    for (size_t l = 0; l < active;) {
      if (!group[l].Advance()) {
        group[l] = group[--active];
      } else {
        ++l;
      }
    }
  }
}

__attribute__((target("avx512f"))) void RunAllLanesWide(std::span<TLane> ALanes) {
  RunAllLanes<8, kWideVectors>(ALanes);
}

void RunAllLanesBase(std::span<TLane> ALanes) { RunAllLanes<2, kBaseVectors>(ALanes); }

// Whether ANs lies in the interval; a bound of 0 or less is open.
bool Inside(int64_t ANs, int64_t AStartNs, int64_t AEndNs) {
  return (AStartNs <= 0 || ANs >= AStartNs) && (AEndNs <= 0 || ANs <= AEndNs);
}

}  // namespace

double TStatAccumulator::StdDev() const {
  return Count >= 2 ? std::sqrt(M2 / static_cast<double>(Count - 1)) : 0.0;
}

TStatCollector::TStatCollector(int64_t AStartNs, int64_t AEndNs, bool AWideLanes)
    : FStartNs(AStartNs), FEndNs(AEndNs), FWideLanes(AWideLanes && WideLanesAvailable()) {}

bool TStatCollector::WideLanesAvailable() {
  static const bool available = __builtin_cpu_supports("avx512f");
  return available;
}

size_t TStatCollector::SlotOf(const TVRKDataChannel& AChannel) {
  const auto [slot, added] = FChannelSlots.try_emplace(&AChannel, FSlots.size());
  if (added) FSlots.emplace_back();
  return slot->second;
}

void TStatCollector::AddHeld(const TVRKDataChannel& AChannel) {
  if (!IsNumericType(AChannel.OriginalDataType())) return;
  const size_t slot = SlotOf(AChannel);
  const int32_t first = AChannel.FirstHeldIndex();
  const bool limited = FStartNs > 0 || FEndNs > 0;
  const size_t before = FPending.size();
  AChannel.VisitValues([&](auto AValues) {
    using TElement = std::remove_cv_t<typename decltype(AValues)::element_type>;
    if constexpr (TVRKValueTraits<TElement>::kHasNumber) {
      if (!limited) {
        FPending.resize(before + AValues.size());
        double* out = FPending.data() + before;
        for (size_t k = 0; k < AValues.size(); ++k) out[k] = ValueToDouble(AValues[k]);
        return;
      }
      ForEachHeldTimestamp(AChannel, [&](int32_t AIndex, int64_t ATimestampNs) {
        if (Inside(ATimestampNs, FStartNs, FEndNs)) {
          FPending.push_back(ValueToDouble(AValues[static_cast<size_t>(AIndex - first)]));
        }
      });
    }
  });
  if (FPending.size() > before) FRuns.push_back(TPendingRun{slot, before, FPending.size() - before});
  if (FPending.size() + FKeptCount >= kFlushThreshold) Flush();
}

bool TStatCollector::TakeHeld(TVRKDataChannel& AChannel) {
  const bool inPlace = FStartNs <= 0 && FEndNs <= 0 && IsNumericType(AChannel.OriginalDataType()) &&
                       AChannel.ValueKind() == TVRKValueKind::vkDouble;
  if (!inPlace) {
    AddHeld(AChannel);
    return true;
  }
  TSlot& slot = FSlots[SlotOf(AChannel)];
  if (slot.Kept == nullptr) {
    slot.Kept = &AChannel;
    slot.Seen = AChannel.FirstHeldIndex();
    FKeptSlots.push_back(static_cast<size_t>(&slot - FSlots.data()));
  }
  FKeptCount += static_cast<size_t>(AChannel.SampleCount() - slot.Seen);
  slot.Seen = AChannel.SampleCount();
  if (FPending.size() + FKeptCount >= kFlushThreshold) Flush();
  return false;
}

void TStatCollector::Flush() {
  // The pieces of each channel side by side, in arrival order; one lane per
  // channel. A channel's values either wait in FPending or in place.
  std::stable_sort(FRuns.begin(), FRuns.end(),
                   [](const TPendingRun& A, const TPendingRun& B) { return A.Slot < B.Slot; });
  std::vector<TPiece> pieces;
  pieces.reserve(FRuns.size() + FKeptSlots.size());
  std::vector<TLane> lanes;
  for (size_t i = 0; i < FRuns.size();) {
    const size_t start = pieces.size();
    size_t j = i;
    for (; j < FRuns.size() && FRuns[j].Slot == FRuns[i].Slot; ++j) {
      pieces.push_back(TPiece{FPending.data() + FRuns[j].Offset, FRuns[j].Count});
    }
    lanes.push_back(TLane{&FSlots[FRuns[i].Slot].Accumulator, nullptr, 0, nullptr, nullptr});
    lanes.back().NextPiece = pieces.data() + start;
    lanes.back().EndPiece = pieces.data() + pieces.size();
    i = j;
  }
  for (const size_t index : FKeptSlots) {
    TSlot& slot = FSlots[index];
    const std::span<const double> values = slot.Kept->ValuesAs<double>()->Values();
    pieces.push_back(TPiece{values.data(), values.size()});
    lanes.push_back(TLane{&slot.Accumulator, nullptr, 0, &pieces.back(), &pieces.back() + 1});
  }
  if (FWideLanes) {
    RunAllLanesWide(lanes);
  } else {
    RunAllLanesBase(lanes);
  }
  for (const size_t index : FKeptSlots) {
    FSlots[index].Kept->ReleaseHeldSamples();
    FSlots[index].Kept = nullptr;
  }
  FKeptSlots.clear();
  FKeptCount = 0;
  FPending.clear();
  FRuns.clear();
}

std::vector<TChannelStat> TStatCollector::Rows(const TVRKDataManager& AManager) {
  Flush();
  std::vector<TChannelStat> stats;
  for (const auto& channel : AManager.Channels()) {
    TChannelStat stat;
    stat.Name = channel->Name();
    stat.PhysicalUnit = channel->PhysicalUnit();
    stat.DataType = channel->OriginalDataType();
    stat.IsNumeric = IsNumericType(stat.DataType);
    stat.PrecisionLossRisk = stat.DataType == TVRKDataType::dtInt64 || stat.DataType == TVRKDataType::dtUInt64;
    if (stat.IsNumeric && channel->SampleCount() > 0) {
      const auto slot = FChannelSlots.find(channel.get());
      const TStatAccumulator accumulator =
          slot != FChannelSlots.end() ? FSlots[slot->second].Accumulator : TStatAccumulator{};
      stat.SampleCount = accumulator.Count;
      stat.Min = accumulator.Min;
      stat.Max = accumulator.Max;
      stat.Mean = accumulator.Mean;
      stat.StdDev = accumulator.StdDev();
    } else {
      stat.SampleCount = channel->SampleCount();
    }
    stats.push_back(std::move(stat));
  }
  return stats;
}

std::vector<TChannelStat> ComputeStats(const TVRKDataManager& AManager, int64_t AStartNs, int64_t AEndNs) {
  TStatCollector collector(AStartNs, AEndNs);
  for (const auto& channel : AManager.Channels()) collector.AddHeld(*channel);
  return collector.Rows(AManager);
}

}  // namespace vrk
