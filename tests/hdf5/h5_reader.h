#pragma once

// Reads HDF5 files with independent tools (h5py and h5dump), so tests check
// what other programs see in our output.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace vrk::test {

// The whole file as JSON, keyed by object path ("/" for the root group):
//   {"kind": "group"|"dataset", "attrs": {name: {"dtype": str, "value": v}},
//    datasets also: "dtype" (numpy description: a string, or for compounds
//    {"names", "formats", "offsets", "itemsize"}), "shape", "maxshape",
//    "chunks", "shuffle", "compression", "compression_opts", "rows"}.
// Compound rows are arrays; variable-length strings are decoded as UTF-8 and
// their dtype reads "vlen-utf-8" (or "vlen-ascii"). Raises std::runtime_error
// with the tool's error output when the file cannot be read.
nlohmann::json ReadHdf5WithH5py(const std::filesystem::path& APath);

// Runs h5dump on the file; returns its exit code and puts its output into AOut.
int RunH5dump(const std::filesystem::path& APath, std::string& AOut);

}  // namespace vrk::test
