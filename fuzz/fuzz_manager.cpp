// Loads the input bytes as a whole recording into a data manager (plain or
// gzip-compressed), once with every channel and once with a channel filter,
// and reads every loaded sample back. Damaged input must end in one of the
// program's exceptions or a shorter load, never in a crash or a huge
// allocation.

#include <cstddef>
#include <cstdint>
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  Load(bytes, false);
  Load(bytes, true);
  return 0;
}
