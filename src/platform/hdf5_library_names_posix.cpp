#include "platform/hdf5_library_names.h"

namespace vrk {

std::string Hdf5LibraryFileName() { return "libhdf5.so"; }

std::vector<std::string> Hdf5LibraryBareNames() {
  // The plain development name first, then the names distributions give the
  // serial build and the run-time names of the 1.14, 1.12 and 1.10 series.
  return {"libhdf5.so",          "libhdf5_serial.so",     "libhdf5_serial.so.310",
          "libhdf5_serial.so.200", "libhdf5_serial.so.103", "libhdf5.so.310",
          "libhdf5.so.200",        "libhdf5.so.103"};
}

}  // namespace vrk
