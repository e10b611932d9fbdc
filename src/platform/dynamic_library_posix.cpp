#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace vrk {
namespace {

std::string LastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

// The dynamic loader has no switch that makes a library's own directory the
// first place for its dependencies; they follow the library's run path and
// the standard search, which is how shared libraries are installed here.
TLibraryHandle OpenLibrary(const std::string& APath, std::string& AError) {
  void* handle = dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) AError = LastLoaderError();
  return handle;
}

TLibraryHandle OpenLibraryByName(const std::string& AName, std::string& AError) {
  return OpenLibrary(AName, AError);
}

void* LibrarySymbol(TLibraryHandle AHandle, const char* AName) {
  if (AHandle == nullptr) return nullptr;
  return dlsym(AHandle, AName);
}

void CloseLibrary(TLibraryHandle AHandle) {
  if (AHandle != nullptr) dlclose(AHandle);
}

}  // namespace vrk
