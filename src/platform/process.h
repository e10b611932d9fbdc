#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vrk {

// Absolute path of the running executable; empty when it cannot be found.
std::filesystem::path ExecutablePath();

// Value of an environment variable; std::nullopt when it is not set.
std::optional<std::string> GetEnvironmentVariable(const std::string& AName);

// Processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace vrk
