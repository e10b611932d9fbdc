#include "platform/folder_lock.h"

#include <fmt/format.h>

#include "platform/win32_support.h"

namespace vrk {
namespace {

// Locks on directories do not exist here, so the lock is a mutex named
// after the folder's full path (case folded, as the file system compares
// names): every process of the user's session that locks the same folder
// meets the same mutex, and no lock file is left behind.
std::wstring MutexName(const std::filesystem::path& AFolder) {
  const std::wstring full = win32::ApiPath(std::filesystem::absolute(AFolder).make_preferred());
  std::wstring folded = full;
  CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (wchar_t c : folded) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ULL;
  }
  return win32::WideFromUtf8(fmt::format("Local\\vrktool-folder-{:016x}", hash));
}

}  // namespace

TFolderLock::TFolderLock(const std::filesystem::path& AFolder) {
  const DWORD attributes = GetFileAttributesW(win32::ApiPath(AFolder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) win32::ThrowError("Cannot open folder", AFolder, GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    win32::ThrowError("Cannot open folder", AFolder, ERROR_DIRECTORY);
  }
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(AFolder).c_str());
  if (mutex == nullptr) win32::ThrowError("Cannot lock folder", AFolder, GetLastError());
  // An abandoned mutex (its holder ended without releasing it) is ours too.
  const DWORD result = WaitForSingleObject(mutex, INFINITE);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    win32::ThrowError("Cannot lock folder", AFolder, error);
  }
  FHandle = win32::FromHandle(mutex);
}

TFolderLock::~TFolderLock() {
  const HANDLE mutex = win32::ToHandle(FHandle);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace vrk
