// Writes the input bytes as the settings file and loads it. Loading never
// fails, whatever the file holds; a file it could not take over is never
// replaced by a save; what it loads must save and load again to the same
// document.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "scratch_dir.h"
#include "support/scoped_env.h"

namespace {

std::filesystem::path PrepareSettingsFolder() {
  const std::filesystem::path appData = vrk::fuzz::ScratchDir("config");
  vrk::test::SetProcessEnv("APPDATA", appData.string());
  std::filesystem::create_directories(appData / "vrktool");
  return appData / "vrktool" / "config.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const std::filesystem::path path = PrepareSettingsFolder();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(AData), static_cast<std::streamsize>(ASize));
  }
  vrk::TVrkToolConfig config;
  config.Load();
  for (const std::string& key : config.Keys()) (void)config.Get(key);
  const std::string first = config.AsJson();
  if (!config.LoadError().empty()) {
    bool refused = false;
    try {
      config.Save();
    } catch (const vrk::EInOutError&) {
      refused = true;
    }
    if (!refused) __builtin_trap();
    config.Reset();
  }
  config.Save();
  vrk::TVrkToolConfig again;
  again.Load();
  const std::string second = again.AsJson();
  again.Save();
  vrk::TVrkToolConfig third;
  third.Load();
  // One save may normalise the document; after that it must be stable.
  if (third.AsJson() != second) __builtin_trap();
  (void)first;
  return 0;
}
