// Opens the input bytes as a recording and reads all of its blocks, once
// with payloads and once skipping equidistant payloads under a channel
// filter. Every failure must arrive as one of the program's exceptions.

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/file.h"

namespace {

void ReadAll(const std::string& ABytes, bool ASkipPayload) {
  vrk::TMemoryStream stream(ABytes);
  vrk::TVRKFile file;
  file.SetOnLog([](vrk::TVRKLogLevel, const std::string&) {});
  file.SetDebugEnabled(true);
  try {
    file.OpenForRead(stream);
  } catch (const vrk::EVrkError&) {
    return;
  }
  if (ASkipPayload && file.ChannelCount() > 0) file.SetChannelFilter({file.Channels()[0]->Name()});
  vrk::TVRKDataBlock block;
  try {
    while (file.ReadNextBlock(block, ASkipPayload)) {
    }
  } catch (const vrk::EVrkError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  ReadAll(bytes, false);
  ReadAll(bytes, true);
  return 0;
}
