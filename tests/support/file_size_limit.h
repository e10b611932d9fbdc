#pragma once

#include <cstdint>

namespace vrk::test {

// Lowers the largest file this process may write while the object lives,
// so that writes past it fail (as on a full disk) instead of ending the
// process. Where the system has no such limit, Supported() is false and
// the object does nothing.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(uint64_t ABytes);
  ~TFileSizeLimit();
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

  static bool Supported();

 private:
  uint64_t FOldSoft = 0;
  void (*FOldHandler)(int) = nullptr;
};

}  // namespace vrk::test
