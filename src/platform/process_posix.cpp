#include "platform/process.h"

#include <cstdlib>
#include <system_error>

namespace vrk {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::optional<std::string> GetEnvironmentVariable(const std::string& AName) {
  const char* value = std::getenv(AName.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace vrk
