#include "platform/paths.h"

#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace vrk {
namespace {

std::string NonEmptyEnvironmentVariable(const char* AName) {
  return GetEnvironmentVariable(AName).value_or("");
}

}  // namespace

fs::path UserHomeDirectory() {
  const std::string home = NonEmptyEnvironmentVariable("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr) {
    return {};
  }
  return fs::path(result->pw_dir);
}

fs::path UserSettingsDirectory() {
  // A relative APPDATA would put the settings below the working folder:
  // it counts as unset.
  const fs::path appData = NonEmptyEnvironmentVariable("APPDATA");
  if (appData.is_absolute()) return appData;
  // Relative values are not valid by the XDG rules and are ignored.
  const fs::path xdg = NonEmptyEnvironmentVariable("XDG_CONFIG_HOME");
  if (xdg.is_absolute()) return xdg;
  const fs::path home = UserHomeDirectory();
  if (home.empty()) return {};
  return home / ".config";
}

}  // namespace vrk
