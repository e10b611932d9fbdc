/*
 * Creates uniquely named folders for tests, writes files below them and reads files back as raw
 * bytes. Failure to create or write throws, while removal and reading report nothing.
 */
#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vrk::test {

TTempDir::TTempDir() {
  // Shared by all objects of the process and seeded once, so each new folder draws the next
  // number.
  static std::mt19937_64 rng{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100 && FPath.empty(); ++attempt) {
    char name[32];
    // The mask keeps 48 bits, which is at most 12 hex digits; with the prefix that makes 20
    // characters and fits the buffer.
    std::snprintf(name, sizeof name, "vrktest-%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    // create_directory is false when the folder exists: another test's.
    if (std::filesystem::create_directory(base / name)) FPath = base / name;
  }
  if (FPath.empty()) throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  // The error_code overload is used because an exception must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::filesystem::path TTempDir::WriteFile(std::string_view AName, std::string_view AContent) const {
  const std::filesystem::path path = *this / AName;
  // Lets AName contain folders, as in "a/b.txt".
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  if (!out) throw std::runtime_error("cannot write " + Utf8FromPath(path));
  return path;
}

std::string ReadFileBytes(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  // A stream that failed to open equals the end iterator at once, which gives the empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vrk::test
