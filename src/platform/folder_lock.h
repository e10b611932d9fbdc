#pragma once

// An advisory lock on a folder, so that processes which read, change and
// write a file in it take turns instead of losing each other's changes.

#include <cstdint>
#include <filesystem>

namespace vrk {

class TFolderLock {
 public:
  // Waits until no other process holds the lock on AFolder, then holds it.
  // The folder must exist. Raises EFileNotFound or EInOutError.
  explicit TFolderLock(const std::filesystem::path& AFolder);
  // Releases the lock.
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  // The folder's descriptor, or the HANDLE of a named mutex on Windows.
  intptr_t FHandle = -1;
};

}  // namespace vrk
