// Loads the input bytes as a sidecar document. A damaged sidecar must end in
// one of the program's exceptions; a sidecar that loads must write a document
// that loads again to the same text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
  // Saved beside the input: a document that loads need not have every
  // member of a sidecar, and such a file is never replaced.
  const auto savedPath = path.parent_path() / "saved.json";
  std::filesystem::remove(savedPath);
  cache.SaveToFile(savedPath);
  vrk::TVRKMetaCache again;
  again.LoadFromFile(savedPath);
  if (again.ToJson() != text) __builtin_trap();
  return 0;
}
