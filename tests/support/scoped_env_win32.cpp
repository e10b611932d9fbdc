#include "support/scoped_env.h"

#include <cstdlib>
#include <filesystem>

namespace vrk::test {

// _wputenv_s changes the C library's copy and the system's environment
// (which GetEnvironmentVariableW and child processes see); an empty value
// removes the variable, so an empty one cannot be set here.
void SetProcessEnv(const std::string& AName, const std::optional<std::string>& AValue) {
  const auto wide = [](const std::string& AText) {
    return std::filesystem::path(std::u8string(AText.begin(), AText.end())).wstring();
  };
  _wputenv_s(wide(AName).c_str(), AValue ? wide(*AValue).c_str() : L"");
}

}  // namespace vrk::test
