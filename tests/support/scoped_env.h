#pragma once

#include <optional>
#include <string>

namespace vrk::test {

// Sets (or, with std::nullopt, removes) an environment variable of this
// process for the life of the object, then restores the old state. Both the
// C library's and the system's view of the environment change.
class TScopedEnv {
 public:
  TScopedEnv(const std::string& AName, const std::optional<std::string>& AValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// The same without restoring.
void SetProcessEnv(const std::string& AName, const std::optional<std::string>& AValue);

}  // namespace vrk::test
