#include "merge/channel_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "format/channel.h"
#include "format/types.h"

namespace vrk {

TByteColumn::~TByteColumn() { std::free(FData); }

void TByteColumn::Reserve(size_t ACapacity) {
  if (ACapacity <= FCapacity) return;
  void* block = std::realloc(FData, ACapacity);
  if (block == nullptr) throw std::bad_alloc();
  FData = static_cast<uint8_t*>(block);
  FCapacity = ACapacity;
}

uint8_t* TByteColumn::Grow(size_t ACount) {
  if (FSize + ACount > FCapacity) Reserve(std::max({FSize + ACount, FCapacity * 2, size_t{4096}}));
  uint8_t* at = FData + FSize;
  FSize += ACount;
  return at;
}

void TByteColumn::Release() {
  std::free(FData);
  FData = nullptr;
  FSize = 0;
  FCapacity = 0;
}

TChannelMerge::TChannelMerge(std::unique_ptr<TVRKChannelDef> ADef)
    : FName(ADef->Name()),
      FDef(std::move(ADef)),
      FDefPtr(FDef.get()),
      FWidth(IsVariableLengthType(FDefPtr->DataType()) ? 0 : static_cast<size_t>(DataTypeSize(FDefPtr->DataType()))) {}

TChannelMerge::~TChannelMerge() = default;

std::unique_ptr<TVRKChannelDef> TChannelMerge::TakeDef() { return std::move(FDef); }

void TChannelMerge::Reserve(size_t ACount) {
  FStamps.Reserve(FStamps.size() + ACount * sizeof(int64_t));
  if (FWidth > 0) {
    FValues.Reserve(FValues.size() + ACount * FWidth);
  } else {
    FOffsets.reserve(FOffsets.size() + ACount);
  }
}

void TChannelMerge::NoteTimestamp(int64_t ATimestampNs) {
  if (ArrivalCount() > 0 && ATimestampNs <= FLastStamp) FAscending = false;
  FLastStamp = ATimestampNs;
}

uint8_t* TChannelMerge::AppendFixed(int64_t ATimestampNs) {
  NoteTimestamp(ATimestampNs);
  std::memcpy(FStamps.Grow(sizeof(int64_t)), &ATimestampNs, sizeof(int64_t));
  return FValues.Grow(FWidth);
}

TChannelMerge::TFixedSlots TChannelMerge::ReserveFixed(size_t ACount) {
  FStamps.Reserve(FStamps.size() + ACount * sizeof(int64_t));
  FValues.Reserve(FValues.size() + ACount * FWidth);
  return {reinterpret_cast<int64_t*>(FStamps.End()), FValues.End()};
}

void TChannelMerge::CommitFixed(size_t ACount) {
  const int64_t* added = reinterpret_cast<const int64_t*>(FStamps.End());
  bool seen = ArrivalCount() > 0;
  for (size_t i = 0; i < ACount && FAscending; ++i) {
    if (seen && added[i] <= FLastStamp) FAscending = false;
    seen = true;
    FLastStamp = added[i];
  }
  if (ACount > 0) FLastStamp = added[ACount - 1];
  FStamps.Advance(ACount * sizeof(int64_t));
  FValues.Advance(ACount * FWidth);
}

void TChannelMerge::AddSample(int64_t ATimestampNs, std::span<const uint8_t> AValue) {
  if (FWidth > 0) {
    uint8_t* target = AppendFixed(ATimestampNs);
    std::memcpy(target, AValue.data(), std::min(AValue.size(), FWidth));
    return;
  }
  NoteTimestamp(ATimestampNs);
  std::memcpy(FStamps.Grow(sizeof(int64_t)), &ATimestampNs, sizeof(int64_t));
  FOffsets.push_back(FValues.size());
  if (!AValue.empty()) std::memcpy(FValues.Grow(AValue.size()), AValue.data(), AValue.size());
}

std::string_view TChannelMerge::ValueAt(uint64_t AIndex) const {
  const size_t arrival = Arrival(AIndex);
  const char* base = reinterpret_cast<const char*>(FValues.data());
  if (FWidth > 0) return {base + arrival * FWidth, FWidth};
  const uint64_t begin = FOffsets[arrival];
  const uint64_t end = arrival + 1 < FOffsets.size() ? FOffsets[arrival + 1] : FValues.size();
  return {base + begin, static_cast<size_t>(end - begin)};
}

void TChannelMerge::Finish(TOverlapStrategy AStrategy) {
  if (FFinished) return;
  FFinished = true;
  const size_t count = ArrivalCount();
  if (FAscending) {
    FKeptCount = count;
    return;
  }
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw EVRKFormatError("Channel \"" + FName + "\": too many samples for one data block");
  }
  // Arrival numbers sorted by timestamp; the stable sort keeps arrivals at
  // one timestamp in arrival order, so the first of a run arrived first.
  FIdentityOrder = false;
  FOrder.reserve(count);
  for (size_t i = 0; i < count; ++i) FOrder.push_back(static_cast<uint32_t>(i));
  const int64_t* stamps = Stamps();
  std::stable_sort(FOrder.begin(), FOrder.end(),
                   [stamps](uint32_t A, uint32_t B) { return stamps[A] < stamps[B]; });
  // Keep one arrival per run of equal timestamps.
  size_t kept = 0;
  for (size_t i = 0; i < count;) {
    size_t runEnd = i + 1;
    while (runEnd < count && stamps[FOrder[runEnd]] == stamps[FOrder[i]]) ++runEnd;
    FOrder[kept++] = AStrategy == TOverlapStrategy::osSkip ? FOrder[i] : FOrder[runEnd - 1];
    i = runEnd;
  }
  FKeptCount = kept;
}

std::vector<TMergedSample> TChannelMerge::GetSortedSamples(TOverlapStrategy AStrategy) {
  Finish(AStrategy);
  std::vector<TMergedSample> result(FKeptCount);
  for (uint64_t i = 0; i < FKeptCount; ++i) {
    const std::string_view value = ValueAt(i);
    result[i].TimestampNs = TimestampAt(i);
    result[i].Value.assign(value.begin(), value.end());
  }
  return result;
}

void TChannelMerge::ReleaseSamples() {
  FStamps.Release();
  FValues.Release();
  FOffsets = {};
  FOrder = {};
  FKeptCount = 0;
  FIdentityOrder = true;
}

}  // namespace vrk
