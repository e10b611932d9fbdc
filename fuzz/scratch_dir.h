#pragma once

// Private folders of one fuzz process, created on first use below the
// system's temporary folder and removed when the process ends normally.

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>

namespace vrk::fuzz {

inline std::filesystem::path ScratchDir(const std::string& AName) {
  static std::map<std::string, std::filesystem::path> dirs;
  static struct TCleanup {
    ~TCleanup() {
      std::error_code ignored;
      for (const auto& [name, path] : dirs) std::filesystem::remove_all(path, ignored);
    }
  } cleanup;
  auto it = dirs.find(AName);
  if (it == dirs.end()) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vrk_fuzz_" + AName + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    it = dirs.emplace(AName, path).first;
  }
  return it->second;
}

}  // namespace vrk::fuzz
