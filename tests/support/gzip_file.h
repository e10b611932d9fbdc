#pragma once

#include <filesystem>

namespace vrk::test {

// Writes ATo as the gzip compression of AFrom, without a stored name or
// time stamp (as "gzip -c -n" does). Raises std::runtime_error on failure.
void GzipFile(const std::filesystem::path& AFrom, const std::filesystem::path& ATo);

}  // namespace vrk::test
