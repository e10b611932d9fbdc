/*
 * Mounts and unmounts by running the system's mount programs, and keeps a failed mount as state
 * instead of throwing, so a test can decide what to do.
 */
#include "support/small_disk.h"

#include "support/run_vrktool.h"

namespace vrk::test {

TSmallDisk::TSmallDisk(const std::filesystem::path& APath, const std::string& ASize) : FPath(APath) {
  std::filesystem::create_directories(FPath);
  const TRunResult mounted = RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + ASize, "tmpfs", FPath.string()});
  FMounted = mounted.ExitCode == 0;
  if (!FMounted) FError = mounted.Err;
}

TSmallDisk::~TSmallDisk() {
  // The folder itself stays behind.
  if (FMounted) RunProgram({"umount", FPath.string()});
}

std::vector<double> IncompressibleValues(int ACount) {
  std::vector<double> values;
  values.reserve(static_cast<size_t>(ACount));
  // The state must not start at zero, because xorshift would then yield only zeros.
  uint64_t state = 88172645463325252u;
  for (int i = 0; i < ACount; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    values.push_back(static_cast<double>(state) * 1e-3);
  }
  return values;
}

}  // namespace vrk::test
