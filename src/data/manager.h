#pragma once

// TVRKDataManager: one recording loaded into memory. A load opens the file
// (plain or compressed), copies its metadata, creates one data channel per
// included channel definition and decodes every data block once into the
// typed channels. Channels are then reached by position, by name or by the
// file's channel index.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/date_time.h"
#include "data/channels.h"
#include "format/log.h"
#include "format/types.h"

namespace vrk {

class TByteStream;
class TVRKChannelDef;
struct TVRKDataBlock;

class TVRKDataManager {
 public:
  using TChannelList = std::vector<std::unique_ptr<TVRKDataChannel>>;
  using TChannelDefList = std::vector<std::unique_ptr<TVRKChannelDef>>;

  // An empty manager.
  TVRKDataManager();
  // An empty manager that then takes a deep copy of ASource (when not null).
  explicit TVRKDataManager(const TVRKDataManager* ASource);
  TVRKDataManager(const TVRKDataManager&) = delete;
  TVRKDataManager& operator=(const TVRKDataManager&) = delete;
  // Releases the channels first, then their definitions.
  ~TVRKDataManager();

  // Loads the recording at AFileName, replacing what the manager held.
  // Raises EFileNotFound / EInOutError for file errors and the reader's
  // EVRKException family for damaged content; a truncated tail is no error
  // (the load keeps what was read and logs a warning).
  void LoadFromFile(const std::string& AFileName);
  // Loads a recording from AStream (which stays the caller's), replacing
  // what the manager held. Errors as LoadFromFile; SourceFileName and
  // SourceFileSize stay empty.
  void LoadFromStream(TByteStream& AStream);

  // Receives a channel whose held samples are ready during StreamFromFile;
  // returns true when done with them (they are released at once), false to
  // keep them held for now: they then come again with the channel's next
  // samples, unless the receiver releases them itself (ReleaseHeldSamples).
  using THeldSamplesEvent = std::function<bool(TVRKDataChannel& AChannel)>;
  // Reads the recording at AFileName as LoadFromFile does (same channels,
  // log lines and errors) without keeping its samples, so memory does not
  // grow with the recording. AOnChannels (when set) is called once the
  // channels exist, before the first block. Whenever a channel's held samples
  // have final timestamps (after its blocks, at the latest at the end of the
  // file) AOnSamples sees the channel holding them (FirstHeldIndex() ..
  // SampleCount() - 1). Afterwards every channel holds what the receiver
  // kept, but its sample count, time range and runs are those of a full
  // load.
  void StreamFromFile(const std::string& AFileName, const std::function<void()>& AOnChannels,
                      const THeldSamplesEvent& AOnSamples);
  // The same for a recording read from AStream (which stays the caller's).
  void StreamFromStream(TByteStream& AStream, const std::function<void()>& AOnChannels,
                        const THeldSamplesEvent& AOnSamples);
  // When true, StreamFromFile hands a channel's samples over after each of
  // its blocks even while their timestamps are not final (an equidistant
  // channel's samples beyond its announced runs), for a receiver that takes
  // their values then and their timestamps from the channel's runs once the
  // recording is read; memory then holds one block per channel whatever the
  // file. Default false.
  bool EarlyHandOver() const { return FEarlyHandOver; }
  void SetEarlyHandOver(bool AValue) { FEarlyHandOver = AValue; }

  // Drops all channels and definitions and resets the file fields (not
  // OnLog, DebugEnabled, ChannelFilter or EarlyHandOver).
  void Clear();
  // Deep copy of ASource's file fields, definitions and channels (not OnLog,
  // DebugEnabled, ChannelFilter or EarlyHandOver).
  void Assign(const TVRKDataManager& ASource);
  // A deep copy; the caller owns it.
  std::unique_ptr<TVRKDataManager> Clone() const;

  // The first channel named exactly AName (case-sensitive); null and a
  // warning "Channel not found by name" when there is none.
  TVRKDataChannel* ChannelByName(const std::string& AName) const;
  // The first channel whose definition has the file's channel index AIndex
  // (not the list position); null without a message when there is none.
  TVRKDataChannel* ChannelByIndex(int32_t AIndex) const;
  // AChannel = ChannelByName(AName); true when found.
  bool TryGetChannel(const std::string& AName, TVRKDataChannel*& AChannel) const;

  int32_t ChannelCount() const { return static_cast<int32_t>(FChannels.size()); }
  // The channels in load order; the manager owns them. Pointers stay valid
  // until the next Clear, load, Assign or destruction.
  const TChannelList& Channels() const { return FChannels; }
  // The definitions of the channels, in the same order (channel i uses
  // definition i); owned by the manager.
  const TChannelDefList& ChannelDefs() const { return FOwnedChannelDefs; }

  const std::string& SourceFileName() const { return FSourceFileName; }
  int64_t SourceFileSize() const { return FSourceFileSize; }
  TVRKVersion Version() const { return FVersion; }
  TDateTime CreatedUtc() const { return FCreatedUtc; }
  const std::string& Creator() const { return FCreator; }
  const std::string& Tag() const { return FTag; }
  const std::string& Reason() const { return FReason; }
  double Latitude() const { return FLatitude; }
  double Longitude() const { return FLongitude; }
  double Altitude() const { return FAltitude; }

  const TVRKLogEvent& OnLog() const { return FLog.OnLog(); }
  void SetOnLog(TVRKLogEvent AValue) { FLog.SetOnLog(std::move(AValue)); }
  bool DebugEnabled() const { return FLog.DebugEnabled(); }
  void SetDebugEnabled(bool AValue) { FLog.SetDebugEnabled(AValue); }
  // Names of the channels to load (ASCII case-insensitive); empty loads all.
  const std::vector<std::string>& ChannelFilter() const { return FChannelFilter; }
  void SetChannelFilter(std::vector<std::string> AValue) { FChannelFilter = std::move(AValue); }

 private:
  // Decodes ABlock into its channel; returns that channel (null when the
  // block belongs to none).
  TVRKDataChannel* ProcessBlock(const TVRKDataBlock& ABlock);
  // Runs ALoad with the stream consumer's events set.
  template <typename TLoad>
  void Streaming(const std::function<void()>& AOnChannels, const THeldSamplesEvent& AOnSamples, TLoad&& ALoad);
  // Hands AChannel's held samples to the stream consumer and releases them.
  void HandOver(TVRKDataChannel& AChannel) const;
  // Builds the lookup tables of the channels (first channel per file index
  // and per name).
  void IndexChannels();
  // List position of the first channel whose definition has the file's
  // channel index AIndex; ChannelCount() when there is none.
  size_t PositionOfIndex(int32_t AIndex) const;
  void LogSummary() const;

  TChannelDefList FOwnedChannelDefs;
  TChannelList FChannels;
  std::string FSourceFileName;
  int64_t FSourceFileSize = 0;
  TVRKVersion FVersion = TVRKVersion::osvUnknown;
  TDateTime FCreatedUtc = 0;
  std::string FCreator;
  std::string FTag;
  std::string FReason;
  double FLatitude = 0;
  double FLongitude = 0;
  double FAltitude = 0;
  TVRKLoggable FLog;
  std::vector<std::string> FChannelFilter;
  std::unordered_map<int32_t, size_t> FPositionOfIndex;
  std::unordered_map<std::string, size_t> FPositionOfName;
  // During a load: per channel, the sample period of its latest start block
  // with a rate (0 before one).
  std::vector<int64_t> FStartBlockPeriods;
  // Set during StreamFromFile only.
  const std::function<void()>* FOnChannels = nullptr;
  const THeldSamplesEvent* FOnHeldSamples = nullptr;
  bool FEarlyHandOver = false;
};

// A copy of ADef's descriptive fields and timing (index, name, types, texts,
// time increment, start time, length field size, sample rate) with the
// reader's and writer's run-time state of a new definition.
std::unique_ptr<TVRKChannelDef> CopyChannelDef(const TVRKChannelDef& ADef);

}  // namespace vrk
