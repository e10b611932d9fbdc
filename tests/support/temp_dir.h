#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8_path.h"

namespace vrk::test {

// A fresh temporary folder, removed with everything in it on destruction.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // AName is UTF-8 text, like every name the tests spell; its slashes become
  // the platform's separator, as in the paths the program prints.
  std::filesystem::path operator/(std::string_view AName) const {
    return (FPath / PathFromUtf8(AName)).make_preferred();
  }
  // Writes a file (binary) below the folder and returns its path.
  std::filesystem::path WriteFile(std::string_view AName, std::string_view AContent) const;

 private:
  std::filesystem::path FPath;
};

// Whole content of a file (binary); empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& APath);

}  // namespace vrk::test
