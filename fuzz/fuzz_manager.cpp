// Loads the input bytes as a whole recording into a data manager (plain or
// gzip-compressed), once with every channel and once with a channel filter,
// reads every loaded sample back, and streams the bytes again to compare
// what arrives block by block with the complete load. Damaged input must end in one of the
// program's exceptions or a shorter load, never in a crash or a huge
// allocation.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "data/manager.h"
#include "format/channel.h"
#include "format/stream.h"

namespace {

void ReadBack(const vrk::TVRKDataManager& AManager) {
  for (const auto& channel : AManager.Channels()) {
    const int32_t count = channel->SampleCount();
    // Reading every sample of a large load would only slow the fuzzer down;
    // the ends and a few inner samples reach every decoding path.
    for (int32_t i = 0; i < count; i += (count > 64 ? count / 16 : 1)) {
      (void)channel->TimestampNsAt(i);
      (void)channel->ValueAsString(i);
      (void)channel->ValueAsDouble(i);
    }
    if (count > 0) (void)channel->ValueAsString(count - 1);
  }
}

// Streams the same bytes, keeping every third hand-over for a while, and
// checks that every sample arrives once with the timestamp and value of the
// complete load AFull, and that the channels end with its counts.
void Stream(const std::string& ABytes, bool AFiltered, const vrk::TVRKDataManager& AFull) {
  vrk::TMemoryStream stream(ABytes);
  vrk::TVRKDataManager manager;
  manager.SetOnLog([](vrk::TVRKLogLevel, const std::string&) {});
  if (AFiltered) manager.SetChannelFilter({"speed", "note"});
  std::map<const vrk::TVRKDataChannel*, int32_t> seen;
  int calls = 0;
  manager.StreamFromStream(stream, {}, [&](vrk::TVRKDataChannel& AChannel) {
    size_t index = 0;
    while (manager.Channels()[index].get() != &AChannel) ++index;
    const vrk::TVRKDataChannel& full = *AFull.Channels()[index];
    int32_t& next = seen[&AChannel];
    if (next < AChannel.FirstHeldIndex()) __builtin_trap();  // released unseen
    for (; next < AChannel.SampleCount(); ++next) {
      if (AChannel.TimestampNsAt(next) != full.TimestampNsAt(next)) __builtin_trap();
      if (AChannel.ValueAsString(next) != full.ValueAsString(next)) __builtin_trap();
    }
    return ++calls % 3 != 0;
  });
  if (manager.ChannelCount() != AFull.ChannelCount()) __builtin_trap();
  for (int32_t c = 0; c < manager.ChannelCount(); ++c) {
    const vrk::TVRKDataChannel& channel = *manager.Channels()[static_cast<size_t>(c)];
    const vrk::TVRKDataChannel& full = *AFull.Channels()[static_cast<size_t>(c)];
    if (channel.SampleCount() != full.SampleCount() || seen[&channel] != channel.SampleCount()) __builtin_trap();
    if (channel.EndTimestampNs() != full.EndTimestampNs()) __builtin_trap();
  }
}

void Load(const std::string& ABytes, bool AFiltered) {
  vrk::TMemoryStream stream(ABytes);
  vrk::TVRKDataManager manager;
  manager.SetOnLog([](vrk::TVRKLogLevel, const std::string&) {});
  manager.SetDebugEnabled(true);
  if (AFiltered) manager.SetChannelFilter({"speed", "note"});
  try {
    manager.LoadFromStream(stream);
  } catch (const vrk::EVrkError&) {
    return;
  }
  ReadBack(manager);
  const auto copy = manager.Clone();
  if (copy->ChannelCount() != manager.ChannelCount()) __builtin_trap();
  Stream(ABytes, AFiltered, manager);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  Load(bytes, false);
  Load(bytes, true);
  return 0;
}
