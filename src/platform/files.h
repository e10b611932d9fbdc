#pragma once

// File-system access in the program's own terms. Failures raise
// EFileNotFound when the path names nothing and EInOutError otherwise, with
// the path and the system's text in the message.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"

namespace vrk {

// True when APath names a regular file (a directory does not count).
bool FileExists(const std::filesystem::path& APath);
// True when APath names a directory.
bool DirectoryExists(const std::filesystem::path& APath);
// Size in bytes; -1 when it cannot be read.
int64_t FileSizeOrMinusOne(const std::filesystem::path& APath);
// Last-write time of the file as a local date-time (day count).
TDateTime LastWriteTimeLocal(const std::filesystem::path& APath);
// Sets the last-write time from a local date-time (tests and tools).
void SetLastWriteTimeLocal(const std::filesystem::path& APath, TDateTime ALocal);

// All regular files below ADirectory, recursively, without following
// symbolic links to directories. Unreadable subfolders are passed over.
std::vector<std::filesystem::path> ListFilesRecursive(const std::filesystem::path& ADirectory);

// Deletes a file; false when it could not be deleted.
bool DeleteFileIfExists(const std::filesystem::path& APath);
// Creates a directory and its parents; raises EInOutError on failure.
void CreateDirectories(const std::filesystem::path& APath);
// Whole content of a file; raises EFileNotFound or EInOutError.
std::string ReadWholeFile(const std::filesystem::path& APath);
// True when the two paths name the same existing file (same device and inode).
bool IsSameFile(const std::filesystem::path& A, const std::filesystem::path& B);

// A path for a temporary file beside ATarget (same folder, hidden name
// ending in ".tmp", random part); nothing is created.
std::filesystem::path TempPathBeside(const std::filesystem::path& ATarget);
// Renames AFrom over ATo in one step (replacing ATo); raises EInOutError.
void RenameReplace(const std::filesystem::path& AFrom, const std::filesystem::path& ATo);

// Writes a new file beside its target and renames it into place on Commit,
// so a failure never leaves a partial target behind. Without Commit the
// temporary file is deleted when the object goes away.
class TAtomicFileWriter {
 public:
  explicit TAtomicFileWriter(std::filesystem::path ATarget);
  ~TAtomicFileWriter();
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  // Appends bytes (buffered); raises EInOutError.
  void Write(const void* AData, size_t ASize);
  void Write(std::string_view AText) { Write(AText.data(), AText.size()); }
  // Overwrites ASize bytes written before, at AOffset (the range must lie
  // within Position()); raises EInOutError.
  void WriteAt(uint64_t AOffset, const void* AData, size_t ASize);
  // Bytes written so far.
  uint64_t Position() const { return FPosition; }
  // Flushes, syncs and renames the temporary file over the target.
  void Commit();
  const std::filesystem::path& TempPath() const { return FTempPath; }
  const std::filesystem::path& Target() const { return FTarget; }

 private:
  void FlushBuffer();

  std::filesystem::path FTarget;
  std::filesystem::path FTempPath;
  int FFd = -1;
  std::string FBuffer;
  uint64_t FPosition = 0;
  bool FCommitted = false;
};

// Writes the whole content to APath through a TAtomicFileWriter.
void WriteFileAtomic(const std::filesystem::path& APath, std::string_view AContent);

}  // namespace vrk
