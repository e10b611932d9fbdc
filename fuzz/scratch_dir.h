#pragma once

// A private folder for one fuzz process, created on first use below the
// system's temporary folder and removed when the process ends normally.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vrk::fuzz {

inline const std::filesystem::path& ScratchDir(const std::string& AName) {
  static const std::filesystem::path dir = [&AName] {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vrk_fuzz_" + AName + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  static const bool registered = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)registered;
  return dir;
}

}  // namespace vrk::fuzz
