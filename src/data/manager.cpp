/*
 * Turns a recorded stream into typed in-memory channels and answers lookups on them. A load clears
 * the manager, lets the reader parse the header, copies each included definition, builds one
 * channel on each copy and indexes them, then routes every block through ProcessBlock to a decoder
 * that appends samples. The same loop serves streaming: while the two event pointers are set, held
 * samples are handed to the receiver and released as blocks arrive. Channels point at definitions
 * the manager owns, so the two lists run in parallel and channels are dropped first.
 */
#include "data/manager.h"

#include <cmath>
#include <span>

#include <fmt/format.h>

#include "base/utf8_path.h"
#include "base/wrapping.h"
#include "format/block_read_ahead.h"
#include "format/byte_reader.h"
#include "format/channel.h"
#include "format/file.h"
#include "format/stream.h"

namespace vrk {
namespace {

// Nanoseconds between samples: from the definition's sample rate when there
// is one, else its time increment. A definition without either (a channel
// whose rate is only in its start blocks) takes the period of the latest
// start block, so its samples lie where the cache builder puts them.
int64_t IncrementOf(const TVRKChannelDef& ADef, int64_t AStartBlockPeriod) {
  if (const int64_t period = SamplePeriodNs(ADef.SampleRate()); period > 0) return period;
  return ADef.TimeIncrement() != 0 ? ADef.TimeIncrement() : AStartBlockPeriod;
}

// Decoding of the three sample-carrying payload layouts into one channel.
// Every stop rule ends the block quietly: payloads shorter than their
// declared count give the samples that fit.
class TBlockDecoder {
 public:
  // Keeps references to the channel and the block, so a decoder must not outlive either;
  // ProcessBlock makes a new one per block.
  TBlockDecoder(TVRKDataChannel& AChannel, const TVRKChannelDef& ADef, const TVRKDataBlock& ABlock,
                int64_t AIncrement)
      : FChannel(AChannel),
        FBlock(ABlock),
        FValueSize(static_cast<size_t>(DataTypeSize(ADef.DataType()))),
        FVariableLength(IsVariableLengthType(ADef.DataType())),
        FIncrement(AIncrement) {}

  int64_t Increment() const { return FIncrement; }

  // Values back to back, each on the grid from AFirst.
  void Equidistant(int64_t AFirst) {
    // A value size of 0 has no fixed layout to step through, and FittingCount would divide by it.
    if (FValueSize == 0) return;
    TByteReader reader(FBlock.RawPayload);
    // With 4-byte values, a declared count of 5 and a 10-byte payload, 10 / 4 leaves 2 whole
    // values; the 2 trailing bytes are ignored.
    const size_t count = FittingCount(FValueSize);
    std::span<const uint8_t> values;
    if (count > 0 && reader.ReadBytes(count * FValueSize, values)) {
      FChannel.AddRawSampleGrid(AFirst, FIncrement, values.data(), FValueSize, FValueSize, count);
    }
  }

  // u32 delta + value records, timed from the channel's last sample.
  void Relative() {
    if (FValueSize == 0) return;
    TByteReader reader(FBlock.RawPayload);
    // Each delta counts from the record before it, not from the start of the block: after a last
    // sample at 1000, deltas 10 and 20 give 1010 and 1030.
    int64_t running = FChannel.EndTimestampNs();
    uint32_t delta = 0;
    std::span<const uint8_t> value;
    for (uint64_t k = 0; k < FBlock.SampleCount; ++k) {
      // A record counts only when both parts are there; a delta whose value is cut off adds no
      // sample.
      if (!reader.ReadU32(delta) || !reader.ReadBytes(FValueSize, value)) return;
      running = WrapMulAdd(running, 1, delta);
      FChannel.AddRawSample(running, value);
    }
  }

  // i64 timestamp + value records. Fixed-size values are decoded a block
  // at a time. Variable-length values carry a u32 length in multi-sample
  // blocks and take the rest of a single-sample block, and end with one
  // terminator byte that is not part of the value.
  void Timestamped() {
    TByteReader reader(FBlock.RawPayload);
    if (!FVariableLength) {
      // The 8 is the timestamp in front of each value: 4-byte values make 12-byte records, so a
      // 30-byte payload holds 2.
      const size_t count = FittingCount(8 + FValueSize);
      std::span<const uint8_t> records;
      if (count > 0 && reader.ReadBytes(count * (8 + FValueSize), records)) {
        FChannel.AddRawTimestampedRecords(records.data(), FValueSize, count);
      }
      return;
    }
    const bool multi = FBlock.SampleCount > 1;
    int64_t timestamp = 0;
    std::span<const uint8_t> value;
    for (uint64_t k = 0; k < FBlock.SampleCount; ++k) {
      if (!reader.ReadI64(timestamp)) return;
      // Taken after the timestamp is consumed, so for a single-sample block this is exactly the
      // value plus its terminator.
      size_t length = reader.Remaining();
      if (multi) {
        uint32_t declared = 0;
        if (!reader.ReadU32(declared)) return;
        length = declared;
      }
      // At least the terminator must be present, otherwise length - 1 would wrap around. A
      // declared length of 6 yields a 5-byte value, and 1 yields an empty one; 0 ends the block,
      // along with any records after it.
      if (length < 1 || !reader.ReadBytes(length, value)) return;
      FChannel.AddRawSample(timestamp, value.first(length - 1));
    }
  }

 private:
  // Records of ARecordSize bytes that the payload holds whole, at most the
  // declared sample count.
  size_t FittingCount(size_t ARecordSize) const {
    const size_t whole = FBlock.RawPayload.size() / ARecordSize;
    return FBlock.SampleCount < whole ? FBlock.SampleCount : whole;
  }

  TVRKDataChannel& FChannel;
  const TVRKDataBlock& FBlock;
  size_t FValueSize;
  bool FVariableLength;
  int64_t FIncrement;
};

}  // namespace

// Used both by a load and by Assign, so a field added to the definition has to be copied here too
// or it is lost in both.
std::unique_ptr<TVRKChannelDef> CopyChannelDef(const TVRKChannelDef& ADef) {
  auto copy = std::make_unique<TVRKChannelDef>(ADef.Index(), ADef.Name(), ADef.ChannelType(), ADef.DataType());
  copy->SetDisplayName(ADef.DisplayName());
  copy->SetReference(ADef.Reference());
  copy->SetComment(ADef.Comment());
  copy->SetDataIdentifier(ADef.DataIdentifier());
  copy->SetTimeIncrement(ADef.TimeIncrement());
  copy->SetStartTimestampNs(ADef.StartTimestampNs());
  copy->SetLengthFieldSize(ADef.LengthFieldSize());
  copy->SetSampleRate(ADef.SampleRate());
  copy->SetPhysicalUnit(ADef.PhysicalUnit());
  copy->SetPhysicalDimension(ADef.PhysicalDimension());
  copy->SetMimeType(ADef.MimeType());
  copy->SetSpectrumType(ADef.SpectrumType());
  return copy;
}

TVRKDataManager::TVRKDataManager() = default;

TVRKDataManager::TVRKDataManager(const TVRKDataManager* ASource) {
  if (ASource != nullptr) Assign(*ASource);
}

TVRKDataManager::~TVRKDataManager() {
  // Channels hold plain pointers to the definitions, so they must be gone before what they point
  // at.
  FChannels.clear();
  FOwnedChannelDefs.clear();
}

void TVRKDataManager::LoadFromFile(const std::string& AFileName) {
  FLog.LogFmt(TVRKLogLevel::llInfo, "Loading VRK file: {}", AFileName);
  const std::unique_ptr<TFileStream> stream = TFileStream::OpenRead(PathFromUtf8(AFileName));
  LoadFromStream(*stream);
  // Set only after the load, because LoadFromStream clears both fields at its start. When the load
  // throws, they stay empty.
  FSourceFileName = AFileName;
  FSourceFileSize = stream->Size();
}

template <typename TLoad>
void TVRKDataManager::Streaming(const std::function<void()>& AOnChannels, const THeldSamplesEvent& AOnSamples,
                                TLoad&& ALoad) {
  // The destructor also runs when ALoad throws, so the manager never keeps pointers to the
  // caller's functions, and a later plain load does not act as a streaming one.
  struct TReset {
    TVRKDataManager& Owner;
    ~TReset() {
      Owner.FOnChannels = nullptr;
      Owner.FOnHeldSamples = nullptr;
    }
  } reset{*this};
  FOnChannels = &AOnChannels;
  FOnHeldSamples = &AOnSamples;
  ALoad();
}

void TVRKDataManager::StreamFromFile(const std::string& AFileName, const std::function<void()>& AOnChannels,
                                     const THeldSamplesEvent& AOnSamples) {
  Streaming(AOnChannels, AOnSamples, [&] { LoadFromFile(AFileName); });
}

void TVRKDataManager::StreamFromStream(TByteStream& AStream, const std::function<void()>& AOnChannels,
                                       const THeldSamplesEvent& AOnSamples) {
  Streaming(AOnChannels, AOnSamples, [&] { LoadFromStream(AStream); });
}

void TVRKDataManager::HandOver(TVRKDataChannel& AChannel) const {
  // Nothing is held when the first held index has caught up with the total: 500 samples with first
  // held index 500 means none, with 480 it means 20 to hand over.
  if (AChannel.SampleCount() == AChannel.FirstHeldIndex()) return;
  // An empty receiver counts as done, so the samples are dropped and memory stays bounded.
  if (!*FOnHeldSamples || (*FOnHeldSamples)(AChannel)) AChannel.ReleaseHeldSamples();
}

void TVRKDataManager::LoadFromStream(TByteStream& AStream) {
  // The reader's messages pass through unchanged; a truncation warning is
  // remembered for the summary warning at the end.
  const TVRKLogEvent userOnLog = FLog.OnLog();
  bool truncationSeen = false;
  auto handler = [&userOnLog, &truncationSeen](TVRKLogLevel ALevel, const std::string& AText) {
    // Relies on the word "Truncated" in the reader's warning text; rewording that message would
    // silence the summary warning below.
    if (ALevel == TVRKLogLevel::llWarning && AText.find("Truncated") != std::string::npos) truncationSeen = true;
    if (userOnLog) userOnLog(ALevel, AText);
  };

  // Runs before the stream is opened, so a failing load leaves the manager without its previous
  // contents.
  Clear();
  TVRKFile reader;
  reader.SetDebugEnabled(DebugEnabled());
  reader.SetChannelFilter(FChannelFilter);
  reader.SetOnLog(handler);
  reader.OpenForRead(AStream);

  FVersion = reader.Version();
  const TVRKFileMetadata& meta = reader.Metadata();
  FCreatedUtc = meta.CreatedUtc;
  FCreator = meta.Creator;
  FTag = meta.Tag;
  FReason = meta.Reason;
  FLatitude = meta.Latitude;
  FLongitude = meta.Longitude;
  FAltitude = meta.Altitude;

  for (const auto& def : reader.Channels()) {
    if (!reader.IsChannelIncluded(def->Index())) continue;
    // The reader lives only as long as this function, so channels need definitions of the
    // manager's own. Each sits in its own allocation, so its address holds while the list grows.
    FOwnedChannelDefs.push_back(CopyChannelDef(*def));
    FChannels.push_back(CreateDataChannel(FOwnedChannelDefs.back().get()));
  }
  // Must precede the block loop, as ProcessBlock finds channels through these tables and indexes
  // FStartBlockPeriods by the same position.
  IndexChannels();
  FStartBlockPeriods.assign(FChannels.size(), 0);

  if (FOnChannels != nullptr && *FOnChannels) (*FOnChannels)();

  int64_t blockCount = 0;
  TBlockReadAhead blocks(reader);
  while (const TVRKDataBlock* block = blocks.Next()) {
    // Counts every block delivered, including info blocks and blocks without a channel here.
    ++blockCount;
    TVRKDataChannel* channel = ProcessBlock(*block);
    // Samples whose timestamps may still move stay held until a later block settles them, unless
    // early hand-over was asked for.
    if (FOnHeldSamples != nullptr && channel != nullptr && (FEarlyHandOver || channel->TimestampsSettled())) {
      HandOver(*channel);
    }
  }
  // No further block can change a timestamp now, so whatever is still held goes out, in channel
  // order.
  if (FOnHeldSamples != nullptr) {
    for (const auto& channel : FChannels) HandOver(*channel);
  }

  FLog.LogFmt(TVRKLogLevel::llInfo, "Loaded {} channels", FChannels.size());
  LogSummary();
  if (truncationSeen) {
    FLog.LogFmt(TVRKLogLevel::llWarning, "Truncated or partial file - {} complete blocks read", blockCount);
  }
}

// Picks the channel, updates its start-block period, then decodes by block type. An info block, or
// one whose index matches no channel, is skipped.
TVRKDataChannel* TVRKDataManager::ProcessBlock(const TVRKDataBlock& ABlock) {
  if (ABlock.IsInfoBlock) return nullptr;
  const size_t position = PositionOfIndex(ABlock.ChannelIndex);
  if (position >= FChannels.size()) return nullptr;
  TVRKDataChannel* channel = FChannels[position].get();
  // Null for channels of other kinds, which then take the samples without any segment bookkeeping.
  auto* grid = dynamic_cast<TVRKEquidistantDataChannel*>(channel);
  const auto declared = static_cast<int32_t>(ABlock.SampleCount);
  int64_t& startBlockPeriod = FStartBlockPeriods[position];
  if (ABlock.BlockType == TBlockContent::bcStartData) {
    // Remembered across blocks so that continued blocks keep the spacing; a start block without a
    // rate leaves the earlier period in force.
    if (const int64_t period = SamplePeriodNs(ABlock.SampleRate); period > 0) startBlockPeriod = period;
  }
  // Built after the period update, so a start block is already spaced by its own rate.
  TBlockDecoder decoder(*channel, *channel->ChannelDef(), ABlock, IncrementOf(*channel->ChannelDef(), startBlockPeriod));
  switch (ABlock.BlockType) {
    case TBlockContent::bcStartData:
      // The segment must be open before its samples arrive. It is then extended by the block's
      // declared count, not by the number of values that fitted the payload.
      if (grid) grid->BeginSegment(ABlock.StartTimestampNs);
      decoder.Equidistant(ABlock.StartTimestampNs);
      if (grid) grid->AppendToCurrentSegment(declared);
      break;
    case TBlockContent::bcContinuedData:
      // Continues one step after the last sample: with an end at 1000 and an increment of 10, the
      // first value lands at 1010.
      decoder.Equidistant(WrapMulAdd(channel->EndTimestampNs(), decoder.Increment(), 1));
      if (grid) grid->AppendToCurrentSegment(declared);
      break;
    case TBlockContent::bcContinuedRelStampData:
      decoder.Relative();
      break;
    case TBlockContent::bcAbsTimeStampData:
      decoder.Timestamped();
      break;
    default:
      break;
  }
  return channel;
}

void TVRKDataManager::IndexChannels() {
  FPositionOfIndex.clear();
  FPositionOfName.clear();
  FPositionOfIndex.reserve(FChannels.size());
  FPositionOfName.reserve(FChannels.size());
  for (size_t i = 0; i < FChannels.size(); ++i) {
    const TVRKChannelDef* def = FChannels[i]->ChannelDef();
    // try_emplace keeps the first entry, so of two channels with the same index or name at
    // positions 0 and 3, lookups give 0. A channel without a definition can be found by name only.
    if (def != nullptr) FPositionOfIndex.try_emplace(def->Index(), i);
    FPositionOfName.try_emplace(FChannels[i]->Name(), i);
  }
}

size_t TVRKDataManager::PositionOfIndex(int32_t AIndex) const {
  // The table is made when the channels are; a definition changed since
  // then is found by a search.
  const auto it = FPositionOfIndex.find(AIndex);
  if (it != FPositionOfIndex.end()) {
    // A hit is checked against the live definition, since its index may have changed after the
    // table was built.
    const TVRKChannelDef* def = FChannels[it->second]->ChannelDef();
    if (def != nullptr && def->Index() == AIndex) return it->second;
  }
  for (size_t i = 0; i < FChannels.size(); ++i) {
    const TVRKChannelDef* def = FChannels[i]->ChannelDef();
    if (def != nullptr && def->Index() == AIndex) return i;
  }
  // One past the last position stands for "not found"; callers compare with the list size before
  // using it.
  return FChannels.size();
}

void TVRKDataManager::LogSummary() const {
  // Without a listener, the per-channel formatting below would be wasted work.
  if (!FLog.OnLog()) return;
  for (const auto& channel : FChannels) {
    FLog.LogFmt(TVRKLogLevel::llDebug, "  [{}]  {} samples  {} .. {}", channel->Name(), channel->SampleCount(),
                FormatIsoUtc(channel->StartTimeUtc()), FormatIsoUtc(channel->EndTimeUtc()));
    // A double has 53 significant bits, so 9007199254740993 (2^53 + 1) would read back as
    // 9007199254740992.
    if (channel->HasDoublePrecisionLoss()) {
      FLog.LogFmt(TVRKLogLevel::llDebug,
                  "Channel [{}] uses Int64/UInt64 - ValueAsDouble may lose precision for values > 2^53",
                  channel->Name());
    }
  }
}

// Every load and Assign starts from here, so a new per-file field needs its reset in this list or
// it carries over into the next recording.
void TVRKDataManager::Clear() {
  FChannels.clear();
  FOwnedChannelDefs.clear();
  FPositionOfIndex.clear();
  FPositionOfName.clear();
  FStartBlockPeriods.clear();
  FSourceFileName.clear();
  FSourceFileSize = 0;
  FVersion = TVRKVersion::osvUnknown;
  FCreatedUtc = 0;
  FCreator.clear();
  FTag.clear();
  FReason.clear();
  FLatitude = 0;
  FLongitude = 0;
  FAltitude = 0;
  FLog.Log(TVRKLogLevel::llDebug, "DataManager cleared");
}

void TVRKDataManager::Assign(const TVRKDataManager& ASource) {
  // Clearing first would otherwise wipe the very source being copied.
  if (&ASource == this) return;
  Clear();
  FSourceFileName = ASource.FSourceFileName;
  FSourceFileSize = ASource.FSourceFileSize;
  FVersion = ASource.FVersion;
  FCreatedUtc = ASource.FCreatedUtc;
  FCreator = ASource.FCreator;
  FTag = ASource.FTag;
  FReason = ASource.FReason;
  FLatitude = ASource.FLatitude;
  FLongitude = ASource.FLongitude;
  FAltitude = ASource.FAltitude;
  // Definitions come before channels because each cloned channel is tied to the copy at its own
  // position.
  for (const auto& def : ASource.FOwnedChannelDefs) FOwnedChannelDefs.push_back(CopyChannelDef(*def));
  for (size_t i = 0; i < ASource.FChannels.size(); ++i) {
    std::unique_ptr<TVRKDataChannel> copy = ASource.FChannels[i]->Clone();
    // Replaces the clone's definition with this manager's own, so the copy does not depend on the
    // source staying alive.
    copy->SetChannelDef(i < FOwnedChannelDefs.size() ? FOwnedChannelDefs[i].get() : nullptr);
    FChannels.push_back(std::move(copy));
  }
  IndexChannels();
}

std::unique_ptr<TVRKDataManager> TVRKDataManager::Clone() const { return std::make_unique<TVRKDataManager>(this); }

TVRKDataChannel* TVRKDataManager::ChannelByName(const std::string& AName) const {
  const auto it = FPositionOfName.find(AName);
  // The name is compared again because a channel may have been renamed since indexing; the scan
  // below then finds it under its current name.
  if (it != FPositionOfName.end() && FChannels[it->second]->Name() == AName) return FChannels[it->second].get();
  for (const auto& channel : FChannels) {
    if (channel->Name() == AName) return channel.get();
  }
  FLog.LogFmt(TVRKLogLevel::llWarning, "Channel not found by name: \"{}\"", AName);
  return nullptr;
}

TVRKDataChannel* TVRKDataManager::ChannelByIndex(int32_t AIndex) const {
  const size_t position = PositionOfIndex(AIndex);
  return position < FChannels.size() ? FChannels[position].get() : nullptr;
}

// A miss sets AChannel to null and still logs the warning of ChannelByName, so probing for
// optional channels is not silent.
bool TVRKDataManager::TryGetChannel(const std::string& AName, TVRKDataChannel*& AChannel) const {
  AChannel = ChannelByName(AName);
  return AChannel != nullptr;
}

}  // namespace vrk
