#pragma once

// The names the HDF5 C library's file has on this platform. The HDF5
// binding searches folders for the file name and, last, asks the system's
// own library search for the bare names.

#include <string>
#include <vector>

namespace vrk {

// File name of the library in a folder ("libhdf5.so"; "hdf5.dll" on Windows).
std::string Hdf5LibraryFileName();
// Names tried through the system's standard search, in order.
std::vector<std::string> Hdf5LibraryBareNames();

}  // namespace vrk
