// Loads the input bytes as a sidecar document. A damaged sidecar must end in
// one of the program's exceptions; a sidecar that loads must write a document
// that loads again to the same text.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/error.h"
#include "cache/meta_cache.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const auto path = vrk::fuzz::ScratchDir("meta_cache") / "run.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
  }
  vrk::TVRKMetaCache cache;
  try {
    cache.LoadFromFile(path);
  } catch (const vrk::EVrkError&) {
    return 0;
  }
  (void)cache.ChannelNames();
  (void)cache.HasChannel("speed");
  const std::string text = cache.ToJson();
  cache.SaveToFile(path);
  vrk::TVRKMetaCache again;
  again.LoadFromFile(path);
  if (again.ToJson() != text) __builtin_trap();
  return 0;
}
