#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/error.h"
#include "platform/win32_support.h"

namespace fs = std::filesystem;

namespace vrk {
namespace {

using win32::ApiPath;
using win32::FromHandle;
using win32::ToHandle;

constexpr size_t kWriteBufferSize = 1 << 20;

bool Attributes(const fs::path& APath, WIN32_FILE_ATTRIBUTE_DATA& AData) {
  return GetFileAttributesExW(ApiPath(APath).c_str(), GetFileExInfoStandard, &AData) != 0;
}

fs::path UniqueTempPathBeside(const fs::path& ATarget) {
  static std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = ATarget.has_parent_path() ? ATarget.parent_path() : fs::path(L".");
  return dir / win32::WideFromUtf8(fmt::format(".{}.{:016x}.tmp", win32::DisplayPath(ATarget.filename()), rng()));
}

// The handle's volume serial number and file index, which name the file
// whatever path leads to it.
struct TFileId {
  DWORD Volume = 0;
  DWORD IndexHigh = 0;
  DWORD IndexLow = 0;
};

bool FileId(const fs::path& APath, TFileId& AId) {
  // No access rights are needed for the identity; backup semantics open
  // folders too.
  const HANDLE file = CreateFileW(ApiPath(APath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return false;
  AId = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

void MoveReplace(const fs::path& AFrom, const fs::path& ATo) {
  if (!MoveFileExW(ApiPath(AFrom).c_str(), ApiPath(ATo).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    win32::ThrowError("Cannot replace file", ATo, GetLastError());
  }
}

TDateTime FileTimeToLocal(const FILETIME& ATime, const fs::path& APath) {
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ATime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    win32::ThrowError("Cannot convert the time of", APath, GetLastError());
  }
  TDateTimeParts parts;
  parts.Year = local.wYear;
  parts.Month = local.wMonth;
  parts.Day = local.wDay;
  parts.Hour = local.wHour;
  parts.Minute = local.wMinute;
  parts.Second = local.wSecond;
  parts.Millisecond = local.wMilliseconds;
  return EncodeDateTime(parts);
}

void ListInto(const fs::path& ADirectory, std::vector<fs::path>& AFiles, bool ATop) {
  WIN32_FIND_DATAW entry{};
  const std::wstring pattern = ApiPath(ADirectory / L"*");
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (ATop && error != ERROR_FILE_NOT_FOUND) win32::ThrowError("Cannot list", ADirectory, error);
    return;
  }
  std::vector<fs::path> folders;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      AFiles.push_back(ADirectory / name);
    } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // Junctions and folder links are not followed, so no search loops.
      folders.push_back(ADirectory / name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  for (const fs::path& folder : folders) ListInto(folder, AFiles, false);
}

}  // namespace

fs::path TempPathBeside(const fs::path& ATarget) { return UniqueTempPathBeside(ATarget); }

void RenameReplace(const fs::path& AFrom, const fs::path& ATo) { MoveReplace(AFrom, ATo); }

bool FileExists(const fs::path& APath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return Attributes(APath, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const fs::path& APath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return Attributes(APath, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t FileSizeOrMinusOne(const fs::path& APath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(APath, data)) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

TDateTime LastWriteTimeLocal(const fs::path& APath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(APath, data)) win32::ThrowError("Cannot read attributes of", APath, GetLastError());
  return FileTimeToLocal(data.ftLastWriteTime, APath);
}

void SetLastWriteTimeLocal(const fs::path& APath, TDateTime ALocal) {
  const TDateTimeParts parts = DecodeDateTime(ALocal);
  SYSTEMTIME local{}, utc{};
  local.wYear = static_cast<WORD>(parts.Year);
  local.wMonth = static_cast<WORD>(parts.Month);
  local.wDay = static_cast<WORD>(parts.Day);
  local.wHour = static_cast<WORD>(parts.Hour);
  local.wMinute = static_cast<WORD>(parts.Minute);
  local.wSecond = static_cast<WORD>(parts.Second);
  local.wMilliseconds = static_cast<WORD>(parts.Millisecond);
  FILETIME time{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &time)) {
    win32::ThrowError("Cannot set the time of", APath, GetLastError());
  }
  const HANDLE file = CreateFileW(ApiPath(APath).c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) win32::ThrowError("Cannot set the time of", APath, GetLastError());
  const bool ok = SetFileTime(file, nullptr, nullptr, &time) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!ok) win32::ThrowError("Cannot set the time of", APath, error);
}

std::vector<fs::path> ListFilesRecursive(const fs::path& ADirectory) {
  std::vector<fs::path> result;
  ListInto(ADirectory, result, true);
  return result;
}

bool DeleteFileIfExists(const fs::path& APath) { return DeleteFileW(ApiPath(APath).c_str()) != 0; }

void CreateDirectories(const fs::path& APath) {
  if (APath.empty() || DirectoryExists(APath)) return;
  const fs::path parent = APath.parent_path();
  if (!parent.empty() && parent != APath && parent.relative_path() != APath.relative_path()) {
    CreateDirectories(parent);
  }
  if (!CreateDirectoryW(ApiPath(APath).c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && DirectoryExists(APath)) return;
    // A file in the way is a failure to create, not a missing path.
    win32::ThrowError("Cannot create directory", APath, error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
  }
}

std::string ReadWholeFile(const fs::path& APath) {
  const HANDLE file = CreateFileW(ApiPath(APath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) win32::ThrowError("Cannot open file", APath, GetLastError());
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      win32::ThrowError("Cannot read file", APath, error);
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

bool IsSameFile(const fs::path& A, const fs::path& B) {
  TFileId a, b;
  if (!FileId(A, a) || !FileId(B, b)) return false;
  return a.Volume == b.Volume && a.IndexHigh == b.IndexHigh && a.IndexLow == b.IndexLow;
}

TAtomicFileWriter::TAtomicFileWriter(fs::path ATarget) : FTarget(std::move(ATarget)) {
  for (int attempt = 0; attempt < 16 && FFd < 0; ++attempt) {
    FTempPath = UniqueTempPathBeside(FTarget);
    const HANDLE file = CreateFileW(ApiPath(FTempPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FFd = FromHandle(file);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      win32::ThrowError("Cannot create file", FTarget, GetLastError());
    }
  }
  if (FFd < 0) win32::ThrowError("Cannot create file", FTarget, ERROR_FILE_EXISTS);
  FBuffer.reserve(kWriteBufferSize);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (FFd >= 0) CloseHandle(ToHandle(FFd));
  if (!FCommitted) DeleteFileW(ApiPath(FTempPath).c_str());
}

// FPosition counts only bytes in the file or the buffer, so the buffer
// always starts at FPosition - FBuffer.size().
void TAtomicFileWriter::Write(const void* AData, size_t ASize) {
  const char* p = static_cast<const char*>(AData);
  if (FBuffer.size() + ASize > kWriteBufferSize) FlushBuffer();
  FPosition += ASize;
  if (ASize >= kWriteBufferSize) {
    FBuffer.assign(p, ASize);
    FlushBuffer();
    return;
  }
  FBuffer.append(p, ASize);
}

namespace {

// Every write names its offset (a positional write moves the position of
// a synchronous handle, so the position is never relied on).
void WriteAllAt(HANDLE AFile, uint64_t AOffset, const char* AData, size_t ASize, const fs::path& ATarget) {
  while (ASize > 0) {
    DWORD written = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(AOffset);
    at.OffsetHigh = static_cast<DWORD>(AOffset >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(ASize, 1u << 30));
    if (!WriteFile(AFile, AData, piece, &written, &at)) win32::ThrowError("Cannot write file", ATarget, GetLastError());
    AData += written;
    AOffset += written;
    ASize -= written;
  }
}

}  // namespace

void TAtomicFileWriter::WriteAt(uint64_t AOffset, const void* AData, size_t ASize) {
  if (AOffset + ASize > FPosition) {
    throw EInOutError("Cannot write past the end of file " + win32::DisplayPath(FTarget));
  }
  // Bytes still in the buffer are patched there, the others in the file.
  const uint64_t buffered = FPosition - FBuffer.size();
  const char* p = static_cast<const char*>(AData);
  const size_t inFile = AOffset < buffered ? static_cast<size_t>(std::min<uint64_t>(ASize, buffered - AOffset)) : 0;
  if (inFile < ASize) std::memcpy(FBuffer.data() + (AOffset + inFile - buffered), p + inFile, ASize - inFile);
  WriteAllAt(ToHandle(FFd), AOffset, p, inFile, FTarget);
}

void TAtomicFileWriter::FlushBuffer() {
  WriteAllAt(ToHandle(FFd), FPosition - FBuffer.size(), FBuffer.data(), FBuffer.size(), FTarget);
  FBuffer.clear();
}

void TAtomicFileWriter::Commit() {
  FlushBuffer();
  const HANDLE file = ToHandle(FFd);
  if (!FlushFileBuffers(file)) win32::ThrowError("Cannot write file", FTarget, GetLastError());
  FFd = -1;
  if (!CloseHandle(file)) win32::ThrowError("Cannot write file", FTarget, GetLastError());
  MoveReplace(FTempPath, FTarget);
  FCommitted = true;
}

void WriteFileAtomic(const fs::path& APath, std::string_view AContent) {
  TAtomicFileWriter writer(APath);
  writer.Write(AContent);
  writer.Commit();
}

}  // namespace vrk
