#include "platform/folder_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/error.h"

namespace vrk {

TFolderLock::TFolderLock(const std::filesystem::path& AFolder) {
  // The folder itself carries the lock, so no lock file is left behind.
  FHandle = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FHandle < 0) {
    const int err = errno;
    const std::string message = fmt::format("Cannot open folder {}: {}", AFolder.string(), std::strerror(err));
    if (err == ENOENT || err == ENOTDIR) throw EFileNotFound(message);
    throw EInOutError(message);
  }
  while (::flock(FHandle, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(FHandle);
    throw EInOutError(fmt::format("Cannot lock folder {}: {}", AFolder.string(), std::strerror(err)));
  }
}

TFolderLock::~TFolderLock() {
  // Closing the handle releases the lock.
  ::close(FHandle);
}

}  // namespace vrk
