#pragma once

// A scratch file for data that does not fit in memory: created new beside a
// target under a hidden name ending in ".tmp" (so no scan takes it for a
// recording), removed when the program is interrupted, and deleted with the
// object, also when the work that used it fails. Built on the file handle
// alone, so the same code serves every system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/interrupt.h"

namespace vrk {

class TFileHandle;

class TTemporaryFile {
 public:
  // Creates the file beside ATarget; raises EInOutError.
  explicit TTemporaryFile(const std::filesystem::path& ATarget);
  // Deletes the file; never raises.
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  // Appends ACount bytes at the end; raises EInOutError (a full disk).
  void Append(const void* AData, size_t ACount);
  // Reads exactly ACount bytes at AOffset; raises EInOutError.
  void ReadAt(uint64_t AOffset, void* ABuffer, size_t ACount) const;
  const std::filesystem::path& Path() const { return FPath; }
  // Bytes appended so far.
  uint64_t Size() const { return FSize; }

 private:
  std::filesystem::path FPath;
  // Keeps the file on the list that an interrupted run removes; released
  // after the destructor has deleted the file.
  TTemporaryPath FRegistration;
  std::unique_ptr<TFileHandle> FHandle;
  uint64_t FSize = 0;
};

}  // namespace vrk
