#include "platform/dynamic_library.h"

#include "platform/win32_support.h"

namespace vrk {
namespace {

// No error dialog box for a library that cannot be loaded: the caller
// reports it and goes on searching.
class TQuietErrors {
 public:
  TQuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &FOld); }
  ~TQuietErrors() { SetThreadErrorMode(FOld, nullptr); }
  TQuietErrors(const TQuietErrors&) = delete;
  TQuietErrors& operator=(const TQuietErrors&) = delete;

 private:
  DWORD FOld = 0;
};

TLibraryHandle Loaded(HMODULE AModule, std::string& AError) {
  if (AModule == nullptr) AError = win32::ErrorText(GetLastError());
  return reinterpret_cast<TLibraryHandle>(AModule);
}

}  // namespace

// LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own folder the first
// place searched for the libraries it depends on.
TLibraryHandle OpenLibrary(const std::string& APath, std::string& AError) {
  const TQuietErrors quiet;
  const std::wstring path = win32::ApiPath(std::filesystem::path(win32::WideFromUtf8(APath)));
  return Loaded(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), AError);
}

TLibraryHandle OpenLibraryByName(const std::string& AName, std::string& AError) {
  const TQuietErrors quiet;
  return Loaded(LoadLibraryW(win32::WideFromUtf8(AName).c_str()), AError);
}

void* LibrarySymbol(TLibraryHandle AHandle, const char* AName) {
  if (AHandle == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(AHandle), AName));
}

void CloseLibrary(TLibraryHandle AHandle) {
  if (AHandle != nullptr) FreeLibrary(static_cast<HMODULE>(AHandle));
}

}  // namespace vrk
