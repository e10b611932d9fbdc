#pragma once

// Loading shared libraries at run time and resolving their symbols.

#include <string>

namespace vrk {

// Opaque handle of a loaded library; nullptr stands for none.
using TLibraryHandle = void*;

// Loads the library at an absolute path. Returns nullptr on failure and puts
// the system's reason into AError.
TLibraryHandle OpenLibrary(const std::string& APath, std::string& AError);
// Loads a library by its bare file name through the system's standard search.
// Returns nullptr on failure and puts the system's reason into AError.
TLibraryHandle OpenLibraryByName(const std::string& AName, std::string& AError);
// Address of a symbol (function or variable) of a loaded library; nullptr when
// the library does not export it.
void* LibrarySymbol(TLibraryHandle AHandle, const char* AName);
// Releases a library; a nullptr handle is ignored.
void CloseLibrary(TLibraryHandle AHandle);

}  // namespace vrk
