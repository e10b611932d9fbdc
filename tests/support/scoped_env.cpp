/*
 * The old value is read in the initializer list, before the constructor body changes the variable;
 * the destructor writes it back.
 */
#include "support/scoped_env.h"

#include "platform/process.h"

namespace vrk::test {

TScopedEnv::TScopedEnv(const std::string& AName, const std::optional<std::string>& AValue)
    : FName(AName), FOld(GetEnvironmentVariable(AName)) {
  SetProcessEnv(AName, AValue);
}

TScopedEnv::~TScopedEnv() { SetProcessEnv(FName, FOld); }

}  // namespace vrk::test
