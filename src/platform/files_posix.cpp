#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/error.h"

namespace fs = std::filesystem;

namespace vrk {
namespace {

constexpr size_t kWriteBufferSize = 1 << 20;

[[noreturn]] void ThrowErrno(const std::string& AWhat, const fs::path& APath, int AErr) {
  const std::string message = fmt::format("{} {}: {}", AWhat, APath.string(), std::strerror(AErr));
  if (AErr == ENOENT || AErr == ENOTDIR) throw EFileNotFound(message);
  throw EInOutError(message);
}

struct stat StatOrThrow(const fs::path& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) ThrowErrno("Cannot read attributes of", APath, errno);
  return st;
}

fs::path UniqueTempPathBeside(const fs::path& ATarget) {
  static std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = ATarget.has_parent_path() ? ATarget.parent_path() : fs::path(".");
  return dir / fmt::format(".{}.{:016x}.tmp", ATarget.filename().string(), rng());
}

}  // namespace

fs::path TempPathBeside(const fs::path& ATarget) { return UniqueTempPathBeside(ATarget); }

void RenameReplace(const fs::path& AFrom, const fs::path& ATo) {
  if (::rename(AFrom.c_str(), ATo.c_str()) != 0) ThrowErrno("Cannot replace file", ATo, errno);
}

bool FileExists(const fs::path& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const fs::path& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeOrMinusOne(const fs::path& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

TDateTime LastWriteTimeLocal(const fs::path& APath) {
  const struct stat st = StatOrThrow(APath);
  const time_t seconds = st.st_mtim.tv_sec;
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) ThrowErrno("Cannot convert the time of", APath, errno);
  TDateTimeParts parts;
  parts.Year = local.tm_year + 1900;
  parts.Month = local.tm_mon + 1;
  parts.Day = local.tm_mday;
  parts.Hour = local.tm_hour;
  parts.Minute = local.tm_min;
  parts.Second = local.tm_sec > 59 ? 59 : local.tm_sec;
  parts.Millisecond = static_cast<int>(st.st_mtim.tv_nsec / 1000000);
  return EncodeDateTime(parts);
}

void SetLastWriteTimeLocal(const fs::path& APath, TDateTime ALocal) {
  const TDateTimeParts parts = DecodeDateTime(ALocal);
  struct tm local {};
  local.tm_year = parts.Year - 1900;
  local.tm_mon = parts.Month - 1;
  local.tm_mday = parts.Day;
  local.tm_hour = parts.Hour;
  local.tm_min = parts.Minute;
  local.tm_sec = parts.Second;
  local.tm_isdst = -1;
  const time_t seconds = mktime(&local);
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = static_cast<long>(parts.Millisecond) * 1000000L;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, APath.c_str(), times, 0) != 0) ThrowErrno("Cannot set the time of", APath, errno);
}

std::vector<fs::path> ListFilesRecursive(const fs::path& ADirectory) {
  std::vector<fs::path> result;
  std::error_code ec;
  fs::recursive_directory_iterator it(ADirectory, fs::directory_options::skip_permission_denied, ec);
  if (ec) ThrowErrno("Cannot list", ADirectory, ec.value());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code typeEc;
    if (it->is_regular_file(typeEc)) result.push_back(it->path());
  }
  return result;
}

bool DeleteFileIfExists(const fs::path& APath) { return ::unlink(APath.c_str()) == 0; }

void CreateDirectories(const fs::path& APath) {
  std::error_code ec;
  fs::create_directories(APath, ec);
  if (ec) ThrowErrno("Cannot create directory", APath, ec.value());
}

std::string ReadWholeFile(const fs::path& APath) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("Cannot open file", APath, errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ThrowErrno("Cannot read file", APath, err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

bool IsSameFile(const fs::path& A, const fs::path& B) {
  struct stat a {}, b {};
  if (::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TAtomicFileWriter::TAtomicFileWriter(fs::path ATarget) : FTarget(std::move(ATarget)) {
  for (int attempt = 0; attempt < 16 && FFd < 0; ++attempt) {
    FTempPath = UniqueTempPathBeside(FTarget);
    FFd = ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (FFd < 0 && errno != EEXIST) ThrowErrno("Cannot create file", FTarget, errno);
  }
  if (FFd < 0) ThrowErrno("Cannot create file", FTarget, EEXIST);
  FBuffer.reserve(kWriteBufferSize);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (FFd >= 0) ::close(FFd);
  if (!FCommitted) ::unlink(FTempPath.c_str());
}

void TAtomicFileWriter::Write(const void* AData, size_t ASize) {
  const char* p = static_cast<const char*>(AData);
  FPosition += ASize;
  if (FBuffer.size() + ASize > kWriteBufferSize) FlushBuffer();
  if (ASize >= kWriteBufferSize) {
    FBuffer.assign(p, ASize);
    FlushBuffer();
    return;
  }
  FBuffer.append(p, ASize);
}

void TAtomicFileWriter::WriteAt(uint64_t AOffset, const void* AData, size_t ASize) {
  if (AOffset + ASize > FPosition) throw EInOutError("Cannot write past the end of file " + FTarget.string());
  // Bytes still in the buffer are patched there, the others in the file.
  const uint64_t buffered = FPosition - FBuffer.size();
  const char* p = static_cast<const char*>(AData);
  size_t inFile = AOffset < buffered ? static_cast<size_t>(std::min<uint64_t>(ASize, buffered - AOffset)) : 0;
  if (inFile < ASize) std::memcpy(FBuffer.data() + (AOffset + inFile - buffered), p + inFile, ASize - inFile);
  uint64_t at = AOffset;
  while (inFile > 0) {
    const ssize_t n = ::pwrite(FFd, p, inFile, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write file", FTarget, errno);
    }
    p += n;
    at += static_cast<uint64_t>(n);
    inFile -= static_cast<size_t>(n);
  }
}

void TAtomicFileWriter::FlushBuffer() {
  const char* p = FBuffer.data();
  size_t left = FBuffer.size();
  while (left > 0) {
    const ssize_t n = ::write(FFd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write file", FTarget, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  FBuffer.clear();
}

void TAtomicFileWriter::Commit() {
  FlushBuffer();
  if (::fsync(FFd) != 0) ThrowErrno("Cannot write file", FTarget, errno);
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) ThrowErrno("Cannot write file", FTarget, errno);
  if (::rename(FTempPath.c_str(), FTarget.c_str()) != 0) ThrowErrno("Cannot replace file", FTarget, errno);
  FCommitted = true;
}

void WriteFileAtomic(const fs::path& APath, std::string_view AContent) {
  TAtomicFileWriter writer(APath);
  writer.Write(AContent);
  writer.Commit();
}

}  // namespace vrk
