#pragma once

// Paths from and to UTF-8 text. The program keeps every text in UTF-8, but
// std::filesystem::path reads a std::string in the C library's narrow
// encoding, which is not UTF-8 on every platform (on Windows each byte
// becomes one character). These go through char8_t, UTF-8 everywhere.

#include <filesystem>
#include <string>
#include <string_view>

namespace vrk {

std::filesystem::path PathFromUtf8(std::string_view AText);
std::string Utf8FromPath(const std::filesystem::path& APath);

}  // namespace vrk
