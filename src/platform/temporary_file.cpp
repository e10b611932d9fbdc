#include "platform/temporary_file.h"

#include "base/error.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace vrk {

TTemporaryFile::TTemporaryFile(const std::filesystem::path& ATarget) {
  for (int attempt = 0; attempt < 16 && !FHandle; ++attempt) {
    FPath = TempPathBeside(ATarget);
    // Registered before it exists, so an interrupt that comes while it is
    // being created never leaves it behind.
    FRegistration = TTemporaryPath(FPath);
    try {
      FHandle = std::make_unique<TFileHandle>(TFileHandle::CreateNew(FPath));
    } catch (const EInOutError&) {
      // The name is not ours to remove on an interrupt.
      FRegistration.Release();
      // Another file took the name: try another; a folder that cannot hold
      // the file fails each time.
      if (attempt == 15 || !FileExists(FPath)) throw;
    }
  }
}

TTemporaryFile::~TTemporaryFile() {
  FHandle.reset();
  DeleteFileIfExists(FPath);
}

void TTemporaryFile::Append(const void* AData, size_t ACount) {
  FHandle->Write(AData, ACount);
  FSize += ACount;
}

void TTemporaryFile::ReadAt(uint64_t AOffset, void* ABuffer, size_t ACount) const {
  if (FHandle->ReadAt(static_cast<int64_t>(AOffset), ABuffer, ACount) != ACount) {
    throw EInOutError("Temporary file ended early: " + FPath.string());
  }
}

}  // namespace vrk
