/*
 * Changes the environment through the C library, where an empty value still leaves the variable
 * set.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace vrk::test {

void SetProcessEnv(const std::string& AName, const std::optional<std::string>& AValue) {
  if (AValue) {
    setenv(AName.c_str(), AValue->c_str(), 1);
  } else {
    unsetenv(AName.c_str());
  }
}

}  // namespace vrk::test
