#pragma once

// A file written in place, for outputs that grow while the program runs
// (the merge log). Unlike TAtomicFileWriter, every Write reaches the file at
// once, so the text so far survives a failure later in the run.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vrk {

class TOutputFile {
 public:
  // Creates the file or empties an existing one. Raises EFileNotFound when
  // the folder does not exist, EInOutError for other failures.
  explicit TOutputFile(const std::filesystem::path& APath);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Writes all bytes to the file without buffering; raises EInOutError.
  void Write(std::string_view ABytes);
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
  // File descriptor, or the file's HANDLE on Windows; -1 when closed.
  intptr_t FFd = -1;
};

}  // namespace vrk
