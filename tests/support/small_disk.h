#pragma once

// A disk that fills up: a small tmpfs mounted for the life of the object,
// and values that hardly compress to fill it with.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vrk::test {

class TSmallDisk {
 public:
  // Creates the folder APath and mounts a tmpfs of ASize (as mount's size=,
  // e.g. "1m") on it. Where that is impossible (not root, no mount
  // namespace), Mounted() is false and Error() says why.
  TSmallDisk(const std::filesystem::path& APath, const std::string& ASize);
  ~TSmallDisk();
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }

 private:
  std::filesystem::path FPath;
  bool FMounted = false;
  std::string FError;
};

// ACount pseudo-random doubles (a fixed xorshift sequence), which deflate
// hardly shrinks.
std::vector<double> IncompressibleValues(int ACount);

}  // namespace vrk::test
